/*
 * Sets up a libcurl share handle for DNS entries and TLS sessions, with callbacks that take one
 * mutex per kind of data, so a DNS lookup doesn't block session reuse.
 */
#include "net/curl_share_linux.h"

#include <new>

namespace vimo::net {

CurlShare::CurlShare() : share_(curl_share_init()) {
  if (!share_) throw std::bad_alloc();
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// The mutexes outlive this call, which may still use the lock callbacks.
CurlShare::~CurlShare() { curl_share_cleanup(share_); }

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* self) { static_cast<CurlShare*>(self)->locks_[data].unlock(); }

}  // namespace vimo::net
