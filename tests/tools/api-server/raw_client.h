// A plain-socket HTTP/1.1 client on loopback, for what httplib's client hides: a declared
// length that does not match what arrives, a connection that closes early or goes quiet.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace vimo::api_server::test {

struct RawHead {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case

  std::string header(const std::string& lowerName) const;
  // The declared Content-Length; -1 when there is none.
  long long contentLength() const;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port. Reads give up after a generous timeout, so that a server
  // that never answers fails the test instead of hanging it.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes);
  // Reads up to the end of the response head; body bytes that came along are kept.
  RawHead readHead();
  // Body bytes until `n` are in or the connection ends, whichever is first.
  std::string readBody(std::size_t n);
  // Body bytes until the server closes the connection.
  std::string readToEnd();
  // True when neither bytes nor the end of the connection arrive within `wait`.
  bool quietFor(std::chrono::milliseconds wait);

 private:
  // Appends what one receive brings to pending_; false at the end of the connection.
  bool receive();

  int fd_ = -1;
  std::string pending_;
};

// One request with "Connection: close": the head, and the body as read until the end.
struct RawExchange {
  RawHead head;
  std::string body;
};
RawExchange RawGet(int port, const std::string& target, const std::string& extraHeaders = "");

}  // namespace vimo::api_server::test
