// How both backends run the program's page handler on a request's worker: the status the page
// gets when there is no handler, when it throws, and when it answers itself.
#include "shell/run_page_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vimo::shell {
namespace {

// Records the heads the handler's side asks for; the backends send only the first.
class RecordedResponse final : public PageResponse {
 public:
  net::Headers& headers() override { return headers_; }
  void writeHeader(int status) override { statuses.push_back(status); }
  Error write(std::string_view bytes) override {
    body += bytes;
    return {};
  }

  std::vector<int> statuses;
  std::string body;

 private:
  net::Headers headers_;
};

TEST(ShellRunPageHandler, StatusForEachKindOfHandler) {
  struct Case {
    const char* name;
    PageHandler handler;
    std::vector<int> statuses;
    std::string body;
  } cases[] = {
      {"no handler", nullptr, {404}, ""},
      {"a handler that answers", [](PageResponse& r, const PageRequest& q) {
         r.writeHeader(201);
         (void)r.write(q.path);
       }, {201}, "/page"},
      {"a handler that throws", [](PageResponse&, const PageRequest&) { throw std::runtime_error("broken"); },
       {500}, ""},
      // The head already went out: the backends ignore the later 500 and end the body.
      {"a handler that throws after its head", [](PageResponse& r, const PageRequest&) {
         r.writeHeader(200);
         throw std::runtime_error("broken");
       }, {200, 500}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedResponse response;
    PageRequest request;
    request.path = "/page";
    RunPageHandler(c.handler, response, request);
    EXPECT_EQ(response.statuses, c.statuses);
    EXPECT_EQ(response.body, c.body);
  }
}

}  // namespace
}  // namespace vimo::shell
