#include "platform/cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fakes.h"
#include "platform/shell_link_writer.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

void Write(const std::string& path, const std::string& data = "x") {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, data);
}

struct CleanupTest : ::testing::Test {
  test::TempDir dir;
  test::MapEnvironment env;
  std::string local, root, appData, programData;
  int pauses = 0;

  void SetUp() override {
    local = dir.file("Local");
    root = local + "/VimoLauncher";
    appData = dir.file("Roaming");
    programData = dir.file("ProgramData");
    env.vars = {{"LOCALAPPDATA", local}, {"APPDATA", appData}, {"ProgramData", programData}};
    fs::create_directories(root);
  }
  CleanupLayers Layers() {
    return {HostFileSystem(), env, HostShortcutShell(), [this](std::chrono::milliseconds) { ++pauses; }};
  }
  Error Run(bool keepData, const std::string& dataRoot) { return Cleanup(keepData, dataRoot, Layers()); }
  Error Run(bool keepData) { return Run(keepData, root); }
  static std::string StartMenu(const std::string& base) { return base + "/Microsoft/Windows/Start Menu/Programs"; }
};

TEST_F(CleanupTest, IsolationDirectoryMustBeTheExpectedOne) {
  for (std::string ok : {root, local + "/VIMOLAUNCHER", root + "/", local + "//VimoLauncher/.", local + "/x/../VimoLauncher"}) {
    auto r = cleanupRoot(ok, HostFileSystem(), env);
    ASSERT_TRUE(r) << ok << ": " << r.error().message();
    EXPECT_EQ(*r, HostFileSystem().paths().clean(ok));
  }
  for (std::string bad : {local, local + "/VimoLauncher/tools", local + "/VimoLauncherX", std::string("VimoLauncher"),
                          local + "/VimoLauncher/..", root + std::string("\0/..", 4)}) {
    auto r = cleanupRoot(bad, HostFileSystem(), env);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid isolation directory");
  }
  for (std::string badLocal : {"", "relative/Local"}) {
    env.vars["LOCALAPPDATA"] = badLocal;
    EXPECT_EQ(Run(false, badLocal + "/VimoLauncher").message(), "invalid isolation directory");
  }
}

TEST_F(CleanupTest, RedirectedLocalAppDataTouchesNothing) {
  std::string real = dir.file("RealLocal");
  Write(real + "/VimoLauncher/tools/tool.exe");
  std::string shortcut = StartMenu(appData) + "/Tool.lnk";
  fs::remove_all(local);
  fs::create_directory_symlink(real, local);
  Write(shortcut, test::ShellLink(root + "/tools/tool.exe"));

  EXPECT_EQ(Run(false).message(), "redirected isolation directory: " + local);
  EXPECT_TRUE(fs::exists(real + "/VimoLauncher/tools/tool.exe"));
  EXPECT_TRUE(fs::exists(shortcut));

  // A link lower down, on the isolation directory itself, is named instead.
  fs::remove(local);
  fs::create_directories(local);
  fs::create_directory_symlink(real + "/VimoLauncher", root);
  EXPECT_EQ(Run(false).message(), "redirected isolation directory: " + root);
  EXPECT_TRUE(fs::exists(real + "/VimoLauncher/tools/tool.exe"));
}

TEST_F(CleanupTest, MissingIsolationDirectoryIsSuccessAndShortcutsStillGo) {
  fs::remove_all(root);
  std::string shortcut = StartMenu(appData) + "/Tool.lnk";
  Write(shortcut, test::ShellLink(root + "/tools/tool.exe"));
  EXPECT_FALSE(Run(false));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(fs::exists(root));
}

// A file where the directory belongs cannot be listed: that is a failure, and it stays.
TEST_F(CleanupTest, FileInPlaceOfTheIsolationDirectoryFails) {
  fs::remove_all(root);
  Write(root, "not a directory");
  for (bool keepData : {false, true}) {
    Error err = Run(keepData);
    EXPECT_EQ(err.message(), "open " + root + ": not a directory");
    EXPECT_TRUE(fs::is_regular_file(root));
  }
}

TEST_F(CleanupTest, KeepDataKeepsDataInAnyCaseAndTheDirectory) {
  Write(root + "/Data/profile/settings.json");
  Write(root + "/tools/tool.exe");
  Write(root + "/cache/blob");
  EXPECT_FALSE(Run(true));
  EXPECT_TRUE(fs::exists(root + "/Data/profile/settings.json"));
  EXPECT_FALSE(fs::exists(root + "/tools"));
  EXPECT_FALSE(fs::exists(root + "/cache"));

  EXPECT_FALSE(Run(false));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(local));
}

