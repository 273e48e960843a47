#include "net/curl_exchange_linux.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>

namespace vimo::net {
namespace {

using Clock = CurlExchange::Clock;

// The longest single wait. curl shortens it to its own timers and a cancellation wakes it,
// so this only bounds how long a wait can last without anything happening.
constexpr int kMaxWaitMs = 1000;

// Response head bytes accepted, below curl's own total limit so that this one is met first.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// Body bytes held for the caller before curl is paused: bounds the memory of a slow reader.
constexpr std::size_t kMaxBuffered = 512 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The code of a status line ("HTTP/1.1 200 OK", "HTTP/2 200"); 0 when malformed.
int StatusCode(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

CurlExchange::CurlExchange(std::shared_ptr<CurlMultiPool> pool, std::string origin, Context ctx,
                           const CurlLimits& limits)
    : pool_(std::move(pool)),
      origin_(std::move(origin)),
      ctx_(std::move(ctx)),
      waker_(std::make_shared<Waker>()),
      limits_(limits) {
  multi_ = pool_->acquire(origin_);
  easy_ = curl_easy_init();
  if (!valid()) return;
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &CurlExchange::OnSocket);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this);
  waker_->multi = multi_;
  // Runs on the cancelling thread; curl_multi_wakeup is the one multi call safe there.
  hook_ = ctx_.onDone([waker = waker_] {
    std::lock_guard lock(waker->mu);
    if (waker->multi && waker->polling.load()) curl_multi_wakeup(waker->multi);
  });
}

CurlExchange::~CurlExchange() {
  // A hook already running on another thread may still hold the waker: wait it out before
  // the handle goes back to the pool.
  hook_.release();
  {
    std::lock_guard lock(waker_->mu);
    waker_->multi = nullptr;
  }
  // curl closes the HTTP/1.1 connection of an unfinished transfer (or resets its HTTP/2
  // stream) rather than keep it half-read.
  if (added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headerList_);
  // A body the caller refused before reading it (a wrong length among the reasons) may come
  // from a server that sent more than it declared; the rest would reach the next request on
  // this connection as its response. Only a connection whose body was read to its end is kept.
  bool drained = finished_ && result_ == CURLE_OK && chunkPos_ == chunk_.size();
  if (multi_ && drained) pool_->release(origin_, multi_);
  else if (multi_) curl_multi_cleanup(multi_);
}

bool CurlExchange::setHeaderLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(headerList_, line.c_str());
    if (!next) return false;
    headerList_ = next;
  }
  return curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_) == CURLE_OK;
}

Error CurlExchange::awaitHeaders() {
  if (Error e = ctx_.err()) return e;
  started_ = Clock::now();
  if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) return Error::New(curl_multi_strerror(mc));
  added_ = true;
  if (Error e = pump([this] { return headersDone_; })) return e;
  if (headersDone_) return {};
  return result_ != CURLE_OK ? transferError() : Error::New("connection closed without a response");
}

Result<std::size_t> CurlExchange::read(char* buf, std::size_t len) {
  for (;;) {
    if (chunkPos_ < chunk_.size()) {
      std::size_t n = std::min(len, chunk_.size() - chunkPos_);
      std::memcpy(buf, chunk_.data() + chunkPos_, n);
      chunkPos_ += n;
      return n;
    }
    if (finished_) {
      if (result_ != CURLE_OK) return Fail(transferError());
      return 0;
    }
    chunk_.clear();
    chunkPos_ = 0;
    if (len == 0) return 0;
    // While the caller waits, curl writes straight into its buffer; only the overflow is kept.
    direct_ = buf;
    directCap_ = len;
    directLen_ = 0;
    struct EndDirect {
      CurlExchange* ex;
      ~EndDirect() { ex->direct_ = nullptr; }
    } endDirect{this};
    if (paused_) {
      // May hand over the held chunk at once, from inside this call.
      paused_ = false;
      if (CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_CONT); rc != CURLE_OK) {
        finished_ = true;
        result_ = rc;
      }
    }
    if (!finished_) {
      if (Error e = pump([this] { return directLen_ > 0; })) return Fail(e);
    }
    if (directLen_ > 0) return directLen_;
  }
}

template <class Ready>
Error CurlExchange::pump(Ready ready) {
  for (;;) {
    if (Error e = ctx_.err()) return e;
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) return Error::New(curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (ready() || finished_) return {};
    auto budget = waitBudget();
    if (!budget) return budget.error();
    // Announce the wait, then look at the context once more: a cancel either is seen here or
    // finds `polling` set and wakes the poll.
    waker_->polling.store(true);
    if (Error e = ctx_.err()) {
      waker_->polling.store(false);
      return e;
    }
    CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, *budget, nullptr);
    waker_->polling.store(false);
    if (mc != CURLM_OK) return Error::New(curl_multi_strerror(mc));
  }
}

