// A page answer kept in memory, as the web view would receive it: the status, the headers
// as they stood when it was sent, and the body with the size of every write.
#pragma once

#include <string>
#include <vector>

#include "shell/page.h"

namespace vimo::app::test {

class RecordedResponse : public shell::PageResponse {
 public:
  net::Headers& headers() override { return headers_; }
  void writeHeader(int status) override {
    if (this->status != 0) return;
    this->status = status;
    sent = headers_;
  }
  Error write(std::string_view bytes) override {
    writeHeader(200);
    body.append(bytes);
    writes.push_back(bytes.size());
    return {};
  }

  int status = 0;
  net::Headers sent;
  std::string body;
  std::vector<std::size_t> writes;

 private:
  net::Headers headers_;
};

}  // namespace vimo::app::test
