// One HTTP exchange over WinHTTP in asynchronous mode. The calling thread starts each step
// and waits for its completion callback; a cancel wakes the waiter at once and closes the
// request handle, and data lands in a buffer the exchange owns, never in the caller's.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/url.h"
#include "net/http.h"
#include "net/winhttp_proxy_win.h"

namespace vimo::net {

// The time allowed for each step before the response headers; zero leaves a step unbounded.
struct ExchangeLimits {
  std::chrono::milliseconds connect{0};       // until the TCP connection stands, name lookup included
  std::chrono::milliseconds tlsHandshake{0};  // from then until it is secured (https only)
  std::chrono::milliseconds headers{0};       // from the end of sending until the response headers
};

class WinHttpExchange {
 public:
  // Opens the request on `session` (asynchronous) without sending it.
  static Result<std::unique_ptr<WinHttpExchange>> Open(HINTERNET session, const Url& url, const Request& request,
                                                       const ProxyChoice& proxy, const ExchangeLimits& limits);
  ~WinHttpExchange();
  WinHttpExchange(const WinHttpExchange&) = delete;
  WinHttpExchange& operator=(const WinHttpExchange&) = delete;

  // Sends the request and waits for the final response headers.
  Error awaitHeaders();
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  std::int64_t contentLength() const { return contentLength_; }

  // As Body::read; a body that ends before its declared length is an error.
  Result<std::size_t> read(char* buf, std::size_t len);

  struct State;

 private:
  WinHttpExchange(HINTERNET connect, std::shared_ptr<State> state, Context ctx, const Request& request,
                  const ExchangeLimits& limits);
  Error waitStep(std::optional<std::chrono::steady_clock::time_point> deadline, const char* timeoutMessage);
  // Waits for the send to complete, under the connect limit until the connection stands and
  // then under the handshake limit.
  Error waitSent();
  Error stopped() const;
  Error readHeaders();

  HINTERNET connect_;
  std::shared_ptr<State> state_;
  Context ctx_;
  DoneHook hook_;
  std::string method_;
  std::optional<std::string> body_;
  ExchangeLimits limits_;

  int status_ = 0;
  Headers headers_;
  std::int64_t contentLength_ = -1;
  std::int64_t received_ = 0;
  std::size_t have_ = 0;  // bytes of the state's buffer not yet handed out, from pos_
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace vimo::net
