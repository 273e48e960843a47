/*
 * Serves a page handler over loopback HTTP with httplib, which pulls an answer's body while the
 * handler pushes it. Each request gets a Run, whose thread executes the handler and writes into an
 * Exchange; the listener's side takes the head from it and then the chunks. The Exchange holds
 * back a handler that is ahead of the browser, and Run::end unblocks and joins the thread. start
 * returns once the listener runs, and stop cancels the context from which the requests derive
 * before it stops the server.
 */
#include "tools/vimoctl/page_server.h"

#include <arpa/inet.h>
#include <strings.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/url.h"

namespace vimo::ctl {
namespace {

// How much of an answer may wait for the browser before the handler is held up.
constexpr std::size_t kMaxQueued = 256 * 1024;

// One request's answer, written by the handler's thread and read by the listener's.
class Exchange {
 public:
  // Handler side.
  void writeHeader(int status, const net::Headers& headers) {
    std::lock_guard lock(mu_);
    // Only the first head counts. StreamedResponse::write asks for 200 before each write, which
    // changes nothing once the handler has chosen a status.
    if (headSent_) return;
    headSent_ = true;
    status_ = status;
    headers_ = headers;
    cv_.notify_all();
  }
  bool write(std::string_view bytes) {
    std::unique_lock lock(mu_);
    // Waits for the queue to fall below the limit, not for the bytes to fit, so a chunk larger
    // than the limit cannot wait forever. With 255 KiB queued, a 64 KiB write passes and leaves
    // 319 KiB.
    cv_.wait(lock, [&] { return gone_ || queued_ < kMaxQueued; });
    if (gone_) return false;
    chunks_.emplace_back(bytes);
    queued_ += bytes.size();
    cv_.notify_all();
    return true;
  }
  void finish() {
    std::lock_guard lock(mu_);
    // A handler that wrote nothing must still release waitHead, which then returns the initial
    // status 200 and no headers.
    headSent_ = finished_ = true;
    cv_.notify_all();
  }

  // Listener side.
  struct Head {
    int status;
    net::Headers headers;
    bool finished;
  };
  Head waitHead() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return headSent_; });
    return {status_, headers_, finished_};
  }
  // The next piece of the body; none at its end.
  std::optional<std::string> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !chunks_.empty() || finished_; });
    // Queued chunks are handed out even after finish; only an empty queue ends the body.
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    queued_ -= chunk.size();
    cv_.notify_all();
    return chunk;
  }
  // The browser has gone: the handler's writes fail from now on.
  void abandon() {
    std::lock_guard lock(mu_);
    gone_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  // Shared by the waits for a head, for a chunk and for room in the queue, hence notify_all at
  // each change.
  std::condition_variable cv_;
  bool headSent_ = false, finished_ = false, gone_ = false;
  int status_ = 200;
  net::Headers headers_;
  std::deque<std::string> chunks_;
  std::size_t queued_ = 0;
};

class StreamedResponse : public shell::PageResponse {
 public:
  explicit StreamedResponse(Exchange& exchange) : exchange_(exchange) {}
  net::Headers& headers() override { return headers_; }
  void writeHeader(int status) override { exchange_.writeHeader(status, headers_); }
  Error write(std::string_view bytes) override {
    writeHeader(200);
    if (!exchange_.write(bytes)) return Error::New("connection closed");
    return {};
  }

 private:
  Exchange& exchange_;
  // Copied into the exchange with the head, so changes made after that do not reach the browser.
  net::Headers headers_;
};

// The handler's thread and the request's context, ended and joined together.
struct Run {
  Exchange exchange;
  CancelFunc cancel;
  std::thread thread;
  // The join needs both steps before it: abandon wakes a handler blocked in write, and cancel
  // reaches one waiting on its context. A second call finds no thread to join.
  void end() {
    exchange.abandon();
    cancel();
    if (thread.joinable()) thread.join();
  }
};

