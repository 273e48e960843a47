// Every fault the reference API server can inject, at every network step where it means
// something, and the faults of the machine itself, each met by vimoctl run over the host
// platform. Each cell checks the final state, that the package cache holds nothing that does
// not verify, that the operation lock is free, and that a run after the fault is cleared
// completes. Each test prints its cells as table lines.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "e2e/test_user.h"
#include "e2e/vimoctl_process.h"
#include "platform/piped_child.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tools/api-server/api_server.h"

namespace vimo::e2e {
namespace {

namespace fs = std::filesystem;
using vimo::test::TempDir;

std::string Sha256Of(const std::string& path) {
  return Sha256Hex(vimo::test::ReadFile(path));
}

// One user of the machine with directories of their own, the API servers they reach, and what
// a cell leaves behind (a held lock, a mount, a running launcher).
class Trial {
 public:
  // Routed: three HTTPS servers named as the API's three origins, the manifest on the first.
  explicit Trial(bool routed) : routed_(routed) {}
  ~Trial() {
    // A completed update starts the new launcher, which runs until maintenance stops it: the
    // uninstall does, so that no launcher outlives its folder.
    if (updated_) {
      setFaults({});
      VimoctlRun r = run({"--operation", "uninstall", "--keep-data", "false"});
      EXPECT_EQ(r.field("phase"), "completed") << r;
    }
    launcher_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  // Offers `variant` of the sample package as `version`: the highest version held is offered.
  void serve(const std::string& variant, const std::string& version = "") {
    release_ = user_.offer(variant, version).string();
    if (servers_.empty()) start();
  }

  // (Re)starts the servers; `origin` sends the manifest's package addresses elsewhere.
  void start(const std::string& origin = "") {
    servers_.clear();
    for (int i = 0; i < (routed_ ? 3 : 1); ++i) {
      api_server::ApiServerOptions o;
      o.port = 0;
      o.quiet = true;
      o.packagesDir = user_.packages().string();
      if (i == 0) o.origin = origin;
      if (routed_) {
        o.tlsCert = ca_->certFile();
        o.tlsKey = ca_->keyFile();
      }
      auto& s = servers_.emplace_back(std::make_unique<api_server::ApiServer>(o));
      ASSERT_FALSE(s->start());
    }
  }

  // The same rules on the first `count` servers (all when negative), none on the others.
  void setFaults(const std::vector<std::string>& rules, int count = -1) {
    std::vector<api_server::Fault> faults;
    for (const auto& r : rules) {
      auto f = api_server::ParseFault(r);
      ASSERT_TRUE(f) << f.error().message();
      faults.push_back(*f);
    }
    for (size_t i = 0; i < servers_.size(); ++i)
      servers_[i]->setFaults(count < 0 || static_cast<int>(i) < count ? faults : std::vector<api_server::Fault>{});
  }

  VimoctlRun run(std::vector<std::string> extra) {
    std::vector<std::string> args{"run", "--config-url", servers_.front()->listenUrl() + "/config"};
    if (routed_) {
      args.insert(args.end(), {"--ca-file", ca_->caFile(), "--origins",
                               servers_[0]->listenUrl() + "," + servers_[1]->listenUrl() + "," +
                                   servers_[2]->listenUrl()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    VimoctlRun r = RunVimoctl(user_.environment(), args);
    updated_ = updated_ || (r.field("mode") == "update" && r.field("phase") == "completed");
    return r;
  }

  std::string detectedVersion() {
    VimoctlProcess p(user_.environment(), {"detect"});
    auto j = Json::parse(p.readLine().value_or(""), nullptr, false);
    p.finish();
    return j.is_object() ? j["version"].get<std::string>() : "";
  }

  // Complete files in the package cache whose digest does not begin with the 16 digits their
  // name gives (each release's package is named after its digest). A partial file is not a
  // package yet: the next fetch resumes or discards it.
  std::vector<std::string> unverifiedPackages() const {
    std::vector<std::string> bad;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache() + "/packages", ec)) {
      std::string name = e.path().filename().string();
      if (e.path().extension() == ".part") continue;
      auto dash = name.find('-');
      std::string named = dash == std::string::npos ? "" : name.substr(dash + 1, 16);
      if (named.size() != 16 || !Sha256Of(e.path().string()).starts_with(named)) bad.push_back(name);
    }
    return bad;
  }

  // Whether another process could take the operation lock now.
  bool lockFree() const {
    fs::create_directories(cache());
    int fd = ::open((cache() + "/operation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  // Takes the operation lock through a descriptor of this process, as another installer would.
  void holdLock() {
    fs::create_directories(cache());
    lockFd_ = ::open((cache() + "/operation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd_, 0);
    ASSERT_EQ(::flock(lockFd_, LOCK_EX | LOCK_NB), 0);
  }
  void releaseLock() {
    ::close(lockFd_);
    lockFd_ = -1;
  }

  // A small file system at LOCALAPPDATA, or at the folder `below` it; the errno when mounting
  // is refused.
  int mountSmall(const char* size, const std::string& below = "") {
    std::string options = std::string("size=") + size + ",mode=0700";
    std::string at = local_ + below;
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return errno;
    mounted_ = at;
    return 0;
  }
  void unmount() {
    if (!mounted_.empty() && ::umount2(mounted_.c_str(), MNT_DETACH) == 0) mounted_.clear();
  }

  // Starts the installed launcher as the user would; it runs until maintenance stops it.
  void startLauncher() {
    launcher_ = std::make_unique<vimo::test::PipedChild>(directory() + "/Vimo Launcher.exe", std::vector<std::string>{});
    ASSERT_EQ(launcher_->readLine(), "running");
  }
  bool launcherRunning() const { return launcher_ && launcher_->running(); }

  std::string cache() const { return local_ + "/VimoInstaller"; }
  std::string directory() const { return local_ + "/Programs/Vimo Launcher"; }
  const std::string& local() const { return local_; }
  fs::path packages() const { return user_.packages(); }

 private:
  bool routed_;
  TestUser user_;
  std::string local_ = user_.localAppData().string();
  std::string release_;
  std::unique_ptr<vimo::test::TestCA> ca_ = routed_ ? std::make_unique<vimo::test::TestCA>() : nullptr;
  std::vector<std::unique_ptr<api_server::ApiServer>> servers_;
  int lockFd_ = -1;
  std::string mounted_;  // where a small file system is mounted
  bool updated_ = false;
  std::unique_ptr<vimo::test::PipedChild> launcher_;
};

struct Want {
  std::string phase, outcome;
  // One "*" stands for text of the failing layer's own (a client error names the address).
  std::string message;

  bool matches(const std::string& error) const {
    auto star = message.find('*');
    if (star == std::string::npos) return error == message;
    return error.size() >= message.size() - 1 && error.starts_with(message.substr(0, star)) &&
           error.ends_with(message.substr(star + 1));
  }
};

struct Cell {
  std::string fault;                         // what goes wrong
  std::string step;                          // where: manifest, probe, package, or the machine
  std::vector<std::string> rules;            // server faults, "PATH-PREFIX:KIND[=VALUE]"
  Want want;
  int servers = -1;                          // routed: the rules go to this many origins
  std::vector<std::string> args = {"--operation", "install"};
  std::function<void(Trial&)> before = {};   // brings the fault about besides the rules
  std::function<void(Trial&)> clear = {};    // takes it away again besides the rules
  std::vector<std::string> againArgs = {"--operation", "install"};
  bool routed = false;
  std::function<void(const VimoctlRun&)> check = {};  // what else the faulty run must show
};

std::string Describe(const Want& w) {
  return w.phase + " / " + (w.outcome.empty() ? "-" : w.outcome) + " / \"" + w.message + "\"";
}

// Runs the cells, each as a new user, and prints the table.
void RunMatrix(const std::vector<Cell>& cells) {
  std::vector<std::string> lines;
  for (const auto& c : cells) {
    SCOPED_TRACE(c.fault + " at " + c.step);
    Trial t(c.routed);
    t.serve("1.0.0");
    if (c.before) c.before(t);
    t.setFaults(c.rules, c.servers);

    VimoctlRun r = t.run(c.args);
    bool ok = !r.states.empty();
    ok = ok && r.field("phase") == c.want.phase && r.field("outcome") == c.want.outcome;
    std::string error = r.field("error");
    ok = ok && c.want.matches(error);
    EXPECT_TRUE(ok) << "want " << Describe(c.want) << "\n" << r;
    if (c.check) c.check(r);
    auto bad = t.unverifiedPackages();
    bool clean = bad.empty();
    EXPECT_TRUE(clean) << bad.front();

    t.setFaults({});
    if (c.clear) c.clear(t);
    bool lockFree = t.lockFree();  // once a lock the cell took itself is given back
    EXPECT_TRUE(lockFree);
    VimoctlRun again = t.run(c.againArgs);
    bool recovered = !again.states.empty() && again.field("phase") == "completed";
    EXPECT_TRUE(recovered) << again;
    bad = t.unverifiedPackages();
    EXPECT_TRUE(bad.empty()) << bad.front();
    clean = clean && bad.empty();

    std::string got = r.field("phase") + " / " + (r.field("outcome").empty() ? "-" : r.field("outcome")) + " / \"" +
                      error + "\"";
    lines.push_back("| " + c.fault + " | " + c.step + " | " + Describe(c.want) + " | " + (ok ? "as expected: " : "DIFFERENT: ") + got +
                    " | cache " + (clean ? "clean" : "DIRTY") + ", lock " + (lockFree ? "free" : "HELD") +
                    ", rerun " + (recovered ? "completed" : "FAILED") + " |");
  }
  std::printf("| fault | step | expected phase / outcome / message | result | afterwards |\n|---|---|---|---|---|\n");
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
}

// The sample packages are 403968 bytes; a third of that leaves two tries short of the end.
constexpr const char* kThird = "134656";

TEST(FaultMatrix, ManifestFaultsEndTheRefresh) {
  RunMatrix({
      {"status 503", "manifest", {"/config:status=503"}, {"error", "", "update service: HTTP 503"}},
      {"status 404", "manifest", {"/config:status=404"}, {"error", "", "update service: HTTP 404"}},
      {"drop after 10 bytes", "manifest", {"/config:drop-after=10"}, {"error", "", "unexpected EOF"}},
      // The whole manifest arrives before the missing bytes, and nothing after its first value is read.
      {"wrong length +50", "manifest", {"/config:wrong-length=50"}, {"completed", "", ""}},
      {"wrong length -20", "manifest", {"/config:wrong-length=-20"}, {"error", "", "unexpected EOF"}},
      // The manifest's own deadline (setup::kManifestDeadline) ends it; the command line cannot shorten it.
      {"stall after 10 bytes", "manifest", {"/config:stall-after=10"}, {"error", "", "context deadline exceeded"}},
      {"rate 200 B/s", "manifest", {"/config:rate=200"}, {"completed", "", ""}},
  });
}

TEST(FaultMatrix, HealthProbeFaultsOnTheApiOrigins) {
  auto routed = [](Cell c) {
    c.routed = true;
    return c;
  };
  RunMatrix({
      routed({"health false on every origin", "probe", {"/healthz:health-false"},
              {"error", "", "update service unavailable: *: 没有可用的 API 线路"}}),
      routed({"status 503 on every origin", "probe", {"/healthz:status=503"},
              {"error", "", "update service unavailable: *: 没有可用的 API 线路"}}),
      routed({"drop at once on every origin", "probe", {"/healthz:drop-after=0"},
              {"error", "", "update service unavailable: *: 没有可用的 API 线路"}}),
      // The choice of origin ends at the router's choice deadline (routing::Timings).
      routed({"stall on every origin", "probe", {"/healthz:stall-after=0"},
              {"error", "", "update service unavailable: *: context deadline exceeded"}}),
      routed({"health false on the first origin", "probe", {"/healthz:health-false"}, {"completed", "", ""}, 1}),
      routed({"status 503 for the manifest on the first origin", "manifest", {"/config:status=503"},
              {"completed", "", ""}, 1}),
      routed({"status 503 for the package on the first origin", "package", {"/packages/:status=503"},
              {"completed", "", ""}, 1}),
  });
}

TEST(FaultMatrix, PackageFaultsFailTheDownload) {
  RunMatrix({
      {"status 503", "package", {"/packages/:status=503"}, {"error", "download_failed", "download failed: HTTP 503"}},
      {"status 404", "package", {"/packages/:status=404"}, {"error", "download_failed", "download failed: HTTP 404"}},
      {"drop after a third", "package", {std::string("/packages/:drop-after=") + kThird},
       {"error", "download_failed", "download failed: unexpected EOF"}},
      {"wrong length +100", "package", {"/packages/:wrong-length=100"},
       {"error", "download_failed", "download failed: unexpected download length"}},
      // Both tries are refused for their length: the second one on a new connection, as the
      // first left bytes beyond its declared end behind.
      {"wrong length -100", "package", {"/packages/:wrong-length=-100"},
       {"error", "download_failed", "download failed: unexpected download length"}},
      // The transfer gives up after 30 s without a byte, twice over; the stall cancels it.
      {"stall after a third", "package", {std::string("/packages/:stall-after=") + kThird},
       {"cancelled", "download_failed", ""}},
      {"rate 1 MB/s", "package", {"/packages/:rate=1000000"}, {"completed", "", ""}},
      // A partial file of other bytes is resumed, the server sends everything: rewritten from 0.
      {"ignore range over a wrong partial file", "package", {"/packages/:ignore-range"}, {"completed", "", ""}, -1,
       {"--operation", "install"},
       [](Trial& t) {
         std::string sha = Sha256Of(SamplePackage("1.0.0"));
         fs::create_directories(t.cache() + "/packages");
         vimo::test::WriteFile(t.cache() + "/packages/1.0.0-" + sha.substr(0, 16) + ".msi.part",
                               std::string(1000, 'x'));
       },
       {}, {"--operation", "install"}, false,
       // One transfer from the first byte, and one check that passes.
       [](const VimoctlRun& r) {
         int verifying = 0;
         const Json* first = nullptr;
         for (const auto& s : r.states) {
           if (s["phase"] == "verifying") ++verifying;
           if (s["phase"] == "downloading" && !first) first = &s;
         }
         EXPECT_EQ(verifying, 1) << r;
         ASSERT_TRUE(first) << r;
         EXPECT_EQ((*first)["received"], 0) << r;
       }},
  });
}

TEST(FaultMatrix, FaultsOfTheMachineAndThePackage) {
  std::vector<std::unique_ptr<api_server::ApiServer>> tampered;  // outlives every cell's runs
  TempDir tamperedDir;
  RunMatrix({
      // Another server of the same file name and size serves other bytes.
      {"corrupt package of the right size", "package", {}, {"error", "download_failed", "download failed: download checksum mismatch"},
       -1, {"--operation", "install"},
       [&](Trial& t) {
         std::string bytes = vimo::test::ReadFile(SamplePackage("1.0.0"));
         bytes[bytes.size() / 2] ^= 0x5a;
         vimo::test::WriteFile((tamperedDir.path() / "vimo-launcher-1.0.0.msi").string(), bytes);
         api_server::ApiServerOptions o;
         o.port = 0;
         o.quiet = true;
         o.packagesDir = tamperedDir.path().string();
         auto& s = tampered.emplace_back(std::make_unique<api_server::ApiServer>(o));
         ASSERT_FALSE(s->start());
         t.start(s->listenUrl());
       },
       [](Trial& t) { t.start(); }},
      {"package installs but fails the health check", "package", {},
       {"error", "verification_failed", "installed version could not be verified"}, -1, {"--operation", "install"},
       [](Trial& t) { t.serve("1.1.0-broken", "1.1.0"); },
       [](Trial& t) {
         t.serve("1.1.0");
         t.start();  // a new server, so that nothing remembers the broken file's digest
       }},
      {"operation lock held", "machine", {}, {"error", "", "another installer is running"}, -1,
       {"--operation", "install"}, [](Trial& t) { t.holdLock(); }, [](Trial& t) { t.releaseLock(); }},
      {"running launcher, stop refused", "machine", {}, {"cancelled", "", ""}, -1,
       {"--operation", "update", "--confirm", "no"},
       [](Trial& t) {
         auto first = t.run({"--operation", "install"});
         ASSERT_EQ(first.field("phase"), "completed") << first;
         t.serve("1.1.0");
         t.startLauncher();
       },
       [](Trial& t) { EXPECT_TRUE(t.launcherRunning()); }, {"--operation", "update", "--confirm", "yes"}},
  });
}

// vimoctl cancels when a phase is first published: before Windows Installer the operation ends
// cancelled (keeping the download's outcome), from then on the cancel is refused.
TEST(FaultMatrix, CancelAtEachPhaseOnTheHost) {
  auto install = [](const char* phase, Want want) {
    return Cell{std::string("cancel at ") + phase, "install", {}, want, -1,
                {"--operation", "install", "--cancel-at", phase}};
  };
  auto uninstall = [](const char* phase, Want want) {
    return Cell{std::string("cancel at ") + phase, "uninstall", {}, want, -1,
                {"--operation", "uninstall", "--cancel-at", phase},
                [](Trial& t) {
                  auto first = t.run({"--operation", "install"});
                  ASSERT_EQ(first.field("phase"), "completed") << first;
                },
                {}, {"--operation", "uninstall"}};
  };
  RunMatrix({
      install("probing", {"cancelled", "download_failed", ""}),
      install("downloading", {"cancelled", "download_failed", ""}),
      install("verifying", {"cancelled", "download_failed", ""}),
      install("waiting", {"cancelled", "", ""}),
      install("installing", {"completed", "", ""}),
      install("checking", {"completed", "", ""}),
      uninstall("waiting", {"cancelled", "", ""}),
      uninstall("uninstalling", {"completed", "", ""}),
      uninstall("cleaning", {"completed", "", ""}),
  });
}

TEST(FaultMatrix, DiskTooSmall) {
  Trial probe(false);
  if (int e = probe.mountSmall("1m"); e != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(e) << "); the disk cell needs it";
  probe.unmount();
  // The cache, the installation directory and the Windows Installer stand-in's store are on
  // the small volume: 8 packages and 384 MiB.
  RunMatrix({
      {"disk too small (tmpfs of 32 MiB)", "machine", {}, {"error", "preflight_failed", "disk space: *; required 0.4 GB, available 0.0 GB"}, -1,
       {"--operation", "install"}, [](Trial& t) { ASSERT_EQ(t.mountSmall("32m"), 0); },
       [](Trial& t) { t.unmount(); }},
      // Only the store, where the stand-in unpacks the package and keeps its copy: 1 package and 64 MiB.
      {"Windows Installer's disk too small (tmpfs of 1 MiB)", "machine", {},
       {"error", "preflight_failed", "disk space: */WindowsInstaller; required 0.1 GB, available 0.0 GB"}, -1,
       {"--operation", "install"}, [](Trial& t) { ASSERT_EQ(t.mountSmall("1m", "/WindowsInstaller"), 0); },
       [](Trial& t) { t.unmount(); }},
  });
}

}  // namespace
}  // namespace vimo::e2e
