// The whole installer on this machine: vimoctl run as a real process over the host platform,
// the reference API server serving the sample launcher's packages, and the Windows Installer
// stand-in installing them, each test as a user of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "e2e/test_user.h"
#include "e2e/vimoctl_process.h"
#include "platform/piped_child.h"
#include "support/temp_dir.h"
#include "tools/api-server/api_server.h"

namespace vimo::e2e {
namespace {

namespace fs = std::filesystem;
using vimo::test::TempDir;

class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // An update opens the new launcher, which runs until maintenance stops it: the uninstall does.
    if (server_ && detect() != "null") run({"--operation", "uninstall", "--keep-data", "false"});
  }

  // Makes `variant` of the sample package available as version `version` and starts the
  // server when it is not yet running; the server offers the highest version it holds.
  void serve(const std::string& variant, const std::string& version = "") {
    user_.offer(variant, version);
    if (!server_) start({});
  }

  void start(api_server::ApiServerOptions o) {
    o.port = 0;
    o.quiet = true;
    o.packagesDir = user_.packages().string();
    server_ = std::make_unique<api_server::ApiServer>(o);
    ASSERT_FALSE(server_->start());
  }

  std::map<std::string, std::string> env() const { return user_.environment(); }

  std::vector<std::string> runArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args{"run", "--config-url", server_->listenUrl() + "/config"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  VimoctlRun run(std::vector<std::string> extra) { return RunVimoctl(env(), runArgs(std::move(extra))); }

  // What vimoctl detect prints: the installation as JSON, or "null".
  std::string detect() {
    VimoctlProcess p(env(), {"detect"});
    std::string out = p.readLine().value_or("");
    EXPECT_EQ(p.finish(), 0);
    return out;
  }
  std::string detectedVersion() {
    auto j = Json::parse(detect(), nullptr, false);
    return j.is_object() ? j["version"].get<std::string>() : "";
  }

  void installFirst(const std::string& variant) {
    serve(variant);
    auto r = run({"--operation", "install"});
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(detectedVersion(), variant);
  }

  TestUser user_;
  std::string directory_ = user_.installation().string();
  std::string dataRoot_ = user_.dataRoot().string();
  std::unique_ptr<api_server::ApiServer> server_;
};

TEST_F(EndToEnd, InstallCompletesWithRisingProgressAndIsDetected) {
  serve("1.0.0");
  auto r = run({"--operation", "install"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.last()["phase"], "completed") << r;
  EXPECT_EQ(r.last()["installed"]["version"], "1.0.0");
  EXPECT_EQ(r.last()["installed"]["directory"], directory_);
  EXPECT_EQ(r.last()["healthy"], true);
  EXPECT_EQ(r.last()["progress"]["percent"], 100);
  for (const char* phase : {"probing", "downloading", "verifying", "waiting", "installing", "checking"})
    EXPECT_TRUE(r.saw(phase)) << phase << "\n" << r;

  // While Windows Installer runs, the percentage only rises and stays below 100.
  std::int64_t previous = 0;
  bool known = false;
  for (const auto& s : r.states) {
    if (s["phase"] != "installing" || s["progress"].is_null()) continue;
    std::int64_t percent = s["progress"]["percent"];
    EXPECT_GE(percent, previous);
    EXPECT_LE(percent, 99);
    previous = percent;
    known = known || s["progress"]["known"] == true;
  }
  EXPECT_TRUE(known) << r;

  EXPECT_EQ(Json::parse(detect()), Json({{"version", "1.0.0"}, {"directory", directory_}}));
}

TEST_F(EndToEnd, AutoModeUpdatesByItselfOncePageIsReady) {
  installFirst("1.0.0");
  serve("1.1.0");
  auto r = run({"--ready"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.last()["phase"], "completed") << r;
  EXPECT_EQ(r.last()["mode"], "update") << r;
  EXPECT_EQ(r.last()["installed"]["version"], "1.1.0");
  EXPECT_EQ(detectedVersion(), "1.1.0");
}

TEST_F(EndToEnd, UpdateModeWaitsForTheLauncherThatStartedIt) {
  installFirst("1.0.0");
  serve("1.1.0");
  // Stands in for the launcher that hands over to the installer; ends when its input closes.
  vimo::test::PipedChild launcher(vimo::test::HelperImage(), {"wait"});
  ASSERT_EQ(launcher.readLine(), "ready");

  VimoctlProcess p(env(), runArgs({"--mode", "update", "--ready", "--wait-pid", std::to_string(launcher.pid())}));
  // The operation has started and waits for the launcher before it downloads anything.
  for (auto s = p.nextState(); s && (*s)["phase"] != "probing"; s = p.nextState()) {
  }
  ASSERT_FALSE(p.states.empty());
  ASSERT_EQ(p.states.back()["phase"], "probing");
  EXPECT_TRUE(launcher.running());
  launcher.closeInput();
  launcher.wait();

  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(p.states.back()["phase"], "completed") << p.states.back().dump();
  EXPECT_EQ(p.states.back()["installed"]["version"], "1.1.0");
  EXPECT_EQ(detectedVersion(), "1.1.0");
}

TEST_F(EndToEnd, RepairRestoresADeletedFile) {
  installFirst("1.0.0");
  const fs::path emblem = fs::path(directory_) / "resources/emblem.ico";
  ASSERT_TRUE(fs::remove(emblem));
  auto r = run({"--operation", "repair"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.last()["phase"], "completed") << r;
  EXPECT_EQ(r.last()["healthy"], true);
  EXPECT_GT(fs::file_size(emblem), 0u);
}

TEST_F(EndToEnd, UninstallRemovesTheProductAndTheDataUnlessKept) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep data" : "remove data");
    installFirst("1.0.0");
    fs::create_directories(fs::path(dataRoot_) / "data");
    fs::create_directories(fs::path(dataRoot_) / "tools");
    vimo::test::WriteFile(dataRoot_ + "/data/profile.json", "{}");
    vimo::test::WriteFile(dataRoot_ + "/tools/tool.exe", "x");

    auto r = run({"--operation", "uninstall", "--keep-data", keep ? "true" : "false"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.last()["phase"], "completed") << r;
    EXPECT_TRUE(r.last()["installed"].is_null());
    EXPECT_TRUE(r.saw("cleaning")) << r;
    EXPECT_EQ(detect(), "null");
    EXPECT_FALSE(fs::exists(fs::path(directory_) / "Vimo Launcher.exe"));
    EXPECT_EQ(fs::exists(dataRoot_ + "/data/profile.json"), keep);
    EXPECT_FALSE(fs::exists(dataRoot_ + "/tools"));
  }
}

// The manifest comes from one server and the package from another whose file of the same
// name and size has other bytes, as a tampered mirror would serve it.
TEST_F(EndToEnd, PackageWithWrongDigestFailsTheDownload) {
  TempDir tamperedDir;
  std::string good = vimo::test::ReadFile(SamplePackage("1.0.0"));
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x5a;
  vimo::test::WriteFile((tamperedDir.path() / "vimo-launcher-1.0.0.msi").string(), bad);
  api_server::ApiServerOptions tamperedOptions;
  tamperedOptions.port = 0;
  tamperedOptions.quiet = true;
  tamperedOptions.packagesDir = tamperedDir.path().string();
  api_server::ApiServer tampered(tamperedOptions);
  ASSERT_FALSE(tampered.start());

  user_.offer("1.0.0");
  api_server::ApiServerOptions o;
  o.origin = tampered.listenUrl();
  start(o);

  auto r = run({"--operation", "install"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.last()["phase"], "error") << r;
  EXPECT_EQ(r.last()["outcome"], "download_failed") << r;
  EXPECT_FALSE(r.saw("installing")) << r;
  EXPECT_EQ(detect(), "null");
  server_.reset();  // nothing to uninstall
}

TEST_F(EndToEnd, BrokenPackageFailsVerification) {
  serve("1.1.0-broken", "1.1.0");
  auto r = run({"--operation", "install"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.last()["phase"], "error") << r;
  EXPECT_EQ(r.last()["outcome"], "verification_failed") << r;
  EXPECT_EQ(r.last()["healthy"], false);
  EXPECT_EQ(detectedVersion(), "1.1.0");
}

TEST_F(EndToEnd, HostPlatformNeedsLocalAppData) {
  serve("1.0.0");
  auto without = env();
  without.erase("LOCALAPPDATA");
  VimoctlProcess p(without, runArgs({"--operation", "install"}));
  EXPECT_EQ(p.finish(), 2);
  EXPECT_TRUE(p.states.empty());
  server_.reset();
}

}  // namespace
}  // namespace vimo::e2e