Result<int> CurlExchange::waitBudget() {
  if (headersDone_) return kMaxWaitMs;
  auto now = Clock::now();
  std::optional<Clock::time_point> deadline;
  const char* message = "timeout awaiting response headers";
  if (!requestStarted()) {
    // A reused connection is ready at once: its request goes out in the first step.
    auto step = connectionDeadline(now);
    if (!step) return kMaxWaitMs;
    std::tie(deadline, message) = *step;
  } else if (!requestSent()) {
    return kMaxWaitMs;  // an upload has no limit of its own
  } else if (limits_.headers.count() > 0) {
    // The limit counts from the end of sending, as a slow upload is not a slow server.
    if (!headerDeadline_) headerDeadline_ = now + limits_.headers;
    deadline = headerDeadline_;
  }
  if (!deadline) return kMaxWaitMs;
  if (now >= *deadline) return Fail(message);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, kMaxWaitMs));
}

std::optional<std::pair<Clock::time_point, const char*>> CurlExchange::connectionDeadline(Clock::time_point now) {
  // curl's own connect timeout would cover the handshake too; each step gets its own limit here.
  // curl reports neither time until the whole connection is secured, so the TCP step is read
  // from the sockets themselves.
  if (!connectedAt_ && tcpConnected()) connectedAt_ = now;
  curl_off_t secureTime = 0;
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &secureTime);
  if (!connectedAt_) {
    if (limits_.connect.count() == 0) return std::nullopt;
    return std::pair(started_ + limits_.connect, "timeout connecting to the server");
  }
  if (secureTime > 0 || limits_.tlsHandshake.count() == 0) return std::nullopt;
  return std::pair(*connectedAt_ + limits_.tlsHandshake, "timeout in the TLS handshake");
}

int CurlExchange::OnSocket(void* self, curl_socket_t fd, curlsocktype purpose) {
  struct stat st{};
  if (purpose == CURLSOCKTYPE_IPCXN && ::fstat(fd, &st) == 0)
    static_cast<CurlExchange*>(self)->sockets_.push_back({fd, st.st_dev, st.st_ino});
  return CURL_SOCKOPT_OK;
}

bool CurlExchange::tcpConnected() const {
  return std::any_of(sockets_.begin(), sockets_.end(), [](const OpenedSocket& s) {
    struct stat st{};
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return ::fstat(s.fd, &st) == 0 && st.st_dev == s.device && st.st_ino == s.inode &&
           ::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
  });
}

bool CurlExchange::requestStarted() const {
  long requestBytes = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestBytes);
  return requestBytes > 0;
}

bool CurlExchange::requestSent() const {
  long requestBytes = 0;
  curl_off_t bodyBytes = -1, uploaded = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestBytes);
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &bodyBytes);
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  return requestBytes > 0 && uploaded >= bodyBytes;
}

Error CurlExchange::transferError() const {
  if (result_ == CURLE_PARTIAL_FILE) return errors::UnexpectedEOF();
  // curl refuses a header line beyond its buffer as "Out of memory" (and too much header text
  // as a receive error): before the body, both are the server's doing, not the machine's.
  if (!headersDone_ && (headerTooLarge_ || result_ == CURLE_OUT_OF_MEMORY ||
                        std::string_view(errorText_).starts_with("Too large response headers")))
    return Error::New("response header too large");
  return Error::New(errorText_[0] ? errorText_ : curl_easy_strerror(result_));
}

std::size_t CurlExchange::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* ex = static_cast<CurlExchange*>(self);
  std::size_t n = size * count;
  if (!ex->headersDone_) {
    ex->headerBytes_ += n;
    if (ex->headerBytes_ > kMaxHeaderBytes) {
      ex->headerTooLarge_ = true;
      return 0;  // ends the transfer
    }
  }
  ex->headerLine(std::string_view(data, n));
  return n;
}

std::size_t CurlExchange::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* ex = static_cast<CurlExchange*>(self);
  // Keep what curl hands over until the caller has fallen kMaxBuffered behind; only then hold
  // curl back. Pausing on every chunk would make curl copy each one aside and cost a pause and
  // resume per 16 KiB.
  if (ex->chunk_.size() - ex->chunkPos_ >= kMaxBuffered) {
    ex->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::size_t n = size * count;
  std::size_t direct = 0;
  if (ex->direct_) {
    direct = std::min(n, ex->directCap_ - ex->directLen_);
    std::memcpy(ex->direct_ + ex->directLen_, data, direct);
    ex->directLen_ += direct;
  }
  if (direct < n) {
    if (ex->chunkPos_ > 0) {
      ex->chunk_.erase(0, ex->chunkPos_);
      ex->chunkPos_ = 0;
    }
    ex->chunk_.append(data + direct, n - direct);
  }
  return n;
}

void CurlExchange::headerLine(std::string_view line) {
  if (headersDone_) return;  // trailer fields
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    status_ = StatusCode(line);
    fields_.clear();
    return;
  }
  if (line.empty()) {
    // An interim response (100 Continue, 103 Early Hints) is dropped; the final one follows.
    if (status_ >= 100 && status_ < 200 && status_ != 101) {
      fields_.clear();
      return;
    }
    for (auto& [name, value] : fields_) headers_.add(std::move(name), std::move(value));
    fields_.clear();
    headersDone_ = true;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous field.
    if (!fields_.empty()) fields_.back().second.append(" ").append(Trim(line));
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  fields_.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
}

}  // namespace vimo::net
