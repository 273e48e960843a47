// Which addresses the router takes over and where it sends them, seen from in-memory
// transports so that every request, probes included, is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "routing/router.h"

namespace vimo::routing {
namespace {

class StringBody final : public net::Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::size_t n = std::min(len, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Error close() override { return {}; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Records every request. Health probes of `healthy` pass, others fail; API requests get 200,
// or no response at all when `silent`.
class RecordingTransport final : public net::Transport {
 public:
  explicit RecordingTransport(std::string healthy = {}, bool silent = false)
      : healthy_(std::move(healthy)), silent_(silent) {}

  Result<net::ResponsePtr> RoundTrip(const net::Request& request) override {
    {
      std::lock_guard lock(mu_);
      urls_.push_back(request.url);
    }
    const bool probe = request.url.ends_with("/healthz");
    if (!probe && silent_) return nullptr;
    auto response = std::make_unique<net::Response>();
    response->status = 200;
    response->body = std::make_unique<StringBody>(probe && request.url == healthy_ + "/healthz" ? R"({"ok":true})"
                                                                                                : R"({"ok":false})");
    response->request = request;
    return response;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::string healthy_;
  bool silent_;
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

const Origins kOrigins{{"https://127.0.0.1", "https://127.0.0.2", "https://127.0.0.3"}, "https://localhost"};

struct AddressCase {
  std::string address;
  bool api;              // IsAPI
  std::string routedTo;  // empty: passed through unchanged
};

TEST(RouterAddressTest, RoutesExactlyTheAPIOrigins) {
  const AddressCase cases[] = {
      {"https://localhost/v1/x?q=1", true, "https://127.0.0.2/v1/x?q=1"},
      {"https://127.0.0.1/v1/x", true, "https://127.0.0.2/v1/x"},
      {"HTTPS://127.0.0.3/v1/x", true, "https://127.0.0.2/v1/x"},
      // User information keeps an address out of the API but not away from the origins.
      {"https://user@127.0.0.1/v1/x", false, "https://user@127.0.0.2/v1/x"},
      {"https://user@localhost/v1/x", false, ""},
      {"https://127.0.0.9/v1/x", false, ""},
      {"https://127.0.0.1:443/v1/x", false, ""},
      {"https://LOCALHOST/v1/x", false, ""},
      {"http://127.0.0.1/v1/x", false, ""},
      {"http://localhost/v1/x", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto base = std::make_shared<RecordingTransport>();
    auto api = std::make_shared<RecordingTransport>("https://127.0.0.2");
    auto router = Router::New(base, api, kOrigins);
    EXPECT_EQ(router->IsAPI(c.address), c.api);
    EXPECT_EQ(IsAPI(c.address, kOrigins), c.api);

    net::Request request;
    request.url = c.address;
    auto response = router->RoundTrip(request);
    ASSERT_TRUE(response) << response.error().message();
    if (c.routedTo.empty()) {
      EXPECT_EQ(base->urls(), std::vector<std::string>{c.address});
      EXPECT_TRUE(api->urls().empty());
      EXPECT_EQ(router->CurrentURL(c.address), c.address);
    } else {
      EXPECT_TRUE(base->urls().empty());
      // Losing probes may still be recording; only the request itself is compared.
      std::vector<std::string> sent;
      for (const auto& url : api->urls())
        if (!url.ends_with("/healthz")) sent.push_back(url);
      EXPECT_EQ(sent, std::vector<std::string>{c.routedTo});
      EXPECT_EQ(router->CurrentURL(c.address), c.routedTo);
    }
  }
}

TEST(RouterAddressTest, CurrentURLNeverStartsAChoice) {
  auto api = std::make_shared<RecordingTransport>("https://127.0.0.2");
  auto router = Router::New(std::make_shared<RecordingTransport>(), api, kOrigins);
  EXPECT_EQ(router->CurrentURL("https://localhost/v1/x"), "https://localhost/v1/x");
  EXPECT_TRUE(api->urls().empty());
}

TEST(RouterAddressTest, NoResponseIsAnError) {
  auto api = std::make_shared<RecordingTransport>("https://127.0.0.2", /*silent=*/true);
  auto router = Router::New(std::make_shared<RecordingTransport>(), api, kOrigins);
  net::Request request;
  request.url = "https://localhost/v1/x";
  auto response = router->RoundTrip(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "API 返回空响应");
}

}  // namespace
}  // namespace vimo::routing
