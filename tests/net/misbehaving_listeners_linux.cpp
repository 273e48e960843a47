/*
 * Two loopback TCP endpoints that accept traffic badly on purpose. One never calls accept and
 * fills its own queue, so a later connect is left waiting. The other accepts connections on a
 * background thread and holds them without reading or sending. Both bind a port the system picks,
 * which port() reads back from the socket, and both keep their descriptors open until destruction.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "misbehaving_listeners.h"

namespace vimo::test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

int Listener(int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error("loopback listener");
  return fd;
}

int Port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

struct FullListener::Sockets {
  int listener = Listener(0);
  std::vector<int> fillers;  // connections that fill the queue
};

FullListener::FullListener() : sockets_(std::make_unique<Sockets>()) {
  // Linux queues one connection more than the backlog, so with backlog 0 the first filler takes
  // the only place and the second finds it full. Non-blocking sockets keep the constructor from
  // waiting on that second connect.
  for (int i = 0; i < 2; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = Loopback(port());
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockets_->fillers.push_back(c);
  }
}

FullListener::~FullListener() {
  for (int c : sockets_->fillers) ::close(c);
  ::close(sockets_->listener);
}

int FullListener::port() const { return Port(sockets_->listener); }

struct SilentServer::Sockets {
  int listener = Listener(16);
  std::vector<int> accepted;  // only the acceptor touches it until joined
  std::thread acceptor;
};

SilentServer::SilentServer() : sockets_(std::make_unique<Sockets>()) {
  sockets_->acceptor = std::thread([s = sockets_.get()] {
    for (;;) {
      int c = ::accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;  // the listener was shut down
      s->accepted.push_back(c);
    }
  });
}

SilentServer::~SilentServer() {
  ::shutdown(sockets_->listener, SHUT_RDWR);
  // The shutdown wakes the blocked accept4, which a close alone would not do. The join must come
  // before the loop below, because the thread may still be appending to accepted.
  sockets_->acceptor.join();
  for (int c : sockets_->accepted) ::close(c);
  ::close(sockets_->listener);
}

int SilentServer::port() const { return Port(sockets_->listener); }

}  // namespace vimo::test
