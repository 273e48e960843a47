// The connection steps each have their own time limit: a server that never takes the
// connection runs out the connect limit, one that takes it and then says nothing runs out the
// TLS handshake limit, however much of the connect limit is left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "net/transport_settings.h"
#include "transport_test_helpers.h"

namespace vimo::net {
namespace {

using namespace std::chrono_literals;
using test::Get;

int LoopbackListener(int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback listener");
  return fd;
}

int Port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Listens but never accepts, its queue already full: a new connection's SYN is dropped, so
// connecting hangs as it does towards a host that does not answer.
class FullListener {
 public:
  FullListener() : fd_(LoopbackListener(0)) {
    for (int i = 0; i < 2; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(Port(fd_)));
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return Port(fd_); }

 private:
  int fd_;
  std::vector<int> fillers_;
};

// Takes every connection and never sends or reads a byte.
class SilentServer {
 public:
  SilentServer() : fd_(LoopbackListener(16)), acceptor_([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;  // the listener was shut down
      accepted_.push_back(c);
    }
  }) {}
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  int port() const { return Port(fd_); }

 private:
  int fd_;
  std::vector<int> accepted_;  // only the acceptor touches it until joined
  std::thread acceptor_;
};

TEST(TransportTimeLimits, EachConnectionStepHasItsOwnLimit) {
  FullListener full;
  SilentServer silent;
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds connect, tls;
    std::string error;
  };
  const std::string unanswered = "127.0.0.1:" + std::to_string(full.port());
  const std::string mute = "127.0.0.1:" + std::to_string(silent.port());
  const Case cases[] = {
      {"never connects", "http://" + unanswered + "/", 200ms, 1h, "timeout connecting to the server"},
      {"never connects, https", "https://" + unanswered + "/", 200ms, 1h, "timeout connecting to the server"},
      {"silent after connecting", "https://" + mute + "/", 1h, 200ms, "timeout in the TLS handshake"},
      // The connect limit runs out during the handshake, but the connection stood in time.
      {"connect limit shorter", "https://" + mute + "/", 100ms, 600ms, "timeout in the TLS handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = test::LocalSettings();
    settings.connectTimeout = c.connect;
    settings.tlsHandshakeTimeout = c.tls;
    auto resp = MakeTransport(settings)->roundTrip(Get(c.url));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vimo::net
