// The installer's real window for end-to-end tests: a test user of its own, the reference API
// server with the sample packages and the setup page, VimoSetup started as the launcher or
// the user would, and the page driven through its own controls over the shell's automation
// channel, with a screenshot kept for every phase waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/test_user.h"
#include "support/child_process.h"
#include "support/shell_automation_client.h"
#include "tools/api-server/api_server.h"

namespace vimo::e2e {

class SetupWindow {
 public:
  // Screenshots go to `screenshotDir`, emptied first.
  explicit SetupWindow(std::filesystem::path screenshotDir);
  // Ends every process still running from the user's folders (installer, launcher).
  ~SetupWindow();

  // --- the API server ---
  // Offers the sample package `variant` as version `version` (default: the variant's own).
  void serve(const std::string& variant, const std::string& version = "");
  // Starts the server on `port` (0: a free one) over the packages and the setup page.
  Error startServer(int port = 0, std::vector<api_server::Fault> faults = {});
  void stopServer();
  api_server::ApiServer& server() { return *server_; }
  // "--ui-url=..." and "--config-url=..." on the server's origin.
  std::vector<std::string> serverArguments() const;

  // --- the installer ---
  // Starts VimoSetup with `arguments` as this user.
  std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& arguments);
  // Connects to the window and waits for the page to have called Ready.
  Error connect();
  // The maintenance copies running from this user's cache.
  std::vector<pid_t> runtimeProcesses() const;
  // Waits for `pid` to end; false when it outlives `wait`.
  static bool waitExit(pid_t pid, std::chrono::milliseconds wait);
  // Installs what the server offers headlessly with vimoctl, as a baseline for the test.
  Error installWithVimoctl();
  // The installed version as vimoctl detects it; empty when nothing is installed.
  std::string detectedVersion() const;

  // --- the page ---
  Result<nlohmann::json> eval(const std::string& body);
  // Clicks the page's control with this id; fails when it is hidden or disabled.
  Error click(const std::string& id);
  // Clicks a control that ends the program: the shell closing the channel before it answers
  // counts as done. Callers check the end itself.
  Error clickToEnd(const std::string& id);
  // Waits for a state with one of `phases` and keeps a screenshot of it; returns the state.
  Result<nlohmann::json> waitPhase(const std::vector<std::string>& phases, std::chrono::seconds wait = std::chrono::seconds(60));
  // The phases of every state the page received since `connect`.
  std::vector<std::string> phasesSeen();
  // Keeps a screenshot named after `label` and checks it is not blank.
  Error screenshot(const std::string& label);
  test::ShellAutomationClient& automation() { return *automation_; }

  const std::filesystem::path& home() const { return user_.home(); }
  std::filesystem::path localAppData() const { return user_.localAppData(); }
  std::filesystem::path installation() const { return user_.installation(); }
  std::map<std::string, std::string> environment() const;

 private:
  TestUser user_;
  std::filesystem::path screenshots_;
  std::unique_ptr<api_server::ApiServer> server_;
  std::vector<api_server::Fault> faults_;
  std::unique_ptr<test::ShellAutomationClient> automation_;
  int shots_ = 0;
};

// Whether the PNG has at least two colours.
Result<bool> NonBlank(const std::string& png);


}  // namespace vimo::e2e
