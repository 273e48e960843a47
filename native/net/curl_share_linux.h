// The name-resolution cache and TLS sessions that every request of one transport shares,
// guarded for use from many threads at once.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace vimo::net {

// Connections are deliberately not shared here: libcurl does not support sharing its
// connection cache between concurrent threads (see CurlMultiPool for connection reuse).
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace vimo::net
