// One HTTP exchange driven by the thread that waits on it: the transfer only advances while
// the caller waits for the response headers or for body data, and at most 512 KiB of body is
// held, so a slow reader slows the sender down instead of filling memory.
#pragma once

#include <curl/curl.h>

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

class CurlExchange {
 public:
  // Borrows a multi handle for `origin` from `pool` until destroyed. A zero `headerTimeout`
  // leaves the wait for the response headers unbounded.
  CurlExchange(std::shared_ptr<CurlMultiPool> pool, std::string origin, Context ctx,
               std::chrono::milliseconds headerTimeout);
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

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  void headerLine(std::string_view line);
  // Runs the transfer until `ready()` holds or the transfer ends.
  template <class Ready>
  Error pump(Ready ready);
  // How long the next wait may last; an error once the response headers are overdue.
  Result<int> waitBudget();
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
  std::chrono::milliseconds headerTimeout_;
  std::optional<std::chrono::steady_clock::time_point> headerDeadline_;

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
