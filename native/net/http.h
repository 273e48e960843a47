// HTTP exchange types shared by every transport: request, response with a streaming body,
// and the transport interface (one exchange, never follows redirects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vimo::net {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, or empty.
  std::string get(const std::string& name) const;
  bool has(const std::string& name) const;
  std::vector<std::string> values(const std::string& name) const;
  // Replaces every field of `name` with one.
  void set(const std::string& name, std::string value);
  void add(std::string name, std::string value);
  void remove(const std::string& name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  Context ctx = Context::Background();
  // Explicit Host header; empty means the host of `url`.
  std::string host;
};

// A response body read at the caller's pace. `read` returns the number of bytes placed in
// `buf`, 0 at the end of the body, or an error (a cancelled request reports its context's error).
class Body {
 public:
  virtual ~Body() = default;
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Releases the exchange; reading after close fails. Safe to call more than once.
  virtual Error close() = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  // Declared body length; -1 when the server declared none.
  std::int64_t contentLength = -1;
  std::unique_ptr<Body> body;
  // The request this response answers (the last hop of a redirect chain).
  Request request;

  ~Response() {
    if (body) body->close();
  }
};

using ResponsePtr = std::unique_ptr<Response>;

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange. A null response without an error means the transport produced nothing;
  // callers treat that as a failure of their own.
  virtual Result<ResponsePtr> RoundTrip(const Request& request) = 0;
};

// Reads a body to its end or until `limit` bytes have been read. `truncated` tells whether
// more data followed the limit.
struct LimitedRead {
  std::string data;
  bool truncated = false;
};
Result<LimitedRead> ReadAtMost(Body& body, std::size_t limit);

}  // namespace vimo::net
