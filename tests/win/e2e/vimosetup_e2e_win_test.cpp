// The installer end to end on Windows, as the launcher and the user start it: VimoSetup.exe in
// real processes (vimosetup_process_win.h), the reference API server offering the sample
// launcher's packages, Windows Installer (msi.dll) installing them, and the fake runtime
// driving the page's bindings as the page's script would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/utf16_win.h"
#include "msi/build_files.h"
#include "msi/detect.h"
#include "msi/install.h"
#include "msi/layer_win.h"
#include "setup/versions.h"
#include "support/automation_pipe_client_win.h"
#include "support/test_env.h"
#include "vimosetup_process_win.h"

namespace vimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kLast = {"completed", "error", "cancelled"};

// A page call as the page's script makes it: {"call": NAME, "args": [...]}.
json Call(const std::string& name, json args = json::array()) { return {{"call", name}, {"args", std::move(args)}}; }
// The last published state once its phase is one of PHASES (at once, or at the next one).
json WaitState(json phases) { return {{"waitState", std::move(phases)}}; }

// The installed launcher started as the user starts it; it runs until the test ends it, and
// at the latest until the test body does.
struct Launcher : VimoSetupProcess {
  explicit Launcher(const fs::path& program) : VimoSetupProcess({}, "", "", program) {}
  ~Launcher() { end(); }
};

// The installed launcher, its packages on the server and the window's automation channel.
class VimoSetupE2eWinTest : public VimoSetupFixture {
 protected:
  void SetUp() override {
    VimoSetupFixture::SetUp();
    packages_ = PathFromUtf8(RequiredEnv("VIMO_TEST_SETUP_PACKAGES"));
    ASSERT_FALSE(packages_.empty());
    // The server offers the highest version in the folder: nothing until a test says. The
    // folder is the harness's, shared with other test programs: its packages are put aside and
    // come back after the test.
    fs::create_directories(aside_);
    for (const auto& e : fs::directory_iterator(packages_))
      if (e.path().extension() == L".msi") fs::rename(e.path(), aside_ / e.path().filename());
    ASSERT_EQ(detected(), std::nullopt) << "a launcher is installed before the test";
  }

  // Nothing the test started or installed outlives it: a maintenance copy ends by itself once
  // its start is handed over or its window closes; a launcher the installer opened is ended,
  // then the installation (whoever made it) removed.
  void TearDown() override {
    if (!HasFailure()) {
      for (auto& copy : ProcessesUnder(PathFromUtf8(localAppData()) / L"VimoInstaller" / L"runtime"))
        EXPECT_EQ(copy->exitCode(), 0) << "a maintenance copy outlived its test";
    }
    for (auto& p : ProcessesUnder(PathFromUtf8(localAppData()))) p->end();
    for (auto r = detect(); r && *r; r = detect())
      if (!msi::Uninstall(layer_, (*r)->ProductCode, (*r)->Directory, work_.file("leftover.log"), nullptr)) break;
    for (const auto& e : fs::directory_iterator(packages_))
      if (e.path().extension() == L".msi") fs::remove(e.path());
    if (fs::exists(aside_))
      for (const auto& e : fs::directory_iterator(aside_)) fs::rename(e.path(), packages_ / e.path().filename());
    VimoSetupFixture::TearDown();
  }

