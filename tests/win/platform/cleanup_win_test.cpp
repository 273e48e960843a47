#include "platform/cleanup.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path_text.h"
#include "base/utf16_win.h"
#include "platform/fakes.h"
#include "platform/shell_link_writer.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vimo::platform {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& data = "x") {
  fs::create_directories(PathFromUtf8(path).parent_path());
  std::ofstream(PathFromUtf8(path), std::ios::binary) << data;
}

bool Exists(const std::string& path) { return fs::exists(PathFromUtf8(path)); }

std::string Read(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WinCleanupTest : ::testing::Test {
  test::TempDir dir;
  test::MapEnvironment env;
  std::string local = dir.file("Local");
  std::string root = local + "\\VimoLauncher";
  std::string appData = dir.file("Roaming");
  int pauses = 0;

  void SetUp() override {
    env.vars = {{"LOCALAPPDATA", local}, {"APPDATA", appData}};
    fs::create_directories(PathFromUtf8(root));
  }
  Error Run(bool keepData) {
    return Cleanup(keepData, root,
                   {HostFileSystem(), env, HostShortcutShell(), [this](std::chrono::milliseconds) { ++pauses; }});
  }
};

TEST_F(WinCleanupTest, KeepDataKeepsDataAndTheDirectoryReadOnlyFilesGo) {
  Write(root + "\\Data\\profile.json");
  Write(root + "\\tools\\x\\tool.exe");
  Write(root + "\\cache\\locked.bin");
  ASSERT_TRUE(SetFileAttributesW(Utf8ToWide(root + "\\cache\\locked.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  Error err = Run(true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(Exists(root + "\\Data\\profile.json"));
  EXPECT_FALSE(Exists(root + "\\tools"));
  EXPECT_FALSE(Exists(root + "\\cache"));

  err = Run(false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(local));
  EXPECT_FALSE(Run(false)) << "a missing isolation directory is success";
}

TEST_F(WinCleanupTest, AFileInUseGivesUpAfterSixAttempts) {
  std::string busy = root + "\\cache\\busy.bin";
  Write(busy);
  HANDLE h = CreateFileW(Utf8ToWide(busy).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Error err = Run(false);
  CloseHandle(h);
  EXPECT_TRUE(err.message().starts_with("remove " + busy + ": ")) << err.message();
  EXPECT_EQ(pauses, 5);
  EXPECT_TRUE(Exists(busy));
  EXPECT_FALSE(Run(false));
}

// Wine's "WScript.Shell" cannot read a shortcut's target back; on a system that can, the
// shortcut into the tools directory goes. Either way the shell object is set up and released.
TEST_F(WinCleanupTest, ShortcutsIntoToolsGoUnreadableOnesStay) {
  std::string tool = root + "\\tools\\x\\tool.exe";
  Write(tool);
  std::string programs = appData + "\\Microsoft\\Windows\\Start Menu\\Programs";
  std::string intoTools = programs + "\\Vimo\\Tool.LNK";
  std::string elsewhere = programs + "\\Other.lnk";
  Write(intoTools, test::ShellLink(tool, true));
  Write(elsewhere, test::ShellLink("C:\\Windows\\notepad.exe", true));
  Write(programs + "\\garbage.lnk", "not a shortcut");

  auto reader = HostShortcutShell().open();
  ASSERT_TRUE(reader) << reader.error().message();
  auto target = (*reader)->target(intoTools);
  EXPECT_FALSE((*reader)->target(programs + "\\garbage.lnk"));
  EXPECT_FALSE((*reader)->target(std::string("a\0b.lnk", 7)));
  reader->reset();

  Error err = Run(false);
  ASSERT_FALSE(err) << err.message();
  if (target) {
    EXPECT_EQ(PathStyle::Windows().fold(*target), PathStyle::Windows().fold(tool));
    EXPECT_FALSE(Exists(intoTools));
  } else {
    EXPECT_TRUE(Exists(intoTools)) << target.error().message();
  }
  EXPECT_TRUE(Exists(elsewhere));
  EXPECT_TRUE(Exists(programs + "\\garbage.lnk"));
}

// Links made by scripts/wine-tests.sh with the host's `ln -s` (Wine cannot make them), under
// VIMO_TEST_LINKS:
//   target\keep.txt                       a file that must survive
//   redirected -> target                  a LOCALAPPDATA that is a link
//   local\VimoLauncher\dir-link -> target
struct WinCleanupLinks : ::testing::Test {
  std::string links = test::RequiredEnv("VIMO_TEST_LINKS");
  test::MapEnvironment env;
  Error Run(const std::string& local) {
    env.vars = {{"LOCALAPPDATA", local}};
    return Cleanup(false, local + "\\VimoLauncher", {HostFileSystem(), env, HostShortcutShell(), RealPause()});
  }
};

TEST_F(WinCleanupLinks, LinksShowAsReparsePoints) {
  ASSERT_FALSE(links.empty());
  auto dirLink = HostFileSystem().attributes(links + "\\redirected");
  ASSERT_TRUE(dirLink) << dirLink.error().message();
  EXPECT_TRUE(dirLink->link && dirLink->directory);
  auto opened = HostFileSystem().openDirectory(links + "\\redirected");
  EXPECT_FALSE(opened) << "a link is never opened as a directory";
  EXPECT_EQ(HostFileSystem().isDirectory(links + "\\redirected"), true);
}

TEST_F(WinCleanupLinks, RedirectedLocalAppDataIsRefused) {
  ASSERT_FALSE(links.empty());
  Write(links + "\\target\\VimoLauncher\\tools\\t.exe");
  Error err = Run(links + "\\redirected");
  EXPECT_EQ(err.message(), "redirected isolation directory: " + links + "\\redirected");
  EXPECT_TRUE(Exists(links + "\\target\\VimoLauncher\\tools\\t.exe"));
}

// Windows deletes a link itself. Wine deletes through a host link instead (RemoveDirectoryW
// removes an empty target, DeleteFileW a linked file), so here the link, with content behind
// it, stays and the cleanup stops at it: nothing behind it may go.
TEST_F(WinCleanupLinks, ALinkInsideNeverCostsItsTargetItsContent) {
  ASSERT_FALSE(links.empty());
  std::string isolation = links + "\\local\\VimoLauncher";
  Write(isolation + "\\tools\\t.exe");
  ASSERT_TRUE(Exists(isolation + "\\dir-link\\keep.txt"));
  Error err = Run(links + "\\local");
  EXPECT_TRUE(err.message().starts_with("remove " + isolation + "\\dir-link: ")) << err.message();
  EXPECT_EQ(Read(links + "\\target\\keep.txt"), "keep\n");
}

}  // namespace
}  // namespace vimo::platform
