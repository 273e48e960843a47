/*
 * Runs a small HTTP server on threads: one accepts, and each connection gets a worker that reads
 * requests, records them and hands them to the test's handler with a Connection to answer on. The
 * lock mu_ guards the request log, the open descriptors and the stopping flag. Stopping shuts the
 * sockets down to wake blocked threads, then joins the acceptor before the workers.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace vimo::test {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Reads one request head (and skips a body announced by Content-Length). False at the end.
bool ReadRequest(int fd, std::string& pending, RequestHead& out) {
  char buf[4096];
  size_t end;
  // pending outlives the call: bytes of a following request that came along with this one are kept
  // in it for the next call.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  std::string head = pending.substr(0, end);
  pending.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // Method and target split at the first and last blank: GET /a b HTTP/1.1 gives the target /a b.
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  out = RequestHead{};
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string field = head.substr(pos, next - pos);
    auto colon = field.find(':');
    if (colon != std::string::npos) {
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A repeated name keeps its last value.
      out.headers[Lower(field.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  size_t bodyLength = out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
  while (pending.size() < bodyLength) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  pending.erase(0, bodyLength);
  return true;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

bool Connection::send(const std::string& bytes) {
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool Connection::reply(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  bool hasLength = false;
  for (const auto& h : headers) {
    out += h + "\r\n";
    // Each header is a whole line such as Content-Length: 3, so a test can name a wrong length and
    // no second one is added.
    if (Lower(h).starts_with("content-length:") || Lower(h).starts_with("transfer-encoding:")) hasLength = true;
  }
  if (!hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return send(out);
}

void Connection::close() {
  // The descriptor number stays in openFds_ until serve removes it; freeing it here could let stop
  // shut down another socket that reused the number.
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  fd_ = -1;  // the server closes the descriptor when the worker ends
}

void Connection::hold() {
  std::unique_lock lock(server_.mu_);
  server_.stopped_cv_.wait(lock, [&] { return server_.stopping_; });
}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  // The port was left 0 in addr, so the kernel picked a free one and getsockname told which.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RequestHead> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Repeated calls return at once. The lock is let go before the joins because the threads need it
// to finish. A handler must not call this, as its worker would then join itself.
void ScriptedServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The acceptor alone adds to workers_, so once it is joined the list can be walked without the
  // lock.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

void ScriptedServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    // Checked under the lock: a connection is either in openFds_ when stop shuts them down, or
    // gets here afterwards and is closed at once.
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  std::string pending;
  RequestHead head;
  Connection conn(*this, fd);
  while (!conn.closed() && ReadRequest(fd, pending, head)) {
    {
      std::lock_guard lock(mu_);
      // Logged before the handler runs, so a client that has its answer finds the request in the
      // log.
      requests_.push_back(head);
    }
    // Runs without the lock, as hold and requests take it themselves.
    handler_(head, conn);
  }
  std::lock_guard lock(mu_);
  std::erase(openFds_, fd);
  ::close(fd);
}

}  // namespace vimo::test