  // The server offers the sample package VARIANT ("1.0.0-held" as 1.0.0).
  void offer(const std::string& variant) {
    const std::string version = variant.substr(0, variant.find('-'));
    fs::copy_file(PathFromUtf8(msi::test::SamplePackage(variant)),
                  packages_ / PathFromUtf8("vimo-launcher-" + version + ".msi"), fs::copy_options::overwrite_existing);
  }
  // Installs VARIANT where the installer installs by default, as an earlier installer did.
  void install(const std::string& variant) {
    auto r = msi::installMSI(layer_, msi::test::SamplePackage(variant), installation(),
                             work_.file("baseline.log"), false, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(detected().value_or(msi::Installation{}).Version, variant);
  }
  Result<std::optional<msi::Installation>> detect() {
    return msi::Detect(layer_, installation(), setup::CompareVersions);
  }
  std::optional<msi::Installation> detected() {
    auto r = detect();
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }

  std::string installation() const { return localAppData() + "\\Programs\\Vimo Launcher"; }
  fs::path launcherProgram() const { return PathFromUtf8(installation()) / L"Vimo Launcher.exe"; }
  std::string pipe() const {
    return "\\\\.\\pipe\\vimo-setup-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // What the page does at once, and where the fake runtime keeps what it saw.
  void script(const json& commands) {
    script_.emplace(L"FAKE_WEBVIEW2_SCRIPT", commands.dump());
    log_.emplace(L"FAKE_WEBVIEW2_LOG", logFile());
    automation_.emplace(L"VIMO_SHELL_AUTOMATION", pipe());
  }
  std::string logFile() const { return work_.file("browser.json"); }
  // What the fake runtime logged, once the window has gone.
  json browserLog() const {
    json entries = json::parse(ReadFile(logFile()), nullptr, false);
    EXPECT_TRUE(entries.is_array()) << "no log from the fake runtime";
    return entries.is_array() ? entries : json::array();
  }
  // The "setup:state" arguments the page received, in the order they came.
  std::vector<json> states() const {
    std::vector<json> out;
    for (const auto& e : browserLog())
      if (e.contains("event") && e["event"].value("event", "") == "setup:state") out.push_back(e["event"]["argument"]);
    return out;
  }
  // The status the start page was served with; 0 when it was not asked for.
  int startPage() const {
    for (const auto& e : browserLog())
      if (e.value("resource", "") == "https://app.vimo.invalid/") return e.value("status", 0);
    return 0;
  }

  fs::path packages_;
  const fs::path aside_ = PathFromUtf8(work_.file("packages aside"));
  msi::WindowsLayer layer_;
  std::optional<ScopedVariable> script_, log_, automation_;
};

// The evaluated command's outcome.
json Eval(AutomationPipeClient& client, const json& command) {
  const json answer = client.ask({{"eval", command.dump()}});
  EXPECT_TRUE(answer.contains("result")) << command.dump() << ": " << answer.dump();
  return answer.value("result", json());
}

std::vector<std::string> Phases(const std::vector<json>& states) {
  std::vector<std::string> phases;
  for (const auto& s : states) phases.push_back(s.value("phase", ""));
  return phases;
}

// The states of one install or update from its first "probing" on. They arrive in the order
// they were published: the phases never step back, the bytes received and the Windows Installer
// percent never fall, every step of the pipeline shows, and the last state is the final one.
void ExpectOneOperationInOrder(const std::vector<json>& all, const std::string& finalPhase) {
  const std::map<std::string, int> rank = {{"probing", 1}, {"downloading", 2}, {"verifying", 3}, {"waiting", 4},
                                           {"installing", 5}, {"checking", 6}, {"completed", 7}};
  auto first = std::find_if(all.begin(), all.end(), [](const json& s) { return s["phase"] == "probing"; });
  ASSERT_NE(first, all.end()) << json(Phases(all)).dump();
  const std::vector<json> run(first, all.end());
  const std::string seen = json(Phases(run)).dump();
  int lastRank = 0;
  std::uint64_t received = 0;
  double percent = 0;
  std::map<std::string, int> count;
  for (const auto& s : run) {
    const std::string phase = s["phase"];
    ASSERT_TRUE(rank.contains(phase)) << phase << " in " << seen;
    EXPECT_GE(rank.at(phase), lastRank) << phase << " steps back in " << seen;
    lastRank = rank.at(phase);
    ++count[phase];
    if (phase == "downloading") {
      EXPECT_GE(s["received"].get<std::uint64_t>(), received) << s.dump();
      received = s["received"].get<std::uint64_t>();
    }
    if (phase == "installing" && s["progress"].is_object()) {
      EXPECT_GE(s["progress"]["percent"].get<double>(), percent) << s.dump();
      percent = s["progress"]["percent"].get<double>();
    }
  }
  for (const char* phase : {"probing", "downloading", "verifying", "waiting", "installing", "checking"})
    EXPECT_GT(count[phase], 0) << phase << " missing from " << seen;
  EXPECT_EQ(count[finalPhase], 1) << seen;
  EXPECT_EQ(run.back()["phase"], finalPhase) << seen;
  EXPECT_EQ(received, run.back()["total"].get<std::uint64_t>()) << run.back().dump();
}

// 1. The launcher asks for the update and is waited for: the first process leaves a maintenance
// copy and ends; the copy shows the page, starts the update once the page is ready, waits for the
// launcher to end, updates to 1.1.0, opens the new launcher and ends by itself.
TEST_F(VimoSetupE2eWinTest, UpdateAsTheLauncherAsksForItRunsOnceTheLauncherEndsAndEndsByItself) {
  install("1.0.0");
  offer("1.1.0");
  Launcher launcher(launcherProgram());
  ASSERT_TRUE(launcher.running());
  script(json::array({Call("State"), Call("Ready")}));

  // As the launcher starts it, with the harness's server in place of the makers'.
  std::vector<std::string> arguments = {"--mode=update", "--wait-pid=" + std::to_string(GetProcessId(launcher.handle()))};
  for (auto& a : serverArguments()) arguments.push_back(a);
  VimoSetupProcess first(arguments, work_.utf8());
  ASSERT_EQ(first.exitCode(), 0);
  auto copies = ProcessesUnder(PathFromUtf8(localAppData()) / L"VimoInstaller" / L"runtime");
  ASSERT_EQ(copies.size(), 1u) << "one maintenance copy runs";
  AutomationPipeClient client(pipe(), copies[0]->handle(), kVimoSetupHangGuardMs);
  ASSERT_TRUE(client.open()) << "the copy's window did not open";

  // The update has begun and waits for the launcher: nothing is installed yet.
  const json waiting = Eval(client, WaitState({"probing", "error", "completed"}));
  ASSERT_EQ(waiting.value("phase", ""), "probing") << waiting.dump();
  EXPECT_EQ(waiting.value("mode", ""), "update");
  EXPECT_EQ(waiting.value("autoUpdate", false), true);
  EXPECT_EQ(waiting["installed"].value("version", ""), "1.0.0");
  EXPECT_EQ(detected().value_or(msi::Installation{}).Version, "1.0.0");

  launcher.end();
  EXPECT_EQ(copies[0]->exitCode(), 0) << "the copy did not end by itself";

  // The copy served the page through its handler from the server.
  EXPECT_EQ(startPage(), 200);
  const auto got = states();
  ExpectOneOperationInOrder(got, "completed");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back()["installed"].value("version", ""), "1.1.0") << got.back().dump();
  EXPECT_EQ(got.back()["latest"], "1.1.0");
  const auto now = detected();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Version, "1.1.0");
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(now->Directory), PathFromUtf8(installation()))) << now->Directory;
  EXPECT_TRUE(fs::exists(launcherProgram()));
  EXPECT_TRUE(fs::exists(PathFromUtf8(installation()) / L"resources" / L"VimoSetup.exe"));
  // The new launcher was opened.
  auto opened = ProcessesUnder(PathFromUtf8(installation()));
  EXPECT_EQ(opened.size(), 1u);
  for (auto& p : opened) p->end();
}

