// Ranking download addresses and fetching the package over them, against raw loopback
// mirrors that misbehave exactly as each case needs.
#include "setup/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/sha256.h"
#include "support/fifo.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "transfer/client.h"

namespace vimo::setup {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::RequestHead;
using test::ScriptedServer;

// Longer than a probe reads, so the probe's limit shows.
const std::string kPackage = [] {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}();

// Answers as a well-behaved mirror of `data`: "bytes=A-" and "bytes=A-B" ranges, 200 otherwise.
void ServeRanges(const std::string& data, const RequestHead& req, Connection& conn) {
  auto range = req.header("range");
  if (range.empty()) {
    conn.reply(200, data);
    return;
  }
  std::size_t dash = range.find('-');
  std::size_t from = std::stoul(range.substr(6, dash - 6));
  std::size_t last = dash + 1 < range.size() ? std::min(std::stoul(range.substr(dash + 1)), data.size() - 1)
                                             : data.size() - 1;
  conn.reply(206, data.substr(from, last - from + 1),
             {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
              std::to_string(data.size())});
}

ScriptedServer::Handler Mirror(const std::string& data = kPackage) {
  return [data](const RequestHead& req, Connection& conn) { ServeRanges(data, req, conn); };
}

ScriptedServer::Handler Status(int status) {
  return [status](const RequestHead&, Connection& conn) { conn.reply(status, "no"); };
}

// Announces the whole package, sends its first half, and drops the connection.
ScriptedServer::Handler BreaksOffHalfway() {
  return [](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPackage.size()) + "\r\n\r\n" +
              kPackage.substr(0, kPackage.size() / 2));
    conn.close();
  };
}

// Announces the whole package, sends its first half, and then nothing more.
ScriptedServer::Handler StallsHalfway() {
  return [](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPackage.size()) + "\r\n\r\n" +
              kPackage.substr(0, kPackage.size() / 2));
    conn.hold();
  };
}

std::string Url(const ScriptedServer& server) { return server.url("/VimoLauncher.msi"); }

std::vector<Route> Routes(std::initializer_list<const ScriptedServer*> servers) {
  std::vector<Route> routes;
  for (const auto* s : servers) routes.push_back(Route{Url(*s)});
  return routes;
}

// Bytes a probe read, recovered from its rate and time.
double ProbedBytes(const Route& route) { return route.Rate * std::chrono::duration<double>(route.Elapsed).count(); }

class DownloaderTest : public ::testing::Test {
 protected:
  DownloaderTest() {
    release_.Version = "1.2.3";
    release_.DownloadURL = "http://127.0.0.1/VimoLauncher.msi";
    std::string digest = Sha256Hex(kPackage);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    release_.SHA256 = digest;
    release_.Size = static_cast<std::int64_t>(kPackage.size());
  }

  Result<std::string> fetch(const std::vector<Route>& routes, const Context& ctx = Context::Background(),
                            const transfer::TransferProgressFunc& progress = {}) {
    return downloader_.Fetch(
        ctx, routes,
        [&](const transfer::TransferProgress& p) {
          ++reports_;
          if (progress) progress(p);
        },
        release_, [&] { ++verifications_; });
  }
  std::string target() const { return downloader_.cacheFile(release_); }
  std::string partial() const { return target() + ".part"; }

  test::TempDir dir_;
  Downloader downloader_{transfer::Client(), dir_.file("cache")};
  Release release_;
  int reports_ = 0;
  int verifications_ = 0;
};

