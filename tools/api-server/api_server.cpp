#include "tools/api-server/api_server.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/api-server/body.h"
#include "tools/api-server/body_sender.h"
#include "tools/api-server/content_type.h"
#include "tools/api-server/digest_cache.h"
#include "tools/api-server/manifest.h"
#include "tools/api-server/package_folder.h"
#include "tools/api-server/safe_path.h"
#include "tools/api-server/stop_signal.h"
#include "tools/api-server/url_prefix.h"

namespace vimo::api_server {
namespace {

using httplib::Request;
using httplib::Response;
using Outcome = httplib::Server::HandlerResponse;

// Stalled and throttled answers each hold a worker for as long as they last.
constexpr std::size_t kWorkers = 32;
// Short, because an idle keep-alive connection holds up stop() for up to this many seconds.
constexpr time_t kKeepAliveSeconds = 1;

constexpr std::string_view kPackages = "/packages/";
constexpr std::string_view kInstaller = "/installer/";  // "/installer" alone is sent here

Result<std::filesystem::path> CanonicalFolder(const std::string& dir, const std::string& what) {
  if (dir.empty()) return std::filesystem::path();
  std::error_code ec;
  auto path = std::filesystem::canonical(dir, ec);
  if (ec) return Fail(what + " folder " + dir + ": " + ec.message());
  if (!std::filesystem::is_directory(path, ec)) return Fail(what + " folder " + dir + ": not a folder");
  return path;
}

// The log shows decoded paths; control characters in them must not forge log lines.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (auto& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

class ApiServer::Impl {
 public:
  explicit Impl(ApiServerOptions options) : options_(std::move(options)), faults_(std::move(options_.faults)) {}

  Error start();
  void stop();
  void setFaults(std::vector<Fault> faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = std::move(faults);
  }

  // Known once start() has succeeded.
  int port = 0;
  std::string listenUrl;
  std::string origin;

 private:
  Error configure();
  Outcome route(const Request& req, Response& res);
  void answerHealth(const Request& req, Response& res, const FaultPlan& plan);
  void answerConfig(const Request& req, Response& res, const FaultPlan& plan);
  void answerFile(const Request& req, Response& res, const FaultPlan& plan, const std::filesystem::path& root,
                  std::string_view relative);
  Result<std::optional<Release>> latestRelease();
  void log(const Request& req, const Response& res) const;

  FaultPlan planFor(const std::string& path) {
    std::lock_guard lock(faultsMutex_);
    return PlanFaults(faults_, path);
  }

