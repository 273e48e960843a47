// VimoSetup.exe itself in real processes under the scripted fake WebView2 runtime
// (fake_webview2_browser.cpp), against the harness's reference API server that serves the
// setup page (web/installer) and the sample packages: the page reaches the fake through the
// program's page handler, the page's calls reach the App bindings, and later starts of the
// program are handed to the running one.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base_tag.h"
#include "app/windows_command_line.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf16_win.h"
#include "shell/webview2_runtime.h"
#include "support/automation_pipe_client_win.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Only keeps a broken start from hanging the run; nothing is timed.
constexpr DWORD kHangGuardMs = 120000;

fs::path ProgramFolder() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  return fs::path(self).parent_path();
}

fs::path VimoSetup() { return ProgramFolder().parent_path() / L"installer" / L"VimoSetup.exe"; }

std::string Digest(const std::string& bytes) {
  auto sha = Sha256::Create();
  sha->update(bytes.data(), bytes.size());
  return ToHex(sha->finish());
}

std::string CurrentDirectory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), dir.data()));
  return WideToUtf8(dir);
}

// A VimoSetup.exe process; its output goes to a file when one is named.
class Process {
 public:
  Process(const std::vector<std::string>& arguments, const std::string& directory, const std::string& output = {}) {
    std::string line = app::QuoteWindowsArgument(PathToUtf8(VimoSetup()));
    for (const auto& a : arguments) line += " " + app::QuoteWindowsArgument(a);
    std::wstring command = Utf8ToWide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      out = CreateFileW(Utf8ToWide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdOutput = si.hStdError = out;
    }
    PROCESS_INFORMATION pi{};
    const std::wstring dir = Utf8ToWide(directory);
    if (CreateProcessW(VimoSetup().wstring().c_str(), command.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                       CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    } else {
      ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  ~Process() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "VimoSetup.exe still runs at the end of the test";
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  HANDLE handle() const { return process_; }
  // The exit code; -1 when the process did not end within the hang guard.
  long exitCode() {
    DWORD code = 0;
    if (!process_ || WaitForSingleObject(process_, kHangGuardMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
      return -1;
    return long(code);
  }

 private:
  HANDLE process_ = nullptr;
};

// Sets a variable of this process, which the programs it starts inherit, until it goes.
class Variable {
 public:
  Variable(const wchar_t* name, const std::string& value) : name_(name) {
    std::wstring saved(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    if (!saved.empty()) {
      saved.resize(GetEnvironmentVariableW(name, saved.data(), DWORD(saved.size())));
      saved_ = saved;
    }
    SetEnvironmentVariableW(name, Utf8ToWide(value).c_str());
  }
  ~Variable() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

class VimoSetupWindowWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = RequiredEnv("VIMO_TEST_SETUP_URL");
    pageFolder_ = RequiredEnv("VIMO_TEST_SETUP_PAGE_DIR");
    ASSERT_FALSE(server_.empty() || pageFolder_.empty());
    ASSERT_TRUE(fs::exists(VimoSetup())) << PathToUtf8(VimoSetup());
    // The fake as a fixed-version runtime folder.
    const fs::path dll = PathFromUtf8(webview2::JoinWindowsPath(runtime_.utf8(), webview2::kClientDllInFolder));
    fs::create_directories(dll.parent_path());
    fs::copy_file(ProgramFolder().parent_path() / L"win-test-helpers" / L"fake_webview2_browser.dll", dll);
    fs::create_directories(PathFromUtf8(work_.file(kLocalAppData)));
  }

  // The maintenance copy's own arguments: the window over the harness's server.
  std::vector<std::string> runtimeArguments() const {
    return {"--runtime", "--ui-url=" + server_ + "/installer/", "--config-url=" + server_ + "/config"};
  }

  std::string server_, pageFolder_;
  TempDir runtime_, work_;
  // The programs' per-user folders (cache, web-view data, maintenance copies) are the test's own.
  static constexpr char kLocalAppData[] = "Local AppData 张三";
  Variable localAppData_{L"LOCALAPPDATA", work_.file(kLocalAppData)};
  Variable runtimeFolder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_.utf8()};
};

// The record's members in their order (the setup state's JSON form).
const std::vector<std::string> kStateKeys = {"phase",   "mode",     "locale", "autoUpdate", "installed", "latest",
                                             "received", "total",   "rate",   "route",      "error",     "log",
                                             "busy",     "reboot",  "keepData", "outcome",  "healthy",   "progress"};

std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(VimoSetupWindowWinTest, ServesTheSetupPageFromTheServerAndAnswersState) {
  const std::string log = work_.file("browser.json");
  Variable script{L"FAKE_WEBVIEW2_SCRIPT", json::array({{{"call", "State"}, {"args", json::array()}},
                                                        {{"fetch", "/installer/app.js"}},
                                                        {{"quit", true}}})
                                               .dump()};
  Variable logFile{L"FAKE_WEBVIEW2_LOG", log};
  Process first(runtimeArguments(), work_.utf8());
  ASSERT_EQ(first.exitCode(), 0);

  // The order of members matters here, so the log is read with it.
  const ordered_json entries = ordered_json::parse(ReadFile(log), nullptr, false);
  ASSERT_TRUE(entries.is_array()) << ReadFile(log);
  std::vector<ordered_json> resources;
  ordered_json state;
  for (const auto& e : entries) {
    if (e.contains("resource")) resources.push_back(e);
    // Message 1 is the page's DOM-ready, 2 its State call.
    if (e.contains("message") && e["message"].value("id", 0) == 2) state = e["message"];
  }

  // The start page: the server's document with the page's folder as its base.
  const std::string index = ReadFile(pageFolder_ + "\\index.html");
  ASSERT_EQ(resources.size(), 2u) << entries.dump();
  EXPECT_EQ(resources[0]["resource"], "https://app.vimo.invalid/");
  EXPECT_EQ(resources[0]["status"], 200);
  EXPECT_EQ(resources[0]["sha256"], Digest(app::InsertBaseTag(app::StripBaseTags(index), "/installer/")));
  // A resource beside it, byte for byte as the server sent it.
  const std::string appScript = ReadFile(pageFolder_ + "\\app.js");
  EXPECT_EQ(resources[1]["resource"], "https://app.vimo.invalid/installer/app.js");
  EXPECT_EQ(resources[1]["status"], 200);
  EXPECT_EQ(resources[1]["size"], appScript.size());
  EXPECT_EQ(resources[1]["sha256"], Digest(appScript));

  // App.State answered the record, its members in the record's order.
  ASSERT_TRUE(state.contains("result")) << entries.dump();
  const ordered_json& record = state["result"];
  EXPECT_EQ(Keys(record), kStateKeys) << record.dump();
  EXPECT_EQ(record.value("mode", ""), "auto");
  if (record["installed"].is_object()) {
    EXPECT_EQ(Keys(record["installed"]), (std::vector<std::string>{"version", "directory"}));
  }
  if (record["progress"].is_object()) {
    EXPECT_EQ(Keys(record["progress"]), (std::vector<std::string>{"percent", "known", "action"}));
  }
  // The states published while the page was there reached it in the same form. (How many did
  // depends on whether the first refresh ended before the page was loaded.)
  for (const auto& e : entries)
    if (e.contains("event") && e["event"].value("event", "") == "setup:state") {
      EXPECT_EQ(Keys(e["event"]["argument"]), kStateKeys);
    }
}

// A later start hands its arguments and working directory to the running window, as they were
// given; while the running one shows a dialog for it, a further start is acknowledged at once
// and handled after that dialog is answered.
TEST_F(VimoSetupWindowWinTest, LaterStartsAreHandedToTheRunningWindow) {
  const std::string pipe = "\\\\.\\pipe\\vimo-setup-window-test-" + std::to_string(GetCurrentProcessId());
  Variable automation{L"VIMO_SHELL_AUTOMATION", pipe};
  Process first(runtimeArguments(), work_.utf8());
  AutomationPipeClient client(pipe, first.handle(), kHangGuardMs);
  ASSERT_TRUE(client.open()) << "the window's automation channel did not open";
  ASSERT_EQ(client.ask({{"wait", "domReady"}}), json({{"result", true}}));

  // As the user starts it: through a maintenance copy, from another folder. The first argument
  // is no option, so the start's own command line stops there; the running window reads every
  // argument, and the mode it finds last is none it knows, which it shows in a dialog.
  const std::vector<std::string> second = {"with blank", "\"quoted\"", "", "trailing\\", "in\\\"side",
                                           "--wait-pid=12", "--mode=张三 \"x\""};
  const std::string elsewhere = work_.file("other folder 张三");
  fs::create_directories(PathFromUtf8(elsewhere));
  {
    Process start(second, elsewhere);
    EXPECT_EQ(start.exitCode(), 0);
  }
  ASSERT_EQ(client.ask({{"wait", "dialog"}}), json({{"result", true}}));
  const json refusal = {{"title", "Vimo"}, {"message", "invalid maintenance mode"}, {"buttons", {"OK"}},
                        {"defaultButton", "OK"}};
  EXPECT_EQ(client.ask({{"dialogs", true}}), json({{"result", json::array({refusal})}}));
  std::vector<std::string> handed = {"--runtime"};  // the copy's own, in front
  handed.insert(handed.end(), second.begin(), second.end());
  const json secondStart = {{"arguments", handed}, {"directory", PathToUtf8(PathFromUtf8(elsewhere))}};
  EXPECT_EQ(client.ask({{"starts", true}}), json({{"result", json::array({secondStart})}}));

  // A start while that dialog is open (as the copy is started) is answered at once and ends
  // without a word; its own handling waits for the dialog.
  const std::vector<std::string> third = {"--runtime", "第三 start", "--mode="};
  const std::string output = work_.file("third.txt");
  {
    Process start(third, "", output);
    EXPECT_EQ(start.exitCode(), 0);
  }
  EXPECT_EQ(ReadFile(output), "");
  EXPECT_EQ(client.ask({{"dialogs", true}}), json({{"result", json::array({refusal})}}));
  EXPECT_EQ(client.ask({{"starts", true}}), json({{"result", json::array({secondStart})}}));

  // Answered, the dialog goes; the waiting start comes in, with its empty mode refused alike.
  EXPECT_EQ(client.ask({{"answer", "OK"}}), json({{"result", true}}));
  ASSERT_EQ(client.ask({{"wait", "dialog"}}), json({{"result", true}}));
  EXPECT_EQ(client.ask({{"dialogs", true}}), json({{"result", json::array({refusal})}}));
  const json thirdStart = {{"arguments", third}, {"directory", CurrentDirectory()}};
  EXPECT_EQ(client.ask({{"starts", true}}), json({{"result", json::array({secondStart, thirdStart})}}));
  EXPECT_EQ(client.ask({{"answer", "OK"}}), json({{"result", true}}));

  EXPECT_EQ(client.ask({{"close", true}}), json({{"result", true}}));
  EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace vimo::test
