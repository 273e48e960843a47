// Idle curl multi handles of one transport, each keeping the connection of its last request
// open. A request borrows one for its whole life, so a connection is only ever driven by one
// thread, and a later request to the same origin picks it up again.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vimo::net {

class CurlMultiPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps at most `maxIdle` handles, none idle for longer than `maxIdleTime`.
  CurlMultiPool(std::size_t maxIdle, Clock::duration maxIdleTime);
  ~CurlMultiPool();
  CurlMultiPool(const CurlMultiPool&) = delete;
  CurlMultiPool& operator=(const CurlMultiPool&) = delete;

  // A handle for a request to `origin`: the one used last for it, else a new one (null when
  // libcurl cannot make one).
  CURLM* acquire(const std::string& origin);
  // Takes back a handle with no transfer left in it.
  void release(const std::string& origin, CURLM* multi);

 private:
  struct Idle {
    std::string origin;
    CURLM* multi;
    Clock::time_point since;
  };
  // Closes handles beyond the limits; returns them to be cleaned up outside the lock.
  std::vector<CURLM*> prune(Clock::time_point now);

  const std::size_t maxIdle_;
  const Clock::duration maxIdleTime_;
  std::mutex mu_;
  std::vector<Idle> idle_;  // oldest first
};

}  // namespace vimo::net
