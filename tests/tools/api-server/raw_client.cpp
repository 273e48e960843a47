/*
 * Speaks HTTP/1.1 over a blocking TCP socket and parses the response by hand, so that a test sees
 * exactly what arrived. All received bytes pass through one buffer, pending_: receive() appends to
 * it, and the head and body readers cut their part off its front. Body bytes that arrive together
 * with the head wait there for the next read, so the head must be read before the body. RawGet
 * runs that sequence for a single request.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vimo::api_server::test {

std::string RawHead::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

long long RawHead::contentLength() const {
  auto value = header("content-length");
  return value.empty() ? -1 : std::stoll(value);
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // The 30 seconds apply to each recv call, not to the whole response.
  timeval timeout{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the failure branch closes the
  // descriptor itself.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would kill the test.
    auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<std::size_t>(n);
  }
}

bool RawConnection::receive() {
  char buffer[16384];
  auto n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("read timed out");
  // A reset counts as the end of the connection, just like an orderly close.
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

RawHead RawConnection::readHead() {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!receive()) throw std::runtime_error("connection ended before the response head");
  // Keeps the last field's CRLF, so the loop below finds a line end for every field.
  std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);

  RawHead out;
  auto lineEnd = head.find("\r\n");
  auto space = head.find(' ');
  out.status = std::stoi(head.substr(space + 1, 3));
  for (auto pos = lineEnd + 2; pos < head.size();) {
    auto next = head.find("\r\n", pos);
    std::string field = head.substr(pos, next - pos);
    auto colon = field.find(':');
    std::string name = field.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // A repeated field keeps its last value.
    out.headers[name] = value;
    pos = next + 2;
  }
  return out;
}

std::string RawConnection::readBody(std::size_t n) {
  while (pending_.size() < n && receive()) {
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

std::string RawConnection::readToEnd() {
  while (receive()) {
  }
  return std::exchange(pending_, std::string());
}

bool RawConnection::quietFor(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  // poll also reports a closed connection as readable, so only real silence returns 0.
  return pending_.empty() && ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

RawExchange RawGet(int port, const std::string& target, const std::string& extraHeaders) {
  RawConnection connection(port);
  connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  RawExchange out;
  out.head = connection.readHead();
  out.body = connection.readToEnd();
  return out;
}

}  // namespace vimo::api_server::test