// 2. An install started from the page: while Windows Installer runs (held by the package's test
// action), the window's close is refused with the dialog and the page's Cancel is refused; let
// go, the install completes and the page has every state in order.
TEST_F(VimoSetupE2eWinTest, InstallFromThePageCannotBeClosedDuringWindowsInstallerAndCompletesInOrder) {
  offer("1.0.0-held");
  const std::string base = "Local\\vimo-setup-e2e-hold-" + std::to_string(GetCurrentProcessId());
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, Utf8ToWide(base + "-held").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, Utf8ToWide(base + "-release").c_str());
  ASSERT_TRUE(held && release);
  struct LetGo {
    HANDLE held, release;
    ~LetGo() {  // on every way out, so no session stays held
      SetEvent(release);
      CloseHandle(release);
      CloseHandle(held);
    }
  } letGo{held, release};
  ScopedVariable holder{L"VIMO_TEST_MSI_HOLD",
                        PathToUtf8(TestProgramFolder().parent_path() / L"win-test-helpers" / L"msi_hold.exe")};
  ScopedVariable holdEvent{L"VIMO_TEST_MSI_HOLD_EVENT", base};
  script(json::array({Call("State"), Call("Ready"), WaitState({"ready", "error"}), Call("Start", {"install", true})}));

  VimoSetupProcess setup(runtimeArguments(), work_.utf8());
  AutomationPipeClient client(pipe(), setup.handle(), kVimoSetupHangGuardMs);
  ASSERT_TRUE(client.open());
  const HANDLE either[] = {held, setup.handle()};
  if (WaitForMultipleObjects(2, either, FALSE, kVimoSetupHangGuardMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "Windows Installer did not reach the held action: " << Eval(client, Call("State")).dump();
    SetEvent(release);  // a session that was on its way is let go before the window closes
    EXPECT_EQ(client.ask({{"close", true}}), json({{"result", true}}));
    return;
  }

  EXPECT_EQ(client.ask({{"close", true}}), json({{"result", true}}));
  ASSERT_EQ(client.ask({{"wait", "dialog"}}), json({{"result", true}}));
  const json refusal = {{"title", "Vimo"}, {"message", "安装操作进行中 · Installation in progress"},
                        {"buttons", {"OK"}}, {"defaultButton", "OK"}};
  EXPECT_EQ(client.ask({{"dialogs", true}}), json({{"result", json::array({refusal})}}));
  EXPECT_EQ(client.ask({{"answer", "OK"}}), json({{"result", true}}));
  EXPECT_TRUE(setup.running());
  const json cancel = Eval(client, Call("Cancel"));
  EXPECT_EQ(cancel.value("error", ""), "Windows Installer is running") << cancel.dump();
  EXPECT_EQ(Eval(client, Call("State")).value("result", json()).value("phase", ""), "installing");

  SetEvent(release);
  const json done = Eval(client, WaitState(kLast));
  EXPECT_EQ(done.value("phase", ""), "completed") << done.dump();
  EXPECT_EQ(done["installed"].value("version", ""), "1.0.0");
  EXPECT_EQ(done["progress"].value("percent", 0.0), 100.0);
  // The page's State answers what the last event said.
  EXPECT_EQ(Eval(client, Call("State")).value("result", json()), done);
  EXPECT_EQ(client.ask({{"close", true}}), json({{"result", true}}));
  EXPECT_EQ(setup.exitCode(), 0);

  ExpectOneOperationInOrder(states(), "completed");
  EXPECT_EQ(detected().value_or(msi::Installation{}).Version, "1.0.0");
  EXPECT_TRUE(fs::exists(launcherProgram()));
}

