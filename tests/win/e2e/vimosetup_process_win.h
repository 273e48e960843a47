// VimoSetup.exe in real processes under the scripted fake WebView2 runtime
// (fake_webview2_browser.cpp), against the harness's reference API server that serves the setup
// page (web/installer) and the sample packages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_runtime_rules.h"
#include "support/scoped_variable_win.h"
#include "support/temp_dir.h"

namespace vimo::test {

// Only keeps a broken start from hanging the run; nothing is timed.
constexpr DWORD kVimoSetupHangGuardMs = 120000;

// The folder of the running test program (build/win-tests).
std::filesystem::path TestProgramFolder();
// The program as the build makes it.
std::filesystem::path VimoSetupProgram();
// The same program carrying the stand-in bootstrapper (fake_webview2_bootstrapper.cpp) as the
// release carries Microsoft's.
std::filesystem::path VimoSetupProgramWithStandIn();

// The fake runtime's script (FAKE_WEBVIEW2_SCRIPT) that asks App.State, fetches the page's
// script through the program's handler and quits.
std::string StateAndPageScript();

// A message box the process shows (the start-up error's MessageBoxW).
struct ShownMessageBox {
  HWND window = nullptr;  // null: none was shown
  std::string title;
  std::string text;
};

// A VimoSetup.exe process (or PROGRAM's) started with ARGUMENTS in DIRECTORY (this process's own
// when empty); its output goes to the file OUTPUT when one is named. A process still running when
// the object goes is a test failure, and is ended.
class VimoSetupProcess {
 public:
  VimoSetupProcess(const std::vector<std::string>& arguments, const std::string& directory,
                   const std::string& output = {}, const std::filesystem::path& program = VimoSetupProgram());
  // A running process found by the test (PROCESS: a handle it now owns).
  explicit VimoSetupProcess(HANDLE process) : process_(process) {}
  ~VimoSetupProcess();
  VimoSetupProcess(const VimoSetupProcess&) = delete;
  VimoSetupProcess& operator=(const VimoSetupProcess&) = delete;

  HANDLE handle() const { return process_; }
  // The exit code; -1 when the process did not end within the hang guard.
  long exitCode();
  // Waits until the process shows a message box: a dialog with an OK button and no progress
  // bar (the runtime's "installing" dialog has one). None when the process ends first.
  ShownMessageBox waitForMessageBox();
  // Presses the box's OK button.
  static void pressOk(const ShownMessageBox& box);
  bool running() const;
  // Ends a process the test runs on purpose (a launcher), and waits for it.
  void end();

 private:
  HANDLE process_ = nullptr;
};

// The processes whose program lies inside FOLDER (a maintenance copy, an opened launcher).
std::vector<std::unique_ptr<VimoSetupProcess>> ProcessesUnder(const std::filesystem::path& folder);

// The window's surroundings: the fake runtime as a fixed-version runtime folder, and per-user
// folders (cache, web-view data, maintenance copies) of the test's own.
class VimoSetupFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // The fake runtime saw no rule broken.
  void TearDown() override { rules_.expectKept(); }

  // The page and the release service on the harness's server.
  std::vector<std::string> serverArguments() const;
  // The maintenance copy's own arguments: the window over the harness's server.
  std::vector<std::string> runtimeArguments() const;
  std::string localAppData() const { return work_.file(kLocalAppData); }
  // The SHA-256 (hex) of the start page as the program serves it: the server's document with
  // the page's folder as its base.
  std::string startPageDigest() const;

  std::string server_, pageFolder_;
  TempDir runtime_, work_;
  static constexpr char kLocalAppData[] = "Local AppData 张三";
  ScopedVariable localAppData_{L"LOCALAPPDATA", work_.file(kLocalAppData)};
  ScopedVariable runtimeFolder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_.utf8()};
  FakeRuntimeRules rules_;
};

// The same with no WebView2 runtime at the start: no fixed-version folder, and no registration
// for the user (removed again at the end), so the program offers to install one. The stand-in
// bootstrapper logs its command lines and, when told to, installs the fake runtime under the
// test's LOCALAPPDATA.
class VimoSetupWithoutRuntimeFixture : public VimoSetupFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The stand-in installs the fake runtime when run with "/silent /install" (if `installs`),
  // then exits with `exitCode` (hex; empty: 0).
  void standIn(bool installs, const std::string& exitCode);
  // The command lines the stand-in ran with.
  std::vector<std::string> standInRuns() const;
  // The installer's cache folder, where the bootstrapper is unpacked.
  std::string cacheFolder() const;

  const std::string standInLog_ = work_.file("stand-in.log");
  ScopedVariable noRuntimeFolder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt};
  ScopedVariable standInLogFile_{L"FAKE_WEBVIEW2_BOOTSTRAPPER_LOG", standInLog_};
  std::optional<ScopedVariable> standInInstall_, standInExit_;
};

}  // namespace vimo::test
