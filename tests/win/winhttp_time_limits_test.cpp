// The WinHTTP transport's connection steps each have their own time limit: a server that never
// takes the connection runs out the connect limit, one that takes it and then says nothing
// runs out the TLS handshake limit, however much of the connect limit is left.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "net/transport_settings.h"

namespace vimo::net {
namespace {

using namespace std::chrono_literals;

struct Winsock {
  Winsock() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  }
  ~Winsock() { WSACleanup(); }
};

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

SOCKET Listener(int backlog) {
  SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = Loopback(0);
  if (fd == INVALID_SOCKET || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, backlog) != 0)
    throw std::runtime_error("loopback listener");
  return fd;
}

int Port(SOCKET fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Listens but never accepts, its queue already full: a new connection is not answered.
class FullListener {
 public:
  FullListener() : fd_(Listener(1)) {
    for (int i = 0; i < 8; ++i) {
      SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      u_long nonBlocking = 1;
      ioctlsocket(c, FIONBIO, &nonBlocking);
      sockaddr_in addr = Loopback(Port(fd_));
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (SOCKET c : fillers_) closesocket(c);
    closesocket(fd_);
  }
  int port() const { return Port(fd_); }

 private:
  SOCKET fd_;
  std::vector<SOCKET> fillers_;
};

// Takes every connection and never sends or reads a byte.
class SilentServer {
 public:
  SilentServer()
      : fd_(Listener(16)), acceptor_([this] {
          for (;;) {
            SOCKET c = accept(fd_, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;  // the listener was closed
            accepted_.push_back(c);
          }
        }) {}
  ~SilentServer() {
    closesocket(fd_);
    acceptor_.join();
    for (SOCKET c : accepted_) closesocket(c);
  }
  int port() const { return Port(fd_); }

 private:
  SOCKET fd_;
  std::vector<SOCKET> accepted_;  // only the acceptor touches it until joined
  std::thread acceptor_;
};

TEST(WinHttpTimeLimits, EachConnectionStepHasItsOwnLimit) {
  Winsock winsock;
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
      // Wine reports the connection only once secured: there the handshake is bounded by the
      // sum of both limits, so the connect limit here is not an hour.
      {"silent after connecting", "https://" + mute + "/", 1000ms, 200ms, "timeout in the TLS handshake"},
      {"connect limit shorter", "https://" + mute + "/", 100ms, 600ms, "timeout in the TLS handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportSettings settings;
    settings.proxy = {};
    settings.connectTimeout = c.connect;
    settings.tlsHandshakeTimeout = c.tls;
    Request request;
    request.url = c.url;
    auto resp = MakeTransport(settings)->roundTrip(request);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vimo::net
