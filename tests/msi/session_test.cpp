// Sessions: settings made and undone in order, result codes, captured error texts, and the
// property strings of install, repair and uninstall.
#include <gtest/gtest.h>

#include "msi/fake_layer.h"
#include "msi/install.h"
#include "msi/properties.h"
#include "msi/session.h"

namespace vimo::msi {
namespace {

using test::FakeLayer;

// The space in the path matters: it forces the folder to be quoted in the property string, which
// PropertyStrings checks.
const std::string kDir = "/home/u/.local/Programs/Vimo Launcher";

TEST(MsiSessionTest, ResultCodes) {
  struct {
    // What the fake layer returns from the install call; 3010 and 1641 are Windows Installer's
    // successes that involve a restart.
    std::uint32_t code;
    std::vector<std::string> errors;  // error messages sent before the result
    bool ok;
    bool reboot;
    std::string message;
  } cases[] = {
      {0, {}, true, false, ""},
      {3010, {}, true, true, ""},
      {1641, {}, true, true, ""},
      {1618, {}, false, false, "another Windows installation is running"},
      {1603, {}, false, false, "Windows Installer error 1603; see installation log"},
      {1603, {"first", "A newer version is already installed."}, false, false,
       "Windows Installer error 1603: A newer version is already installed."},
      {1602, {"cancelled by the user"}, false, false, "Windows Installer error 1602: cancelled by the user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeLayer layer;
    // Runs inside the fake's install call, while the message handler is set, so the texts arrive
    // as they would in a session. The first is sent as a fatal exit and later ones as errors; with
    // "first" and then "A newer version is already installed." the result must quote the second,
    // so the last text wins.
    layer.onInstall = [&] {
      for (std::size_t i = 0; i < c.errors.size(); ++i)
        layer.deliver(i == 0 ? kMessageFatalExit : kMessageError, {c.errors[i]});
      return c.code;
    };
    auto result = installMSI(layer, "/p/vimo.msi", kDir, "/cache/install-1.log", false, nullptr);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message());
    if (c.ok)
      EXPECT_EQ(*result, c.reboot);
    else
      EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(MsiSessionTest, SettingsAreMadeAndUndoneInOrder) {
  FakeLayer layer;
  ASSERT_TRUE(installMSI(layer, "/p/vimo.msi", kDir, "/cache/install-1.log", false, nullptr));
  std::vector<std::string> want = {
      "log 8191 /cache/install-1.log 2", "ui 2", "handler set 1795", "install /p/vimo.msi",
      "handler none 0",                  "ui 5", "log 0  0"};
  // The whole journal is compared, so an extra or missing call fails too. The last three entries
  // undo handler, interface level and log in the reverse of the order they were made in.
  EXPECT_EQ(layer.journal, want);
}

TEST(MsiSessionTest, SetupFailuresUndoWhatWasDone) {
  FakeLayer logFails;
  logFails.enableLogResult = 5;
  auto r = installMSI(logFails, "/p/vimo.msi", kDir, "/cache/l.log", false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer log error 5");
  // Nothing had been set when the log call failed, so the journal ends there with no undo entries.
  EXPECT_EQ(logFails.journal, (std::vector<std::string>{"log 8191 /cache/l.log 2"}));

  FakeLayer handlerFails;
  handlerFails.externalUIResult = 87;
  r = installMSI(handlerFails, "/p/vimo.msi", kDir, "/cache/l.log", false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer progress handler error 87");
  // The interface level and the log are put back, but the handler was never set, so there is no
  // "handler none" entry and no install.
  EXPECT_EQ(handlerFails.journal,
            (std::vector<std::string>{"log 8191 /cache/l.log 2", "ui 2", "handler set 1795", "ui 5", "log 0  0"}));

  // The session lock was released each time: a further session runs.
  FakeLayer after;
  EXPECT_TRUE(installMSI(after, "/p/vimo.msi", kDir, "/cache/l.log", false, nullptr));
}

TEST(MsiSessionTest, PropertyStrings) {
  FakeLayer layer;
  ASSERT_TRUE(installMSI(layer, "/p/vimo.msi", kDir, "/c/a.log", false, nullptr));
  ASSERT_TRUE(installMSI(layer, "/p/vimo.msi", kDir, "/c/b.log", true, nullptr));
  ASSERT_TRUE(Uninstall(layer, "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6}", kDir, "/c/c.log", nullptr));
  const std::string base = "REBOOT=ReallySuppress ALLUSERS=\"\" MSIINSTALLPERUSER=1 APPLICATIONFOLDER=\"" + kDir + "\"";
  EXPECT_EQ(layer.installedWith,
            (std::vector<std::string>{base, base + " REINSTALL=ALL REINSTALLMODE=amus", base}));
  // An uninstall goes through the configure call, yet its properties land in the same
  // installedWith list, as the third entry above.
  EXPECT_NE(std::find(layer.journal.begin(), layer.journal.end(),
                      "configure {6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6} 0 2"),
            layer.journal.end());
}

TEST(MsiSessionTest, RefusedInputRunsNothing) {
  struct {
    const char* name;
    // Strings holding a NUL are built with an explicit length, as a plain literal would end at the
    // NUL: "/home/u/a", the NUL and "b" make 11. The directory with a quote would otherwise close
    // APPLICATIONFOLDER and add an ALLUSERS property of its own. The short product code has 37
    // characters instead of 38; the one without braces has all 38, so length alone cannot accept
    // it.
    std::string code, dir, package, log;
    std::string message;
  } cases[] = {
      {"relative directory", "", "Programs/Vimo", "/p.msi", "/l.log", "invalid installation directory"},
      {"empty directory", "", "", "/p.msi", "/l.log", "invalid installation directory"},
      {"quote in directory", "", "/home/u/a\" ALLUSERS=\"1", "/p.msi", "/l.log", "invalid installation directory"},
      {"line feed in directory", "", "/home/u/a\nb", "/p.msi", "/l.log", "invalid installation directory"},
      {"carriage return in directory", "", "/home/u/a\rb", "/p.msi", "/l.log", "invalid installation directory"},
      {"NUL in directory", "", std::string("/home/u/a\0b", 11), "/p.msi", "/l.log", "invalid installation directory"},
      {"NUL in package", "", kDir, std::string("/p\0.msi", 7), "/l.log", "invalid argument"},
      {"NUL in log path", "", kDir, "/p.msi", std::string("/l\0.log", 7), "invalid argument"},
      {"short product code", "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A}", kDir, "", "/l.log", "invalid product code"},
      {"product code without braces", "6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6AB", kDir, "", "/l.log", "invalid product code"},
      {"uninstall into a bad directory", "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6}", "rel", "", "/l.log",
       "invalid installation directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayer layer;
    auto r = c.code.empty() ? installMSI(layer, c.package, c.dir, c.log, false, nullptr)
                            : Uninstall(layer, c.code, c.dir, c.log, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // Both calls record their properties here when they reach the layer, so an empty list shows
    // the refusal came first.
    EXPECT_TRUE(layer.installedWith.empty());
  }
}

TEST(MsiSessionTest, RepairPropertyString) {
  // Builds the string without a layer or session, so a mistake in it shows apart from the
  // session's steps.
  auto props = msiProperties("/home/u/Programs/Vimo Launcher", true);
  ASSERT_TRUE(props);
  EXPECT_EQ(*props,
            "REBOOT=ReallySuppress ALLUSERS=\"\" MSIINSTALLPERUSER=1 "
            "APPLICATIONFOLDER=\"/home/u/Programs/Vimo Launcher\" REINSTALL=ALL REINSTALLMODE=amus");
}

}  // namespace
}  // namespace vimo::msi
