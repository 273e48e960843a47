#include "routing/https_origin.h"

namespace vimo::test {

void ProbeGroups::holdInGroups(int size) {
  std::lock_guard lock(mu_);
  size_ = size;
  base_ = arrived_;
}

void ProbeGroups::arrive() {
  std::unique_lock lock(mu_);
  const int index = arrived_++ - base_;
  cv_.notify_all();
  if (size_ == 0) return;
  const int groupEnd = base_ + (index / size_ + 1) * size_;
  cv_.wait(lock, [&] { return arrived_ >= groupEnd || released_; });
}

void ProbeGroups::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

HttpsOrigin::HttpsOrigin(const TestCA& ca, std::string name, const Gate& gate, ProbeGroups& probes)
    : server_(ca.certFile().c_str(), ca.keyFile().c_str()), name_(std::move(name)), gate_(gate), probes_(probes) {
  server_.Get("/healthz", [this](const httplib::Request& req, httplib::Response& res) {
    ++healthHits_;
    probes_.arrive();
    HealthAnswer answer;
    {
      std::lock_guard lock(mu_);
      healthHeaders_ = req.headers;
      answer = health_;
    }
    if (answer.held) gate_.wait();
    if (!answer.location.empty()) {
      res.set_redirect(answer.location, 302);
      return;
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
  server_.Get("/healthy", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  auto who = [this](const httplib::Request&, httplib::Response& res) {
    ++whoHits_;
    std::latch* latch;
    {
      std::lock_guard lock(mu_);
      res.status = whoStatus_;
      latch = whoLatch_;
    }
    if (latch) latch->arrive_and_wait();
    res.set_content(name_, "text/plain");
  };
  server_.Get("/v1/who", who);
  server_.Post("/v1/who", who);
  server_.Get("/v1/stall", [this](const httplib::Request&, httplib::Response& res) {
    gate_.wait();
    res.set_content(name_, "text/plain");
  });
  server_.Get("/v1/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(65536, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(std::string(1024, 'b').data(), 1024);
      return false;  // drops the connection short of the announced length
    });
  });
  server_.Get("/v1/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the server loop runs.
  while (!server_.is_running()) std::this_thread::yield();
}

HttpsOrigin::~HttpsOrigin() {
  server_.stop();
  thread_.join();
}

void HttpsOrigin::answerHealth(HealthAnswer answer) {
  std::lock_guard lock(mu_);
  health_ = std::move(answer);
}

void HttpsOrigin::answerWho(int status) {
  std::lock_guard lock(mu_);
  whoStatus_ = status;
}

void HttpsOrigin::gatherWho(std::latch* latch) {
  std::lock_guard lock(mu_);
  whoLatch_ = latch;
}

httplib::Headers HttpsOrigin::lastHealthHeaders() const {
  std::lock_guard lock(mu_);
  return healthHeaders_;
}

}  // namespace vimo::test
