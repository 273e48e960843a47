// VimoSetup.exe in real processes under the scripted fake WebView2 runtime
// (fake_webview2_browser.cpp), against the harness's reference API server that serves the setup
// page (web/installer) and the sample packages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_variable_win.h"
#include "support/temp_dir.h"

namespace vimo::test {

// Only keeps a broken start from hanging the run; nothing is timed.
constexpr DWORD kVimoSetupHangGuardMs = 120000;

// The folder of the running test program (build/win-tests).
std::filesystem::path TestProgramFolder();
// The program as the build makes it.
std::filesystem::path VimoSetupProgram();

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

  // The page and the release service on the harness's server.
  std::vector<std::string> serverArguments() const;
  // The maintenance copy's own arguments: the window over the harness's server.
  std::vector<std::string> runtimeArguments() const;
  std::string localAppData() const { return work_.file(kLocalAppData); }

  std::string server_, pageFolder_;
  TempDir runtime_, work_;
  static constexpr char kLocalAppData[] = "Local AppData 张三";
  ScopedVariable localAppData_{L"LOCALAPPDATA", work_.file(kLocalAppData)};
  ScopedVariable runtimeFolder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_.utf8()};
};

}  // namespace vimo::test
