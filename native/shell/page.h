// The web view's requests to the shell's local origin, as the program's page handler sees
// them: one request in, one streamed answer out. The handler may run on several threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"

namespace vimo::shell {

struct PageRequest {
  std::string method;    // "GET", "HEAD", ... exactly as the web view sent it
  std::string path;      // decoded path, begins with "/"
  std::string rawPath;   // the path as sent (percent-escapes kept); empty when it equals `path`
  std::string rawQuery;  // without the "?"; empty when none
  net::Headers headers;
  Context ctx = Context::Background();  // ends when the web view gives up on the request
};

// Answer of one request. Headers are set before `writeHeader`; the first `write` sends
// status 200 when `writeHeader` was not called. A failed write means the web view has gone.
class PageResponse {
 public:
  virtual ~PageResponse() = default;
  virtual net::Headers& headers() = 0;
  virtual void writeHeader(int status) = 0;
  virtual Error write(std::string_view bytes) = 0;
};

using PageHandler = std::function<void(PageResponse& response, const PageRequest& request)>;

}  // namespace vimo::shell
