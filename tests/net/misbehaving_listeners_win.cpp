/*
 * The Winsock build of the two loopback endpoints: a listener whose queue is stuffed with
 * connections nobody accepts, and a server that accepts and then stays silent. Each object holds
 * its own WSAStartup reference for as long as its sockets live. The silent server shares its
 * Sockets struct with one acceptor thread, which ends when the destructor closes the listener.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "misbehaving_listeners.h"

namespace vimo::test {
namespace {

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

}  // namespace

struct FullListener::Sockets {
  // Declared before the listener because members are built in order: the listener's initializer
  // needs Winsock started. It is also destroyed after the owner's destructor body has closed the
  // sockets, and still runs WSACleanup if Listener throws.
  Winsock winsock;
  SOCKET listener = Listener(1);
  std::vector<SOCKET> fillers;  // connections that fill the queue
};

FullListener::FullListener() : sockets_(std::make_unique<Sockets>()) {
  // Eight attempts against a requested backlog of 1, so there are more than the queue was asked to
  // hold. FIONBIO is set before connect so that an unanswered attempt cannot block the
  // constructor.
  for (int i = 0; i < 8; ++i) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    ioctlsocket(c, FIONBIO, &nonBlocking);
    sockaddr_in addr = Loopback(port());
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockets_->fillers.push_back(c);
  }
}

FullListener::~FullListener() {
  for (SOCKET c : sockets_->fillers) closesocket(c);
  closesocket(sockets_->listener);
}

int FullListener::port() const { return Port(sockets_->listener); }

struct SilentServer::Sockets {
  Winsock winsock;
  SOCKET listener = Listener(16);
  std::vector<SOCKET> accepted;  // only the acceptor touches it until joined
  std::thread acceptor;
};

SilentServer::SilentServer() : sockets_(std::make_unique<Sockets>()) {
  sockets_->acceptor = std::thread([s = sockets_.get()] {
    for (;;) {
      SOCKET c = accept(s->listener, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;  // the listener was closed
      s->accepted.push_back(c);
    }
  });
}

SilentServer::~SilentServer() {
  closesocket(sockets_->listener);
  // Closing the listener makes the blocked accept fail, which lets this join return. Only then can
  // accepted be walked without racing the thread's push_back.
  sockets_->acceptor.join();
  for (SOCKET c : sockets_->accepted) closesocket(c);
}

int SilentServer::port() const { return Port(sockets_->listener); }

}  // namespace vimo::test
