#include "routing/router.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/thread_group.h"
#include "base/url.h"

namespace vimo::routing {
namespace {

constexpr std::size_t kHealthLimit = 8192;

std::string OriginOf(const Url& url) { return url.scheme + "://" + url.host; }

// The address with the scheme and host of `origin` ("scheme://host") in place of its own.
std::string OnOrigin(Url url, const std::string& origin) {
  auto sep = origin.find("://");
  url.scheme = origin.substr(0, sep);
  url.host = origin.substr(sep + 3);
  return url.str();
}

bool IsAPIUrl(const Url& url, const Origins& origins) {
  if (url.scheme != "https" || url.userinfo || !url.hasAuthority) return false;
  std::string origin = OriginOf(url);
  if (origin == origins.general) return true;
  return std::find(origins.origins.begin(), origins.origins.end(), origin) != origins.origins.end();
}

bool FailingStatus(int status) { return status == 502 || status == 503 || status == 504; }

// Every context derived from one with a deadline watches that deadline itself, so a request's
// context may still look live when an attempt's context has already ended for it: the clock
// decides.
bool DeadlinePassed(const Context& ctx) {
  auto deadline = ctx.deadline();
  return ctx.err().is(errors::ContextDeadlineExceeded()) || (deadline && std::chrono::steady_clock::now() >= *deadline);
}

bool Ended(const Context& ctx) { return ctx.done() || DeadlinePassed(ctx); }

// A healthy origin answers 200 with a JSON object whose "ok" is true, within 8 KiB.
bool Healthy(net::Transport& api, const Context& ctx, const std::string& origin) {
  net::Request request;
  request.url = origin + "/healthz";
  request.ctx = ctx;
  request.headers.set("Accept", "application/json");
  request.headers.set("Cache-Control", "no-cache, no-store");
  auto sent = api.RoundTrip(request);
  if (!sent || !*sent) return false;
  net::Response& response = **sent;
  if (response.status != 200 || !response.body) return false;
  auto body = net::ReadAtMost(*response.body, kHealthLimit);
  if (!body) return false;
  try {
    std::istringstream in(body->data);
    nlohmann::json value;
    in >> value;  // the first JSON value only
    auto ok = value.is_object() ? value.find("ok") : value.end();
    return value.is_object() && ok != value.end() && ok->is_boolean() && ok->get<bool>();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Answers of one choice's probes: room for every answer, so a probe never waits to deliver.
struct ProbeAnswers {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> answers;  // an origin, or empty for an unhealthy one
  void deliver(std::string origin) {
    {
      std::lock_guard lock(mu);
      answers.push_back(std::move(origin));
    }
    cv.notify_all();
  }
};

}  // namespace

Origins Origins::BuiltIn() {
  return Origins{{VIMO_API_ORIGIN_1, VIMO_API_ORIGIN_2, VIMO_API_ORIGIN_3}, VIMO_API_ORIGIN_GENERAL};
}

// Wraps the body of every API response: a read that breaks off while the attempt is live
// drops the origin; a close ends the attempt first.
class Router::ResponseBody final : public net::Body {
 public:
  ResponseBody(std::unique_ptr<net::Body> inner, CancelFunc cancel, Context ctx, std::shared_ptr<Router> router,
               std::string origin)
      : inner_(std::move(inner)), cancel_(std::move(cancel)), ctx_(std::move(ctx)), router_(std::move(router)),
        origin_(std::move(origin)) {}
  ~ResponseBody() override { close(); }

  Result<std::size_t> read(char* buf, std::size_t len) override {
    auto n = inner_->read(buf, len);
    if (!n && !closed_ && !Ended(ctx_)) router_->invalidate(origin_);
    return n;
  }
  Error close() override {
    if (closed_) return {};
    closed_ = true;
    cancel_();
    return inner_->close();
  }

 private:
  std::unique_ptr<net::Body> inner_;
  CancelFunc cancel_;
  Context ctx_;
  std::shared_ptr<Router> router_;
  std::string origin_;
  bool closed_ = false;
};

Router::Router(std::shared_ptr<net::Transport> base, std::shared_ptr<net::Transport> api, Origins origins,
               OnChange onChange, std::chrono::steady_clock::duration choiceDeadline)
    : base_(std::move(base)), api_(api ? std::move(api) : base_), origins_(std::move(origins)),
      onChange_(std::move(onChange)), choiceDeadline_(choiceDeadline) {}

std::shared_ptr<Router> Router::New(std::shared_ptr<net::Transport> base, std::shared_ptr<net::Transport> api,
                                     Origins origins, OnChange onChange,
                                     std::chrono::steady_clock::duration choiceDeadline) {
  return std::shared_ptr<Router>(
      new Router(std::move(base), std::move(api), std::move(origins), std::move(onChange), choiceDeadline));
}

bool Router::IsAPI(const std::string& address) const { return routing::IsAPI(address, origins_); }

bool Router::managed(const Url& url) const {
  if (IsAPIUrl(url, origins_)) return true;
  if (!url.hasAuthority) return false;
  std::string origin = OriginOf(url);
  return std::find(origins_.origins.begin(), origins_.origins.end(), origin) != origins_.origins.end();
}

std::string Router::CurrentURL(const std::string& address) const {
  auto url = Url::Parse(address);
  if (!url || !managed(*url)) return address;
  std::string active;
  {
    std::lock_guard lock(mu_);
    active = active_;
  }
  if (active.empty()) return address;
  return OnOrigin(*url, active);
}

void Router::invalidate(const std::string& origin) {
  std::lock_guard lock(mu_);
  if (!active_.empty() && active_ == origin) {
    active_.clear();
    failed_ = origin;
  }
}

Result<std::string> Router::choose(const Context& ctx, const std::string& failed) {
  std::lock_guard selection(selection_);
  if (auto err = ctx.err()) return Fail(err);
  std::string leftOut;
  {
    std::lock_guard lock(mu_);
    if (!active_.empty() && active_ != failed) return active_;
    if (!failed.empty()) {
      active_.clear();
      failed_ = failed;
    }
    leftOut = failed_;
  }
  auto clearFailed = [&] {
    std::lock_guard lock(mu_);
    failed_.clear();
  };

  auto [probeCtx, cancel] = WithTimeout(ctx, choiceDeadline_);
  // Destroyed in reverse: the probes are cancelled, then joined, on every way out.
  ThreadGroup probes;
  CancelOnExit cancelOnExit(cancel);

  auto answers = std::make_shared<ProbeAnswers>();
  auto wake = probeCtx.onDone([answers] {
    std::lock_guard lock(answers->mu);
    answers->cv.notify_all();
  });
  std::size_t started = 0;
  for (const auto& origin : origins_.origins) {
    if (origin == leftOut) continue;
    ++started;
    probes.start([api = api_, ctx = probeCtx, origin, answers] {
      answers->deliver(Healthy(*api, ctx, origin) ? origin : std::string());
    });
  }

  for (std::size_t received = 0; received < started;) {
    std::string answer;
    {
      std::unique_lock lock(answers->mu);
      answers->cv.wait(lock, [&] { return !answers->answers.empty() || probeCtx.done(); });
      while (answer.empty() && !answers->answers.empty()) {
        answer = std::move(answers->answers.front());
        answers->answers.pop_front();
        ++received;
      }
    }
    // A healthy answer already in wins; otherwise an ended probe context ends the choice, since
    // the probes it cut short report as unhealthy.
    if (answer.empty() && probeCtx.done()) {
      clearFailed();
      return Fail(probeCtx.err());
    }
    if (answer.empty()) continue;
    {
      std::lock_guard lock(mu_);
      active_ = answer;
      failed_.clear();
    }
    if (onChange_) onChange_(answer);
    return answer;
  }
  clearFailed();
  return Fail("没有可用的 API 线路");
}

Result<net::ResponsePtr> Router::RoundTrip(const net::Request& request) {
  auto url = Url::Parse(request.url);
  if (!url || !managed(*url)) return base_->RoundTrip(request);

  auto chosen = choose(request.ctx, "");
  if (!chosen) return Fail(chosen.error());
  std::string origin = *chosen;
  const bool repeatable = (request.method == "GET" || request.method == "HEAD") && !request.body;

  for (int attempt = 1;; ++attempt) {
    net::Request copy = request;
    copy.url = OnOrigin(*url, origin);
    copy.host.clear();
    auto [attemptCtx, cancel] = WithCancel(request.ctx);
    copy.ctx = attemptCtx;

    Error err;
    net::ResponsePtr response;
    auto sent = api_->RoundTrip(copy);
    if (!sent) {
      cancel();
      err = sent.error();
    } else if (!*sent) {
      cancel();
      err = Error::New("API 返回空响应");
    } else {
      response = std::move(*sent);
      response->body = std::make_unique<ResponseBody>(std::move(response->body), cancel, attemptCtx,
                                                      shared_from_this(), origin);
    }

    const bool failed = err || FailingStatus(response->status);
    if (failed && DeadlinePassed(request.ctx)) invalidate(origin);
    auto result = [&]() -> Result<net::ResponsePtr> {
      if (err) return Fail(err);
      return std::move(response);
    };
    if (!failed) return result();
    if (Ended(request.ctx)) return result();
    auto next = choose(request.ctx, origin);
    if (!repeatable || attempt == 2 || !next) return result();
    response.reset();
    origin = *next;
  }
}

net::TransportSettings APITransportSettings(const transfer::ClientOptions& options, const Timings& timings) {
  net::TransportSettings settings = transfer::ClientTransportSettings(options);
  settings.connectTimeout = timings.connectTimeout;
  settings.tlsHandshakeTimeout = timings.tlsHandshakeTimeout;
  return settings;
}

RoutedClient Client(Router::OnChange onChange, const Origins& origins, const transfer::ClientOptions& options,
                    const Timings& timings) {
  auto base = net::NewTransport(transfer::ClientTransportSettings(options));
  auto api = net::NewTransport(APITransportSettings(options, timings));
  auto router = Router::New(base, api, origins, std::move(onChange), timings.choiceDeadline);
  net::Client client(router, transfer::RedirectPolicy);
  return {client, router};
}

bool IsAPI(const std::string& address, const Origins& origins) {
  auto url = Url::Parse(address);
  return url && IsAPIUrl(*url, origins);
}

}  // namespace vimo::routing