shell::PageRequest ToPageRequest(const httplib::Request& req) {
  shell::PageRequest request;
  request.method = req.method;
  std::string rawPath = req.target.substr(0, req.target.find('?'));
  if (auto query = req.target.find('?'); query != std::string::npos) request.rawQuery = req.target.substr(query + 1);
  request.path = PercentDecode(rawPath).value_or(req.path);
  // Set only when decoding changed something: "/a%2Fb" gives the path "/a/b" and keeps the raw
  // form, while "/a" leaves it unset.
  if (rawPath != request.path) request.rawPath = rawPath;
  for (const auto& [name, value] : req.headers) request.headers.add(name, value);
  return request;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool LoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

struct PageServer::State {
  shell::PageHandler handler;
  httplib::Server server;
  std::thread listener;
  // Lets start stop waiting when the listener returns without ever having been seen running.
  std::atomic<bool> listenerEnded{false};
  std::string host;  // as it goes into a URL
  int port = 0;
  Derived life = WithCancel(Context::Background());  // ends every exchange at stop

  void serve(const httplib::Request& req, httplib::Response& res) {
    // The answer's own status and headers go out as the handler wrote them; the library
    // must not cut a range out of an answer that is already one.
    const_cast<httplib::Request&>(req).ranges.clear();
    auto run = std::make_shared<Run>();
    auto [requestCtx, cancelRequest] = WithCancel(life.ctx);
    run->cancel = cancelRequest;
    shell::PageRequest request = ToPageRequest(req);
    request.ctx = requestCtx;
    // The thread holds its own reference to run, so the exchange lives as long as the handler uses
    // it.
    run->thread = std::thread([this, run, request = std::move(request)] {
      StreamedResponse response(run->exchange);
      handler(response, request);
      run->exchange.finish();
    });

    auto head = run->exchange.waitHead();
    res.status = head.status;
    std::string contentType;
    long long length = -1;
    for (const auto& [name, value] : head.headers.fields()) {
      // These two are held back because the library writes them itself from the arguments of the
      // provider calls below.
      if (SameName(name, "Content-Type")) contentType = value;
      else if (SameName(name, "Content-Length")) length = std::atoll(value.c_str());
      else res.set_header(name, value);
    }
    // The handler has ended, so the loop drains the queue without blocking. A positive length
    // takes the provider path even then, since an answer to HEAD declares a length but has no
    // body.
    if (head.finished && length <= 0) {
      for (std::optional<std::string> chunk; (chunk = run->exchange.next());) res.body += *chunk;
      if (!contentType.empty()) res.set_header("Content-Type", contentType);
      run->end();
      return;
    }
    // The library calls this when it lets go of the response, whether or not the transfer
    // succeeded, so a browser that left early also ends the handler.
    auto release = [run](bool) { run->end(); };
    if (length > 0) {
      // A declared length goes out as it was declared, also for HEAD and ranged answers.
      res.set_content_provider(
          static_cast<std::size_t>(length), contentType,
          [run](std::size_t, std::size_t, httplib::DataSink& sink) {
            // The offset is not needed, as chunks come in order. A body that ends short of its
            // declared length returns false, which aborts the transfer.
            auto chunk = run->exchange.next();
            return chunk && sink.write(chunk->data(), chunk->size());
          },
          release);
    } else {
      res.set_chunked_content_provider(
          contentType,
          [run](std::size_t, httplib::DataSink& sink) {
            auto chunk = run->exchange.next();
            // Without a length the end has to be announced with done; returning false here would
            // count as a failure.
            if (!chunk) {
              sink.done();
              return true;
            }
            return sink.write(chunk->data(), chunk->size());
          },
          release);
    }
    // The provider calls set the header even from an empty type, so it is taken out again.
    if (contentType.empty()) res.headers.erase("Content-Type");
  }
};

PageServer::PageServer(shell::PageHandler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  // Runs before the library's own routing, and Handled ends its search for a route. The raw
  // pointer stays valid because the destructor joins the listener before the state is freed.
  state_->server.set_pre_routing_handler([state = state_.get()](const httplib::Request& req, httplib::Response& res) {
    state->serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

PageServer::~PageServer() { stop(); }

Error PageServer::start(const std::string& listen) {
  // The last colon is the separator, as an IPv6 host has its own: "[::1]:8080" splits into "[::1]"
  // and "8080".
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return Error::New("--listen takes HOST:PORT");
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!LoopbackHost(host)) return Error::New("--listen must be a loopback address, not \"" + host + "\"");
  const std::string portText = listen.substr(colon + 1);
  // The limit of five digits comes before stoi, so the conversion cannot overflow: 99999 still
  // fits an int and fails the range test.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(portText) > 65535)
    return Error::New("invalid port \"" + portText + "\"");
  const std::string bindHost = host == "localhost" ? "127.0.0.1" : host;
  int port = std::stoi(portText);
  // Port 0 lets the system choose a free one, which url() then reports.
  if (port == 0) port = state_->server.bind_to_any_port(bindHost);
  else if (!state_->server.bind_to_port(bindHost, port)) port = -1;
  if (port <= 0) return Error::New("cannot listen on " + listen);
  state_->port = port;
  // The brackets removed for binding are put back, since a URL needs them around an IPv6 address.
  state_->host = bindHost.find(':') != std::string::npos ? "[" + bindHost + "]" : bindHost;
  state_->listener = std::thread([state = state_.get()] {
    state->server.listen_after_bind();
    state->listenerEnded = true;
  });
  // A stop before the listener runs would not reach it.
  while (!state_->server.is_running() && !state_->listenerEnded) std::this_thread::yield();
  if (!state_->server.is_running()) return Error::New("cannot listen on " + listen);
  return {};
}

std::string PageServer::url() const { return "http://" + state_->host + ":" + std::to_string(state_->port); }

void PageServer::stop() {
  // Cancelled first so that handlers waiting on their context return; otherwise the join below
  // could wait for them.
  state_->life.cancel();
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

}  // namespace vimo::ctl