TEST_F(DownloaderTest, RankProbesEachAddressOnce) {
  ScriptedServer a(Mirror()), b(Mirror());
  auto routes = downloader_.Rank(Context::Background(), {Url(a), Url(b), Url(a)});

  ASSERT_EQ(routes.size(), 2u);
  std::vector<std::string> urls{routes[0].URL, routes[1].URL};
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> expected{Url(a), Url(b)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
  EXPECT_GE(routes[0].Rate, routes[1].Rate);
  ASSERT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(a.requests()[0].header("range"), "bytes=0-262143");
  EXPECT_EQ(a.requests()[0].header("accept-encoding"), "identity");
  EXPECT_EQ(b.requests().size(), 1u);
}

TEST_F(DownloaderTest, ProbeReadsAtMostItsShare) {
  const struct {
    std::string name;
    ScriptedServer::Handler handler;
    double bytes;
  } cases[] = {
      {"ranged", Mirror(), 262144},
      {"whole file", [](const RequestHead&, Connection& conn) { conn.reply(200, kPackage); }, 262144},
      {"short file", [](const RequestHead&, Connection& conn) { conn.reply(200, kPackage.substr(0, 1000)); }, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.handler);
    auto routes = downloader_.Rank(Context::Background(), {Url(server)});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_GT(routes[0].Elapsed, 0ns);
    EXPECT_NEAR(ProbedBytes(routes[0]), c.bytes, 1);
  }
}

TEST_F(DownloaderTest, FailedProbesGoLastInTheGivenOrder) {
  // Ample for a loopback answer even under a sanitizer; the stalled mirror waits it out.
  downloader_.seams.routeProbeDeadline = 2s;
  ScriptedServer stalled(StallsHalfway()), unavailable(Status(503)), good(Mirror()),
      empty([](const RequestHead&, Connection& conn) { conn.reply(200, ""); }), broken(BreaksOffHalfway()),
      refused(Status(404));
  auto routes = downloader_.Rank(Context::Background(), {Url(stalled), Url(unavailable), Url(good), Url(empty),
                                                        Url(broken), Url(refused)});

  ASSERT_EQ(routes.size(), 6u);
  EXPECT_EQ(routes[0].URL, Url(good));
  EXPECT_GT(routes[0].Rate, 0);
  const std::vector<std::string> failed{Url(stalled), Url(unavailable), Url(empty), Url(broken), Url(refused)};
  for (std::size_t i = 0; i < failed.size(); ++i) {
    SCOPED_TRACE(failed[i]);
    EXPECT_EQ(routes[i + 1].URL, failed[i]);
    EXPECT_EQ(routes[i + 1].Rate, 0);
    EXPECT_EQ(routes[i + 1].Elapsed, 0ns);
  }
}

TEST_F(DownloaderTest, MirrorsFailingEveryProbeAreStillTriedTwice) {
  ScriptedServer first(Status(503)), second(Status(404)), third(Status(503));
  auto routes = downloader_.Rank(Context::Background(), {Url(first), Url(second), Url(third)});
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].URL, Url(first));
  EXPECT_EQ(routes[1].URL, Url(second));
  EXPECT_EQ(routes[2].URL, Url(third));
  for (const auto& r : routes) EXPECT_EQ(r.Rate, 0);

  auto fetched = fetch(routes);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "download failed: HTTP 503");
  for (const auto* s : {&first, &second, &third}) EXPECT_EQ(s->requests().size(), 3u);  // a probe, two passes
  EXPECT_EQ(verifications_, 0);
}