  ApiServerOptions options_;
  std::filesystem::path packagesRoot_;   // canonical; empty when there is none
  std::filesystem::path installerRoot_;  // likewise
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  bool started_ = false;
  StopSignal stopSignal_;
  DigestCache digests_;
  std::mutex faultsMutex_;
  std::vector<Fault> faults_;
};

Error ApiServer::Impl::configure() {
  if (options_.tlsCert.empty() != options_.tlsKey.empty())
    return Error::New("HTTPS needs both a certificate and a key");
  for (auto& mirror : options_.mirrors) {
    auto prefix = NormalizeUrlPrefix(mirror);
    if (!prefix) return Error::Wrap("mirror", prefix.error());
    mirror = *prefix;
  }
  if (!options_.origin.empty()) {
    auto prefix = NormalizeUrlPrefix(options_.origin);
    if (!prefix) return Error::Wrap("origin", prefix.error());
    options_.origin = *prefix;
  }
  auto packages = CanonicalFolder(options_.packagesDir, "packages");
  if (!packages) return packages.error();
  packagesRoot_ = *packages;
  auto installer = CanonicalFolder(options_.installerDir, "installer");
  if (!installer) return installer.error();
  installerRoot_ = *installer;
  return {};
}

Error ApiServer::Impl::start() {
  if (started_) return Error::New("the server was started already");
  if (auto err = configure()) return err;

  const bool tls = !options_.tlsCert.empty();
  if (tls)
    http_ = std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
  else
    http_ = std::make_unique<httplib::Server>();
  if (!http_->is_valid()) return Error::New("cannot load the TLS certificate or key");

  // httplib marks itself running before it makes its task queue, and ignores stop() until
  // then; waiting for the queue makes an early stop() safe.
  auto running = std::make_shared<std::promise<void>>();
  auto runningNow = running->get_future();
  http_->new_task_queue = [running] {
    running->set_value();
    return new httplib::ThreadPool(kWorkers);
  };
  http_->set_keep_alive_timeout(kKeepAliveSeconds);
  // Slow clients (a TLS handshake under Wine on a busy machine) outlast the library's 5 s.
  http_->set_read_timeout(60, 0);
  // Headers and body go out in separate writes; without this, delayed acknowledgements add
  // about 40 ms to every small answer on a reused connection.
  http_->set_tcp_nodelay(true);
  http_->set_pre_routing_handler([this](const Request& req, Response& res) { return route(req, res); });
  http_->set_post_routing_handler([this](const Request& req, Response& res) { log(req, res); });

  if (options_.port == 0) {
    port = http_->bind_to_any_port(options_.host);
    if (port < 0) return Error::New("cannot listen on " + options_.host + ": no free port");
  } else {
    if (!http_->bind_to_port(options_.host, options_.port))
      return Error::New("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
    port = options_.port;
  }
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  listenUrl = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port);
  origin = options_.origin.empty() ? listenUrl : options_.origin;

  started_ = true;
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  runningNow.wait();
  return {};
}

void ApiServer::Impl::stop() {
  if (!thread_.joinable()) return;
  stopSignal_.raise();
  http_->stop();
  thread_.join();
}

Outcome ApiServer::Impl::route(const Request& req, Response& res) {
  // Other methods go on to httplib, which reads their body before answering 404, so that
  // the connection stays in step.
  if (req.method != "GET" && req.method != "HEAD") return Outcome::Unhandled;
  // Ranges are served by SendBody. httplib would otherwise apply its own range handling on top
  // and, for several ranges, rewrite the Content-Type to multipart. The request object httplib
  // hands over is its own non-const one.
  const_cast<Request&>(req).ranges.clear();

  auto plan = planFor(req.path);
  if (plan.status) {
    res.status = *plan.status;
    return Outcome::Handled;
  }
  const std::string& path = req.path;
  if (path == "/healthz") {
    answerHealth(req, res, plan);
  } else if (path == "/config") {
    answerConfig(req, res, plan);
  } else if (path.starts_with(kPackages)) {
    answerFile(req, res, plan, packagesRoot_, std::string_view(path).substr(kPackages.size()));
  } else if (path == "/installer") {
    res.set_redirect(std::string(kInstaller), 301);
  } else if (path.starts_with(kInstaller)) {
    std::string relative = path.substr(kInstaller.size());
    if (relative.empty() || relative.ends_with('/')) relative += "index.html";
    answerFile(req, res, plan, installerRoot_, relative);
  } else {
    res.status = 404;
  }
  return Outcome::Handled;
}

void ApiServer::Impl::answerHealth(const Request& req, Response& res, const FaultPlan& plan) {
  SendBody(req, res, Body::Text(plan.healthFalse ? R"({"ok":false})" : R"({"ok":true})"), "application/json", plan,
           stopSignal_);
}

Result<std::optional<Release>> ApiServer::Impl::latestRelease() {
  if (packagesRoot_.empty()) return std::nullopt;
  auto latest = LatestPackage(packagesRoot_);
  if (!latest) return Fail(latest.error());
  if (!*latest) return std::nullopt;
  const Package& package = **latest;
  auto digest = digests_.digest(package.path);
  if (!digest) return Fail(digest.error());
  return Release{package.version.str(), package.fileName, digest->sha256, digest->size};
}

void ApiServer::Impl::answerConfig(const Request& req, Response& res, const FaultPlan& plan) {
  auto release = latestRelease();
  if (!release) {
    res.status = 500;
    res.set_content(release.error().message() + "\n", "text/plain");
    return;
  }
  SendBody(req, res, Body::Text(ManifestJson(*release, origin, options_.mirrors)), "application/json", plan,
           stopSignal_);
}

void ApiServer::Impl::answerFile(const Request& req, Response& res, const FaultPlan& plan,
                                 const std::filesystem::path& root, std::string_view relative) {
  auto file = root.empty() ? std::nullopt : ResolveInside(root, relative);
  auto body = file ? Body::File(*file) : Fail("not found");
  if (!body) {
    res.status = 404;
    return;
  }
  SendBody(req, res, std::move(*body), ContentTypeFor(relative), plan, stopSignal_);
}

void ApiServer::Impl::log(const Request& req, const Response& res) const {
  if (options_.quiet) return;
  // One write per line keeps lines from concurrent requests whole.
  std::string line = req.method + " " + Printable(req.path) + " " + std::to_string(res.status) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

ApiServer::ApiServer(ApiServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ApiServer::~ApiServer() { stop(); }

Error ApiServer::start() { return impl_->start(); }

void ApiServer::stop() { impl_->stop(); }

int ApiServer::port() const { return impl_->port; }

std::string ApiServer::listenUrl() const { return impl_->listenUrl; }

std::string ApiServer::origin() const { return impl_->origin; }

void ApiServer::setFaults(std::vector<Fault> faults) { impl_->setFaults(std::move(faults)); }

}  // namespace vimo::api_server
