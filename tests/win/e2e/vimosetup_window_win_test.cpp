// VimoSetup.exe's window in real processes (vimosetup_process_win.h): the page reaches the fake
// runtime through the program's page handler, the page's calls reach the App bindings, and later
// starts of the program are handed to the running one.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf16_win.h"
#include "setup/state_json.h"
#include "support/automation_pipe_client_win.h"
#include "support/json_keys.h"
#include "vimosetup_process_win.h"

namespace vimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::string CurrentDirectory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), dir.data()));
  return WideToUtf8(dir);
}

class VimoSetupWindowWinTest : public VimoSetupFixture {};

TEST_F(VimoSetupWindowWinTest, ServesTheSetupPageFromTheServerAndAnswersState) {
  const std::string log = work_.file("browser.json");
  ScopedVariable script{L"FAKE_WEBVIEW2_SCRIPT", StateAndPageScript()};
  ScopedVariable logFile{L"FAKE_WEBVIEW2_LOG", log};
  VimoSetupProcess first(runtimeArguments(), work_.utf8());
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
  ASSERT_EQ(resources.size(), 2u) << entries.dump();
  EXPECT_EQ(resources[0]["resource"], "https://app.vimo.invalid/");
  EXPECT_EQ(resources[0]["status"], 200);
  EXPECT_EQ(resources[0]["sha256"], startPageDigest());
  // A resource beside it, byte for byte as the server sent it.
  const std::string appScript = ReadFile(pageFolder_ + "\\app.js");
  EXPECT_EQ(resources[1]["resource"], "https://app.vimo.invalid/installer/app.js");
  EXPECT_EQ(resources[1]["status"], 200);
  EXPECT_EQ(resources[1]["size"], appScript.size());
  EXPECT_EQ(resources[1]["sha256"], Sha256Hex(appScript));

  // App.State answered the record, its members in the record's order.
  ASSERT_TRUE(state.contains("result")) << entries.dump();
  const ordered_json& record = state["result"];
  EXPECT_EQ(KeysOf(record), setup::StateKeys()) << record.dump();
  EXPECT_EQ(record.value("mode", ""), "auto");
  if (record["installed"].is_object()) {
    EXPECT_EQ(KeysOf(record["installed"]), KeysOf(setup::ToJson(setup::Installation{})));
  }
  if (record["progress"].is_object()) {
    EXPECT_EQ(KeysOf(record["progress"]), KeysOf(setup::ToJson(setup::OperationProgress{})));
  }
  // The states published while the page was there reached it in the same form. (How many did
  // depends on whether the first refresh ended before the page was loaded.)
  for (const auto& e : entries)
    if (e.contains("event") && e["event"].value("event", "") == "setup:state") {
      EXPECT_EQ(KeysOf(e["event"]["argument"]), setup::StateKeys());
    }
}

// A later start hands its arguments and working directory to the running window, as they were
// given; while the running one shows a dialog for it, a further start is acknowledged at once
// and handled after that dialog is answered.
TEST_F(VimoSetupWindowWinTest, LaterStartsAreHandedToTheRunningWindow) {
  const std::string pipe = "\\\\.\\pipe\\vimo-setup-window-test-" + std::to_string(GetCurrentProcessId());
  ScopedVariable automation{L"VIMO_SHELL_AUTOMATION", pipe};
  VimoSetupProcess first(runtimeArguments(), work_.utf8());
  AutomationPipeClient client(pipe, first.handle(), kVimoSetupHangGuardMs);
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
    VimoSetupProcess start(second, elsewhere);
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
    VimoSetupProcess start(third, "", output);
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
