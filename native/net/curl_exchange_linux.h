// One HTTP exchange driven by the thread that waits on it: the transfer only advances while
// the caller waits for the response headers or for body data, and at most 512 KiB of body is
// held, so a slow reader slows the sender down instead of filling memory.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "net/curl_multi_pool_linux.h"
#include "net/http.h"

namespace vimo::net {

// The time allowed for each step before the response headers; zero leaves a step unbounded.
struct CurlLimits {
  std::chrono::milliseconds connect{0};       // until the TCP connection stands, name lookup included
  std::chrono::milliseconds tlsHandshake{0};  // from then until it is secured (https only)
  std::chrono::milliseconds headers{0};       // from the end of sending until the response headers
};

class CurlExchange {
 public:
  using Clock = std::chrono::steady_clock;

  // Borrows a multi handle for `origin` from `pool` until destroyed.
  CurlExchange(std::shared_ptr<CurlMultiPool> pool, std::string origin, Context ctx, const CurlLimits& limits);
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  // Whether libcurl gave the handles; nothing else may be called when it did not.
  bool valid() const { return easy_ && multi_; }
  // The request's handle, for the caller to set the request's options before `awaitHeaders`.
  CURL* easy() const { return easy_; }
  // Request header lines as curl takes them; false when out of memory.
  bool setHeaderLines(const std::vector<std::string>& lines);

  // Starts the transfer and runs it until the final (non-1xx) response headers are in.
  Error awaitHeaders();
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }

  // As Body::read.
  Result<std::size_t> read(char* buf, std::size_t len);

 private:
  // Interrupts a wait on the multi handle from the thread that ends the context; forgets the
  // handle before the exchange gives it back.
  struct Waker {
    std::mutex mu;
    CURLM* multi = nullptr;
    // Set while the reading thread may block in curl_multi_poll. A wakeup sent at any other
    // time would only linger in the pooled handle and cost the next request a syscall.
    std::atomic<bool> polling{false};
  };

  static int OnSocket(void* self, curl_socket_t fd, curlsocktype purpose);
  bool tcpConnected() const;
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  void headerLine(std::string_view line);
  // Runs the transfer until `ready()` holds or the transfer ends.
  template <class Ready>
  Error pump(Ready ready);
  // How long the next wait may last; an error once the step under way is overdue.
  Result<int> waitBudget();
  // The deadline of the connection step under way, if it has one, and its timeout message.
  std::optional<std::pair<Clock::time_point, const char*>> connectionDeadline(Clock::time_point now);
  bool requestStarted() const;
  bool requestSent() const;
  Error transferError() const;

  std::shared_ptr<CurlMultiPool> pool_;
  std::string origin_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool added_ = false;

  Context ctx_;
  std::shared_ptr<Waker> waker_;
  DoneHook hook_;
  CurlLimits limits_;
  Clock::time_point started_;
  std::optional<Clock::time_point> connectedAt_;  // when the TCP connection was seen standing
  // The sockets curl opened for this exchange's connection, by descriptor and identity (curl
  // closes them unseen, and a descriptor number can come back as another socket).
  struct OpenedSocket {
    curl_socket_t fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<OpenedSocket> sockets_;
  std::optional<Clock::time_point> headerDeadline_;

  char errorText_[CURL_ERROR_SIZE] = {};
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> fields_;  // of the response being received
  Headers headers_;
  bool headersDone_ = false;
  std::size_t headerBytes_ = 0;  // of every response head received, interim ones included
  bool headerTooLarge_ = false;

  std::string chunk_;         // body data delivered by curl; what is before chunkPos_ was read
  std::size_t chunkPos_ = 0;
  bool paused_ = false;  // curl holds the next chunk until the caller has read what is kept
  char* direct_ = nullptr;  // the waiting caller's buffer, filled before chunk_
  std::size_t directCap_ = 0;
  std::size_t directLen_ = 0;
};

}  // namespace vimo::net
