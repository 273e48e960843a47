// A loopback HTTP/1.1 server whose every answer is written raw by the test, so that a test
// can send exactly the fault it pins down: wrong lengths, hostile headers, early closes, stalls.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vimo::test {

struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ScriptedServer;

class Connection {
 public:
  // Writes raw bytes; false when the peer has gone.
  bool send(const std::string& bytes);
  // An answer with a Content-Length matching the body, unless `headers` names one itself.
  bool reply(int status, const std::string& body, const std::vector<std::string>& headers = {});
  // Closes the connection abruptly after what was sent.
  void close();
  // Sends nothing more and keeps the connection open until the server stops.
  void hold();
  bool closed() const { return fd_ < 0; }

 private:
  friend class ScriptedServer;
  Connection(ScriptedServer& server, int fd) : server_(server), fd_(fd) {}
  ScriptedServer& server_;
  int fd_;
};

class ScriptedServer {
 public:
  using Handler = std::function<void(const RequestHead&, Connection&)>;

  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;
  // Every request received so far, in order.
  std::vector<RequestHead> requests() const;
  // Stops accepting, wakes held connections and waits for every connection to end.
  void stop();

 private:
  friend class Connection;
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::vector<RequestHead> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vimo::test
