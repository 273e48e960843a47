// The WebView2 runtime offer's steps over scripted seams: which dialog is asked, what runs after
// each answer, and what the program is told; the same source runs again in the Windows build.
#include "shell/webview2_offer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vimo::webview2 {
namespace {

RuntimeInfo Installed() { return {"120.0.1.5", "C:\\rt", "C:\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", false}; }

struct Script {
  std::vector<Result<RuntimeInfo>> finds{};  // one per check, in order
  bool carried = true;
  Result<std::string> answer = std::string(kOfferInstall);
  Result<std::uint32_t> exitCode = 0u;
  Error openError{};
};

struct Seen {
  std::vector<std::string> steps;  // "find", "ask:<first button of the dialog's last>", "install", "open"
  std::vector<shell::Dialog> dialogs;
};

OfferSeams Seams(const Script& script, Seen& seen) {
  OfferSeams s;
  s.find = [&script, &seen]() -> Result<RuntimeInfo> {
    const std::size_t n = std::count(seen.steps.begin(), seen.steps.end(), "find");
    seen.steps.push_back("find");
    if (n >= script.finds.size()) return Fail("no more checks were scripted");
    return script.finds[n];
  };
  s.ask = [&script, &seen](const shell::Dialog& d) {
    seen.steps.push_back("ask");
    seen.dialogs.push_back(d);
    return script.answer;
  };
  s.carried = script.carried;
  s.install = [&script, &seen] {
    seen.steps.push_back("install");
    return script.exitCode;
  };
  s.openDownloadPage = [&script, &seen] {
    seen.steps.push_back("open");
    return script.openError;
  };
  return s;
}

const Error kDisk = Error::New("disk on fire");
const Error kFixedFolder = Error::New("the fixed-version runtime has no EmbeddedBrowserWebView.dll");

TEST(WebView2Offer, StepsAndOutcomeForEachCase) {
  struct Case {
    const char* name;
    Script script;
    std::vector<std::string> steps;
    // Empty: the runtime is returned; else a part of the error's message.
    std::string error;
    bool declined = false;
  };
  const std::vector<Case> cases = {
      {"installed: no dialog", {.finds = {Installed()}}, {"find"}, ""},
      {"another failure is no reason to offer",
       {.finds = {Fail(kFixedFolder)}}, {"find"}, "no EmbeddedBrowserWebView.dll"},
      {"missing, install, now present",
       {.finds = {Fail(RuntimeNotInstalled()), Installed()}}, {"find", "ask", "install", "find"}, ""},
      {"too old, install, now present",
       {.finds = {Fail(RuntimeTooOld()), Installed()}}, {"find", "ask", "install", "find"}, ""},
      {"a failing exit code does not matter when the check passes",
       {.finds = {Fail(RuntimeNotInstalled()), Installed()}, .exitCode = 0x80040c01u},
       {"find", "ask", "install", "find"}, ""},
      {"success exit code, still missing: the check decides",
       {.finds = {Fail(RuntimeNotInstalled()), Fail(RuntimeNotInstalled())}, .exitCode = 0u},
       {"find", "ask", "install", "find"}, "(exit code 0x00000000)"},
      {"failing bootstrapper: its code in hex",
       {.finds = {Fail(RuntimeNotInstalled()), Fail(RuntimeNotInstalled())}, .exitCode = 0x80070643u},
       {"find", "ask", "install", "find"}, "The WebView2 runtime could not be installed (exit code 0x80070643)"},
      {"still too old after the install",
       {.finds = {Fail(RuntimeTooOld()), Fail(RuntimeTooOld())}, .exitCode = 0x2au},
       {"find", "ask", "install", "find"}, "(exit code 0x0000002A)"},
      {"the bootstrapper could not be run",
       {.finds = {Fail(RuntimeNotInstalled())}, .exitCode = Fail(kDisk)},
       {"find", "ask", "install"}, "cannot install the WebView2 runtime: disk on fire"},
      {"cancel", {.finds = {Fail(RuntimeNotInstalled())}, .answer = std::string(kOfferCancel)},
       {"find", "ask"}, "not installed", true},
      {"the dialog failed", {.finds = {Fail(RuntimeNotInstalled())}, .answer = Fail(kDisk)},
       {"find", "ask"}, "disk on fire"},
      {"nothing carried: open the download page",
       {.finds = {Fail(RuntimeNotInstalled())}, .carried = false, .answer = std::string(kOfferDownload)},
       {"find", "ask", "open"}, "not installed", true},
      {"nothing carried: cancel",
       {.finds = {Fail(RuntimeTooOld())}, .carried = false, .answer = std::string(kOfferCancel)},
       {"find", "ask"}, "not installed", true},
      {"nothing carried: the browser could not be opened",
       {.finds = {Fail(RuntimeNotInstalled())}, .carried = false, .answer = std::string(kOfferDownload),
        .openError = kDisk},
       {"find", "ask", "open"}, "cannot open the download page: disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto got = EnsureRuntime(Seams(c.script, seen));
    EXPECT_EQ(seen.steps, c.steps);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->version, "120.0.1.5");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    EXPECT_EQ(got.error().is(OfferDeclined()), c.declined) << got.error().message();
    if (!seen.dialogs.empty()) {
      EXPECT_EQ(seen.dialogs.front().buttons.back(), c.script.carried ? kOfferInstall : kOfferDownload);
    }
  }
}

TEST(WebView2Offer, AFirstCheckFromTheCallerIsNotRepeated) {
  // The environment said it is too old though the registry did not.
  Script script{.finds = {Installed()}};
  Seen seen;
  auto got = EnsureRuntime(Seams(script, seen),
                           Fail(Error::Wrap("the web view reports version 90.0.1.1", RuntimeTooOld())));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(seen.steps, (std::vector<std::string>{"ask", "install", "find"}));
}

TEST(WebView2Offer, DialogsInBothLanguagesWithCancelFirst) {
  for (const shell::Dialog& d : {InstallOffer(), DownloadOffer()}) {
    SCOPED_TRACE(d.message);
    EXPECT_EQ(d.type, shell::DialogType::Question);
    EXPECT_EQ(d.title, "Vimo");
    EXPECT_NE(d.message.find(" · "), std::string::npos);
    EXPECT_NE(d.message.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
    ASSERT_EQ(d.buttons.size(), 2u);
    EXPECT_EQ(d.buttons.front(), kOfferCancel);  // Escape and closing answer the first button
    EXPECT_EQ(d.defaultButton, d.buttons.back());
  }
  EXPECT_TRUE(std::string_view(kDownloadPage).starts_with("https://developer.microsoft.com/"));
}

TEST(WebView2Offer, BrowserVersionStringAgainstTheFloor) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"94.0.992.31", true},        {"120.0.2210.91", true},  {"121.0.2277.4 beta", true},
      {"94.0.992.30", false},       {"90.0.818.66", false},   {"", false},
      {"120.0.2210", false},        {"dev", false},           {"120.0.2210.91beta", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Error err = CheckBrowserVersion(c.text);
    EXPECT_EQ(!err, c.ok) << err.message();
    if (err) {
      EXPECT_TRUE(err.is(RuntimeTooOld()));
      EXPECT_TRUE(NeedsRuntime(err));
    }
  }
}

}  // namespace
}  // namespace vimo::webview2
