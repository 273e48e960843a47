// An API origin on loopback HTTPS whose health answers and API statuses a test sets, counting
// what it is asked, so router tests can steer which origin is chosen and see every probe.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_ca.h"

namespace vimo::test {

// Handlers wait at a gate until the test opens it; the fixture opens it before servers stop.
class Gate {
 public:
  void wait() const { opened_.wait(); }
  void open() { std::call_once(once_, [this] { promise_.set_value(); }); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::once_flag once_;
};

// Holds health answers across origins until a whole group of probes has arrived, so that the
// first healthy answer never cancels a probe before its origin has counted it.
class ProbeGroups {
 public:
  // From now on answers wait for groups of `size` probes; 0 lets them go at once.
  void holdInGroups(int size);
  // Counts a probe and waits for the rest of its group.
  void arrive();
  // Lets every waiting answer go, for good.
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int base_ = 0;
  int size_ = 0;
  bool released_ = false;
};

struct HealthAnswer {
  int status = 200;
  std::string body = R"({"ok":true})";
  std::string location;  // a redirect to this path when set
  bool held = false;     // waits at the gate first
};

// Paths: /healthz (the set answer), /healthy (always healthy, a redirect target),
// /v1/who (the set status, the origin's name as body), /v1/stall (answers once the gate opens),
// /v1/broken (announces 64 KiB, sends 1 KiB, drops the connection), /v1/big (1 MiB).
class HttpsOrigin {
 public:
  HttpsOrigin(const TestCA& ca, std::string name, const Gate& gate, ProbeGroups& probes);
  ~HttpsOrigin();
  HttpsOrigin(const HttpsOrigin&) = delete;
  HttpsOrigin& operator=(const HttpsOrigin&) = delete;

  // "https://127.0.0.1:PORT"
  std::string address() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& name() const { return name_; }

  void answerHealth(HealthAnswer answer);
  void answerWho(int status);
  // /v1/who waits until `latch` has been reached by as many requests as it counts.
  void gatherWho(std::latch* latch);

  int healthHits() const { return healthHits_; }
  int whoHits() const { return whoHits_; }
  httplib::Headers lastHealthHeaders() const;

 private:
  httplib::SSLServer server_;
  std::string name_;
  const Gate& gate_;
  ProbeGroups& probes_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> healthHits_{0};
  std::atomic<int> whoHits_{0};
  mutable std::mutex mu_;
  HealthAnswer health_;
  httplib::Headers healthHeaders_;
  int whoStatus_ = 200;
  std::latch* whoLatch_ = nullptr;
};

}  // namespace vimo::test