TEST_F(CleanupTest, LinksInsideAreDeletedThemselvesNeverFollowed) {
  std::string victim = dir.file("victim");
  Write(victim + "/keep/me.txt");
  Write(victim + "/file.txt");
  fs::create_directories(root + "/cache");
  fs::create_directory_symlink(victim, root + "/cache/dirlink");
  fs::create_symlink(victim + "/file.txt", root + "/filelink");
  fs::create_symlink(dir.file("nowhere"), root + "/dangling");
  EXPECT_FALSE(Run(false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(victim + "/keep/me.txt"));
  EXPECT_TRUE(fs::exists(victim + "/file.txt"));
}

TEST_F(CleanupTest, ReadOnlyFilesAndDirectoriesAreDeleted) {
  Write(root + "/tools/ro/tool.exe");
  fs::permissions(root + "/tools/ro/tool.exe", fs::perms::owner_read);
  fs::permissions(root + "/tools/ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(Run(false));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(CleanupTest, ShortcutsIntoToolsGoOthersStay) {
  std::string menu = StartMenu(appData);
  std::string tool = root + "/tools/x/tool.exe";
  Write(menu + "/Tool.lnk", test::ShellLink(tool));
  Write(menu + "/Vimo/Wide.lnk", test::ShellLink(tool, true));
  Write(menu + "/SHOUT.LNK", test::ShellLink(root + "/TOOLS/x/tool.exe"));
  Write(menu + "/ToolsItself.lnk", test::ShellLink(root + "/tools"));
  Write(menu + "/Other.lnk", test::ShellLink(dir.file("other.exe")));
  Write(menu + "/Escape.lnk", test::ShellLink(root + "/tools/../data/x.exe"));
  Write(menu + "/Broken.lnk", "not a shell link");
  Write(menu + "/Truncated.lnk", test::ShellLink(tool).substr(0, 90));
  Write(menu + "/tool.url", test::ShellLink(tool));
  Write(StartMenu(programData) + "/All.lnk", test::ShellLink(tool));
  Write(StartMenu(root + "/data/nimbra/profile/Roaming") + "/Bridge.lnk", test::ShellLink(tool));
  Write(StartMenu(root + "/data/sorrel/profile/Roaming") + "/Bridge.lnk", test::ShellLink(tool));
  // A linked directory inside the Start menu is not entered.
  Write(dir.file("outside/Linked.lnk"), test::ShellLink(tool));
  fs::create_directory_symlink(dir.file("outside"), menu + "/linked");

  EXPECT_FALSE(Run(true));
  for (auto gone : {"/Tool.lnk", "/Vimo/Wide.lnk", "/SHOUT.LNK"}) EXPECT_FALSE(fs::exists(menu + gone)) << gone;
  for (auto kept : {"/ToolsItself.lnk", "/Other.lnk", "/Escape.lnk", "/Broken.lnk", "/Truncated.lnk", "/tool.url"})
    EXPECT_TRUE(fs::exists(menu + kept)) << kept;
  EXPECT_FALSE(fs::exists(StartMenu(programData) + "/All.lnk"));
  EXPECT_FALSE(fs::exists(StartMenu(root + "/data/nimbra/profile/Roaming") + "/Bridge.lnk"));
  EXPECT_FALSE(fs::exists(StartMenu(root + "/data/sorrel/profile/Roaming") + "/Bridge.lnk"));
  EXPECT_TRUE(fs::exists(dir.file("outside/Linked.lnk")));
}

TEST_F(CleanupTest, UnsetAppDataSkipsThatRoot) {
  std::string shortcut = StartMenu(appData) + "/Tool.lnk";
  Write(shortcut, test::ShellLink(root + "/tools/tool.exe"));
  env.vars.erase("APPDATA");
  EXPECT_FALSE(Run(false));
  EXPECT_TRUE(fs::exists(shortcut));
  EXPECT_EQ(shortcutRoots(root, HostFileSystem().paths(), env)[0], "Microsoft/Windows/Start Menu/Programs");
}

TEST_F(CleanupTest, ShellSetUpFailureStopsBeforeDeleting) {
  struct BrokenShell : ShortcutShell {
    Result<std::unique_ptr<ShortcutReader>> open() override { return Fail("shell unavailable"); }
  } shell;
  Write(root + "/tools/tool.exe");
  EXPECT_EQ(Cleanup(false, root, {HostFileSystem(), env, shell, [](auto) {}}).message(), "shell unavailable");
  EXPECT_TRUE(fs::exists(root + "/tools/tool.exe"));
}

// An entry whose deletion keeps failing with `failure`.
struct StuckDirectory : Directory {
  Error failure;
  int removes = 0;
  Result<std::vector<std::string>> names() override { return std::vector<std::string>{}; }
  Result<Attributes> attributes(const std::string&) override { return Attributes{}; }
  Result<std::unique_ptr<Directory>> open(const std::string&) override { return Fail("no"); }
  Error clearReadOnly(const std::string&) override { return {}; }
  Error remove(const std::string&, bool) override {
    ++removes;
    return failure;
  }
};

TEST(RemoveTree, RetriesSharingAndAccessFailuresSixTimes) {
  const struct {
    Error failure;
    int removes;
  } cases[] = {
      {Error::Wrap("remove f", errors::Busy()), 6},
      {Error::Wrap("remove f", errors::AccessDenied()), 6},
      {Error::New("remove f: read-only file system"), 1},
  };
  for (const auto& c : cases) {
    StuckDirectory parent;
    parent.failure = c.failure;
    int pauses = 0;
    Error err = removeTree(parent, "f", "/I/f", PathStyle::Posix(), [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::milliseconds(150));
      ++pauses;
    });
    EXPECT_EQ(err.message(), "remove /I/f: " + c.failure.message());
    EXPECT_TRUE(err.is(c.failure));
    EXPECT_EQ(parent.removes, c.removes);
    EXPECT_EQ(pauses, c.removes - 1);
  }
}

TEST(RemoveIsolation, RefusesEntriesThatLeaveTheDirectory) {
  struct Hostile : Directory {
    std::vector<std::string> entries;
    bool removed = false;
    Result<std::vector<std::string>> names() override { return entries; }
    Result<Attributes> attributes(const std::string&) override { return Attributes{}; }
    Result<std::unique_ptr<Directory>> open(const std::string&) override { return Fail("no"); }
    Error clearReadOnly(const std::string&) override { return {}; }
    Error remove(const std::string&, bool) override {
      removed = true;
      return {};
    }
  };
  struct HostileFs : test::VolumeFake {
    std::vector<std::string> entries;
    bool* removed = nullptr;
    Result<std::unique_ptr<Directory>> openDirectory(const std::string&) override {
      auto d = std::make_unique<Hostile>();
      d->entries = entries;
      removed = &d->removed;
      return d;
    }
  };
  for (std::string bad : {"..", ".", "a/../../x"}) {
    HostileFs fs;
    fs.entries = {bad};
    EXPECT_EQ(removeIsolation("/I", false, fs, [](auto) {}).message(), "cleanup path outside isolation directory")
        << bad;
  }
}

// A link swapped in for a directory while it is being removed never leads the deletion
// outside the isolation directory.
TEST_F(CleanupTest, LinkSwapRaceNeverDeletesOutside) {
  std::string victim = dir.file("victim");
  constexpr int kVictimFiles = 8;
  for (int i = 0; i < kVictimFiles; ++i) Write(victim + "/v" + std::to_string(i));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rounds = 0;
  for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    for (int i = 0; i < 16; ++i) Write(root + "/tree/sub/f" + std::to_string(i));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      std::error_code ec;
      for (int n = 0; !stop.load(); ++n) {
        fs::rename(root + "/tree", root + "/moved" + std::to_string(n), ec);
        fs::create_directory_symlink(victim, root + "/tree", ec);
        fs::rename(root + "/moved" + std::to_string(n) + "/sub", root + "/sub" + std::to_string(n), ec);
        fs::create_directory_symlink(victim, root + "/moved" + std::to_string(n) + "/sub", ec);
        fs::remove(root + "/tree", ec);
      }
    });
    Error err = Run(false);
    stop = true;
    swapper.join();
    (void)err;  // either outcome is fine; what matters is the victim
    int left = 0;
    for (auto& e : fs::directory_iterator(victim)) left += e.is_regular_file();
    ASSERT_EQ(left, kVictimFiles) << "round " << rounds << ": " << err.message();
    fs::create_directories(root);
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace vimo::platform