// 3. A repair finds the launcher running: the stop confirmation names it, "取消 / Cancel" ends
// the repair "cancelled" and leaves the launcher running. 5. A later start with
// --mode=uninstall is handed to the running window, and the uninstall it selects completes.
TEST_F(VimoSetupE2eWinTest, StopConfirmationCancelThenAnUninstallHandedOverFromASecondStart) {
  install("1.0.0");
  offer("1.0.0");
  Launcher launcher(launcherProgram());
  script(json::array({Call("State"), Call("Ready"), WaitState({"ready", "error"}), Call("Start", {"repair", true})}));
  VimoSetupProcess setup(runtimeArguments(), work_.utf8());
  AutomationPipeClient client(pipe(), setup.handle(), kVimoSetupHangGuardMs);
  ASSERT_TRUE(client.open());

  ASSERT_EQ(client.ask({{"wait", "dialog"}}), json({{"result", true}})) << Eval(client, Call("State")).dump();
  const json confirmation = {
      {"title", "Vimo"},
      {"message", "以下程序正在运行，是否停止并继续？\nStop these programs and continue?\n\nVimo Launcher.exe"},
      {"buttons", {"取消 / Cancel", "停止并继续 / Stop and continue"}},
      {"defaultButton", "取消 / Cancel"}};
  EXPECT_EQ(client.ask({{"dialogs", true}}), json({{"result", json::array({confirmation})}}));
  EXPECT_EQ(client.ask({{"answer", "取消 / Cancel"}}), json({{"result", true}}));
  const json cancelled = Eval(client, WaitState(kLast));
  EXPECT_EQ(cancelled.value("phase", ""), "cancelled") << cancelled.dump();
  EXPECT_EQ(cancelled.value("error", "?"), "");
  EXPECT_TRUE(launcher.running());
  EXPECT_EQ(detected().value_or(msi::Installation{}).Version, "1.0.0");
  launcher.end();

  // As the user starts it: the first process and its copy both end once the window has it.
  {
    VimoSetupProcess second({"--mode=uninstall"}, work_.utf8());
    EXPECT_EQ(second.exitCode(), 0);
  }
  const json selected = Eval(client, WaitState({"ready", "error"}));
  EXPECT_EQ(selected.value("phase", ""), "ready") << selected.dump();
  EXPECT_EQ(selected.value("mode", ""), "uninstall");
  const json starts = client.ask({{"starts", true}});
  ASSERT_EQ(starts.value("result", json::array()).size(), 1u) << starts.dump();
  EXPECT_EQ(starts["result"][0]["arguments"], json({"--runtime", "--mode=uninstall"}));

  const json started = Eval(client, Call("Start", {"uninstall", true}));
  EXPECT_FALSE(started.contains("error")) << started.dump();
  const json done = Eval(client, WaitState(kLast));
  EXPECT_EQ(done.value("phase", ""), "completed") << done.dump();
  EXPECT_TRUE(done["installed"].is_null()) << done.dump();
  EXPECT_EQ(client.ask({{"close", true}}), json({{"result", true}}));
  EXPECT_EQ(setup.exitCode(), 0);

  EXPECT_EQ(detected(), std::nullopt);
  EXPECT_FALSE(fs::exists(launcherProgram()));
}

}  // namespace
}  // namespace vimo::test
