// The router's costs, printed as a table:
//  - common-path overhead: small GETs through the router against the bare transport;
//  - one choice when one origin answers its probe in 20 ms and the others in 500 ms and 2 s;
//  - mirror ranking with one mirror four times faster than the other.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "routing/router.h"
#include "setup/downloader.h"
#include "transfer/client.h"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// A loopback origin: "/healthz" answers after `healthDelay`, "/small" at once, and "/pkg.msi"
// sends 256 KiB paced to `rate` bytes per second.
class Origin {
 public:
  explicit Origin(milliseconds healthDelay, double rate = 0) {
    server_.Get("/healthz", [healthDelay](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(healthDelay);  // the origin's simulated answer time
      res.set_content("{\"ok\":true}", "application/json");
    });
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server_.Get("/pkg.msi", [rate](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(262144, "application/octet-stream",
                               [rate](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(16384, 'x');
                                 size_t n = std::min(length, chunk.size());
                                 std::this_thread::sleep_for(duration<double>(n / rate));  // pacing
                                 sink.write(chunk.data(), n);
                                 (void)offset;
                                 return true;
                               });
    });
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Origin() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

double SecondsFor(const vimo::net::Client& client, const std::string& url, int count) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    vimo::net::Request req;
    req.url = url;
    auto res = client.send(req);
    if (!res || (*res)->status != 200) {
      std::fprintf(stderr, "request failed: %s\n", res ? "status" : res.error().message().c_str());
      std::exit(1);
    }
    char buf[64];
    while (true) {
      auto n = (*res)->body->read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
  }
  return duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace vimo;
  std::printf("%-44s %14s %14s %10s\n", "measure", "ours", "reference", "figure");

  {
    Origin a(0ms), b(0ms), c(0ms);
    routing::Origins origins{{a.url(), b.url(), c.url()}, "https://api.invalid"};
    auto routed = routing::Client({}, origins).client;
    auto bare = transfer::Client();
    const int kRequests = 10000, kRounds = 5;
    SecondsFor(routed, a.url() + "/small", 100);  // warm up: the choice and the connections
    SecondsFor(bare, a.url() + "/small", 100);
    double bestRouted = 1e9, bestBare = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      bestRouted = std::min(bestRouted, SecondsFor(routed, a.url() + "/small", kRequests / kRounds));
      bestBare = std::min(bestBare, SecondsFor(bare, a.url() + "/small", kRequests / kRounds));
    }
    std::printf("%-44s %11.1f us %11.1f us %9.3fx  (goal <= 1.05)\n", "small GET, router vs bare transport",
                bestRouted / (kRequests / kRounds) * 1e6, bestBare / (kRequests / kRounds) * 1e6,
                bestRouted / bestBare);
  }

  {
    Origin slow(2000ms), medium(500ms), fast(20ms);
    routing::Origins origins{{slow.url(), medium.url(), fast.url()}, "https://api.invalid"};
    auto routed = routing::Client({}, origins).client;
    auto start = Clock::now();
    SecondsFor(routed, slow.url() + "/small", 1);
    double firstMs = duration<double, std::milli>(Clock::now() - start).count();
    double requestMs = SecondsFor(routed, slow.url() + "/small", 1) * 1000;
    std::printf("%-44s %11.1f ms %11.1f ms %9.1f ms (goal: within 20 ms of the fastest)\n",
                "one choice (probes answer in 20/500/2000 ms)", firstMs - requestMs, 20.0, firstMs - requestMs - 20);
  }

  {
    Origin slowMirror(0ms, 1 << 20), fastMirror(0ms, 4 << 20);
    setup::Downloader downloader{transfer::Client(), ""};
    auto routes = downloader.Rank(Context::Background(), {slowMirror.url() + "/pkg.msi", fastMirror.url() + "/pkg.msi"});
    bool fastFirst = routes.size() == 2 && routes[0].URL == fastMirror.url() + "/pkg.msi";
    std::printf("%-44s %8.2f MiB/s %8.2f MiB/s %10s\n", "ranking: fast mirror (4x) vs slow", routes[0].Rate / 1048576,
                routes[1].Rate / 1048576, fastFirst ? "fast first" : "WRONG ORDER");
    return fastFirst ? 0 : 1;
  }
}
