// Loopback listeners that misbehave at connection time, for the transports' time limits; one
// implementation per system (POSIX sockets, Winsock).
#pragma once

#include <memory>

namespace vimo::test {

// Listens but never accepts, its queue already full: a new connection is not answered, as
// with a host that does not answer.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  int port() const;

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
};

// Takes every connection and never sends or reads a byte.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const;

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace vimo::test