TEST_F(DownloaderTest, CachedPackageIsUsedWithoutARequest) {
  ScriptedServer server(Mirror());
  std::filesystem::create_directories(dir_.file("cache"));
  const std::string cached = dir_.file("cache") + "/1.2.3-" + Sha256Hex(kPackage).substr(0, 16) + ".msi";
  EXPECT_EQ(target(), cached);
  test::WriteFile(cached, kPackage);

  auto fetched = fetch(Routes({&server}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, cached);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(reports_, 0);
  EXPECT_EQ(verifications_, 0);
}

TEST_F(DownloaderTest, WrongCachedFileIsReplaced) {
  ScriptedServer server(Mirror());
  std::filesystem::create_directories(dir_.file("cache"));
  test::WriteFile(target(), std::string(kPackage.size(), 'x'));

  auto fetched = fetch(Routes({&server}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(test::ReadFile(*fetched), kPackage);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("range"), "");
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(DownloaderTest, NextRouteResumesWhereTheLastBrokeOff) {
  ScriptedServer broken(BreaksOffHalfway()), good(Mirror());
  auto fetched = fetch(Routes({&broken, &good}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(test::ReadFile(*fetched), kPackage);
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(good.requests()[0].header("range"), "bytes=" + std::to_string(kPackage.size() / 2) + "-");
  EXPECT_EQ(verifications_, 1);
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(DownloaderTest, FailedFetchKeepsThePartialForTheNextRun) {
  {
    ScriptedServer broken(BreaksOffHalfway());
    auto fetched = fetch(Routes({&broken}));
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().message().starts_with("download failed: ")) << fetched.error().message();
    EXPECT_EQ(broken.requests().size(), 2u);
  }
  EXPECT_EQ(test::ReadFile(partial()), kPackage.substr(0, kPackage.size() / 2));

  ScriptedServer good(Mirror());
  auto fetched = fetch(Routes({&good}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(test::ReadFile(*fetched), kPackage);
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(good.requests()[0].header("range"), "bytes=" + std::to_string(kPackage.size() / 2) + "-");
}

TEST_F(DownloaderTest, BadDigestIsDeletedAndTheNextRouteStartsOver) {
  std::string corrupt = kPackage;
  corrupt[kPackage.size() / 3] ^= 1;
  ScriptedServer bad(Mirror(corrupt)), good(Mirror());

  auto fetched = fetch(Routes({&bad, &good}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(test::ReadFile(*fetched), kPackage);
  EXPECT_EQ(verifications_, 2);
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(good.requests()[0].header("range"), "");
}

// Another program writes into the partial file while the transfer runs: what is checked is
// what lies on disk, so those bytes fail the check and the package is fetched again.
TEST_F(DownloaderTest, BytesWrittenByAnotherProgramDuringTheTransferFailTheCheck) {
  ScriptedServer server(Mirror());
  downloader_.seams.timings.reportEvery = 0ms;  // a report after every block written
  const std::string foreign(4096, 'X');
  bool written = false;
  auto fetched = fetch(Routes({&server}), Context::Background(), [&](const transfer::TransferProgress& p) {
    if (written || p.received < static_cast<std::int64_t>(foreign.size())) return;
    std::fstream other(partial(), std::ios::in | std::ios::out | std::ios::binary);
    other.write(foreign.data(), static_cast<std::streamsize>(foreign.size()));
    written = other.good();
  });

  ASSERT_TRUE(written);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_TRUE(test::ReadFile(*fetched) == kPackage);
  EXPECT_EQ(verifications_, 2);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("range"), "");  // the rejected partial was deleted
}

// A FIFO where the cached package or the partial file belongs is never waited for: opening
// one would wait for a partner that never comes, and no cancel could end that wait. The
// cached package fails its check like any wrong file and is replaced; the partial file is
// the transfer's, so every route fails on it and the error says what lies there.
TEST_F(DownloaderTest, FifoInPlaceOfAFileIsNeverWaitedFor) {
  const struct {
    std::string name;
    bool cached;  // else the partial file
  } cases[] = {{"cached package", true}, {"partial file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Mirror());
    std::filesystem::remove_all(dir_.file("cache"));
    std::filesystem::create_directories(dir_.file("cache"));
    test::Fifo fifo(c.cached ? target() : partial());
    Result<std::string> fetched;
    EXPECT_TRUE(fifo.returnsByItself([&] { fetched = fetch(Routes({&server})); }));
    if (c.cached) {
      ASSERT_TRUE(fetched) << fetched.error().message();
      EXPECT_TRUE(test::ReadFile(*fetched) == kPackage);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().message(), "download failed: open " + partial() + ": not a regular file");
      EXPECT_TRUE(std::filesystem::is_fifo(partial()));
    }
  }
}

TEST_F(DownloaderTest, RefusesBeforeAnyTransfer) {
  ScriptedServer server(Mirror());
  Release badDigest = release_;
  badDigest.SHA256 = "xyz";
  const struct {
    std::string name;
    Release release;
    std::vector<Route> routes;
    std::string error;
  } cases[] = {
      {"invalid release", badDigest, Routes({&server}), "invalid release checksum"},
      {"no routes", release_, {}, "download failed: no download routes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release_ = c.release;
    auto fetched = fetch(c.routes);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(reports_, 0);
}

TEST_F(DownloaderTest, HeldCacheFileIsRetriedThenReported) {
  const struct {
    std::string name;
    bool cancelWhileWaiting;
    int moves;
    std::string error;
  } cases[] = {
      {"held throughout", false, 11, "download file is in use: held"},
      {"cancelled while waiting", true, 1, "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Mirror());
    std::filesystem::remove_all(dir_.file("cache"));
    auto [ctx, cancel] = WithCancel(Context::Background());
    int moves = 0, waits = 0;
    downloader_.seams.move = [&](const std::string& from, const std::string& to) {
      EXPECT_EQ(from, partial());
      EXPECT_EQ(to, target());
      ++moves;
      return Error::New("held");
    };
    downloader_.seams.wait = [&, cancel = cancel](const Context& waitCtx, std::chrono::milliseconds d) {
      EXPECT_EQ(d, 200ms);
      ++waits;
      if (c.cancelWhileWaiting) cancel();
      return waitCtx.err();
    };

    auto fetched = fetch(Routes({&server}), ctx);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(), c.error);
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(waits, c.moves);  // each failed attempt waits, the last one too
    EXPECT_EQ(test::ReadFile(partial()), kPackage);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(DownloaderTest, CancelDuringTransferKeepsThePartial) {
  ScriptedServer stalled(StallsHalfway()), good(Mirror());
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto fetched = fetch(Routes({&stalled, &good}), ctx, [cancel = cancel](const transfer::TransferProgress& p) {
    if (p.received > 0) cancel();
  });

  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().is(errors::ContextCanceled())) << fetched.error().message();
  EXPECT_TRUE(good.requests().empty());
  EXPECT_EQ(verifications_, 0);
  std::string kept = test::ReadFile(partial());
  EXPECT_FALSE(kept.empty());
  EXPECT_TRUE(kPackage.starts_with(kept));
}

}  // namespace
}  // namespace vimo::setup
