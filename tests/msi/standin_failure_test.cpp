// Failures through the stand-in: damaged and incomplete packages, a session of another
// process, and failures late in an upgrade; none leaves a product half installed.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

// POSIX leaves this declaration to the program; Msibuild passes it on so that the tool runs with
// the test's own environment, PATH included.
extern char** environ;

#include "msi/database_linux.h"
#include "msi/detect.h"
#include "msi/healthy.h"
#include "msi/install.h"
#include "msi/sample_packages.h"
#include "setup/versions.h"

namespace vimo::msi {
namespace {

namespace fs = std::filesystem;
using test::Profile;
using test::SamplePackage;

// Every file under `dir`, so that leftovers of a failed session show.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  // The iterator's order is unspecified, so two listings can be compared only once sorted. Folders
  // are listed too, but contents are not compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Changes a package with msitools' msibuild.
void Msibuild(const std::string& package, const std::string& query) {
  // The query goes straight to the tool with no shell between, so its backquotes and single quotes
  // need no escaping.
  const char* argv[] = {"msibuild", package.c_str(), "-q", query.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "msibuild", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << query;
}

// Whether this process has no child at all, running or unreaped.
bool NoChildLeft() {
  int status = 0;
  // With WNOHANG a running child gives 0 and an ended one its pid, which also reaps it; only -1
  // with ECHILD means there is none.
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The sample package with one byte changed.
std::string Flipped(const std::string& variant, std::size_t offset, unsigned char byte) {
  std::string bytes = vimo::test::ReadFile(SamplePackage(variant));
  bytes.at(offset) = static_cast<char>(byte);
  return bytes;
}

// Reads the product code from the package's Property table; columns count from 1. A failed query
// or a missing row gives an empty string, which the caller's length check catches.
std::string ProductCodeOf(const std::string& package) {
  auto db = standin::Database::Open(package);
  auto rows = (*db)->query("SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'");
  return rows && !rows->empty() ? (*rows)[0].text(1) : "";
}

TEST(StandinFailureTest, BadPackagesFailWithTheirReasonAndKeepTheInstallation) {
  Profile p;
  ASSERT_TRUE(installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("first"), false, nullptr));
  const auto before = p.detected();
  const auto files = Tree(p.directory);

  const std::string good = vimo::test::ReadFile(SamplePackage("1.1.0"));
  struct {
    const char* name;
    std::function<std::string(const std::string& path)> make;  // writes the package, returns the expected text
  } cases[] = {
      {"not a package",
       [](const std::string& path) {
         vimo::test::WriteFile(path, "MZ this is not a Windows Installer package");
         return "This installation package could not be opened: open package";
       }},
      {"truncated",
       [&](const std::string& path) {
         vimo::test::WriteFile(path, good.substr(0, good.size() / 2));
         return "This installation package";
       }},
      {"missing file",
       [](const std::string& path) { return "This installation package could not be opened: open package " + path; }},
      {"without a Media table",
       [&](const std::string& path) {
         vimo::test::WriteFile(path, good);
         Msibuild(path, "DROP TABLE `Media`");
         return "This installation package is not valid: package lacks the Media table";
       }},
      {"without its cabinet",
       [&](const std::string& path) {
         vimo::test::WriteFile(path, good);
         Msibuild(path, "DELETE FROM `_Streams` WHERE `Name` = 'cab1.cab'");
         return "This installation package is damaged: cabinet cab1.cab";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (p.home.path() / (std::string(c.name) + ".msi")).string();
    // Has to run before the session, as it writes the package; the "missing file" case writes
    // none.
    std::string want = c.make(path);
    auto r = installMSI(p.layer, path, p.directory, p.log(c.name), false, nullptr);
    ASSERT_FALSE(r);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test. The
    // "truncated" case gives just the opening words that the other errors share, leaving the exact
    // reason free.
    EXPECT_EQ(r.error().message().rfind("Windows Installer error 1603: " + want, 0), 0u) << r.error().message();
    EXPECT_EQ(p.detected(), before);
    EXPECT_EQ(Tree(p.directory), files);
    EXPECT_NE(vimo::test::ReadFile(p.log(c.name)).find("MainEngineThread is returning 1603"), std::string::npos);
  }
}

TEST(StandinFailureTest, FailedRegistrationRollsTheUpgradeBack) {
  Profile p;
  ASSERT_TRUE(installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("first"), false, nullptr));
  const auto before = p.detected();
  const auto files = Tree(p.directory);
  // Changes the content but not the list of names taken above. Finding the marker again afterwards
  // shows that the old file itself is in place, not a copy from either package.
  vimo::test::WriteFile(p.directory + "/resources/emblem.ico", "marker of 1.0.0");

  // A file where the new product's registry entry must go makes its registration fail, last.
  std::string code = ProductCodeOf(SamplePackage("1.1.0"));
  // 32 hexadecimal digits, 4 hyphens and 2 braces. An empty code would make the path below name
  // the Products folder itself.
  ASSERT_EQ(code.size(), 38u);
  vimo::test::WriteFile(p.localAppData + "/WindowsInstaller/Products/" + code, "in the way");

  auto r = installMSI(p.layer, SamplePackage("1.1.0"), p.directory, p.log("upgrade"), false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Windows Installer error 1603: cache package", 0), 0u) << r.error().message();
  EXPECT_EQ(p.detected(), before);
  EXPECT_EQ(Tree(p.directory), files);
  EXPECT_EQ(vimo::test::ReadFile(p.directory + "/resources/emblem.ico"), "marker of 1.0.0");
}

TEST(StandinFailureTest, ASessionOfAnotherProcessGives1618) {
  Profile p;
  // toChild feeds the other process's standard input, and its closing is the signal to finish;
  // fromChild carries that process's output back.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // A copy of this write end kept in the child would stop its input from ever reaching the end.
    close(toChild[1]);
    close(fromChild[0]);
    execl(VIMO_SESSION_HOLDER, VIMO_SESSION_HOLDER, p.localAppData.c_str(), SamplePackage("1.0.0").c_str(),
          p.directory.c_str(), nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  close(toChild[0]);
  // With the parent's copy closed, the read below returns 0 instead of blocking when the child
  // dies early.
  close(fromChild[1]);
  char line[16] = {};
  ASSERT_EQ(read(fromChild[0], line, 8), 8);  // "started\n": the other session is running
  EXPECT_STREQ(line, "started\n");

  auto r = installMSI(p.layer, SamplePackage("1.1.0"), p.directory, p.log("second"), false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "another Windows installation is running");

  close(toChild[1]);  // lets the other session finish
  int status = 0;
  // Waiting first makes sure the other session has finished before its installation is looked at.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fromChild[0]);
  EXPECT_EQ(p.detected()->Version, "1.0.0");
  // The lock went with that session.
  EXPECT_TRUE(installMSI(p.layer, SamplePackage("1.1.0"), p.directory, p.log("third"), false, nullptr));
}

TEST(StandinFailureTest, UnsafePropertiesAndCodes) {
  Profile p;
  ASSERT_TRUE(installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("first"), false, nullptr));
  struct {
    const char* name;
    std::string properties;
    std::uint32_t code;
  } cases[] = {
      {"relative application folder", "APPLICATIONFOLDER=\"Programs/Vimo\"", kInstallFailure},
      {"no application folder", "MSIINSTALLPERUSER=1", kInstallFailure},
      {"unclosed quote", "APPLICATIONFOLDER=\"/x", kInstallFailure},
      {"per machine", "ALLUSERS=1 APPLICATIONFOLDER=\"/x\"", kInstallFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the layer directly, since installMSI builds its own property string and would never
    // pass these on.
    EXPECT_EQ(p.layer.InstallProduct(SamplePackage("1.1.0"), c.properties), c.code);
  }
  // A product code becomes part of a path under Products, so one with path parts must be turned
  // away. The first has the wrong length; the second has 38 characters and the hyphens in place,
  // but a slash and a dot among its digits.
  EXPECT_EQ(p.layer.ConfigureProduct("{../../../../etc}", 0, 2, ""), kUnknownProduct);
  std::string value;
  EXPECT_EQ(p.layer.GetProductInfo("{00000000-0000-0000-0000-0000000000/.}", "VersionString", value), kInvalidParameter);
  EXPECT_EQ(p.detected()->Version, "1.0.0");
}

// The sanitizers report the reader's crash and exit with their own codes.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kReaderCrash = "the package reader ended with exit code 1";
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kReaderCrash = "the package reader ended with exit code 66";
#else
constexpr const char* kReaderCrash = "the package reader ended by signal 11";
#endif

// Each of these bytes makes libmsi itself crash on the package (the mini stream cut-off and
// the first MiniFAT sector of the compound file's header).
TEST(StandinFailureTest, PackagesThatCrashTheReaderCouldNotBeOpened) {
  Profile p;
  ASSERT_TRUE(installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("first"), false, nullptr));
  const auto before = p.detected();
  const auto files = Tree(p.directory);
  // Must hold at the start, or the same check after each package would say nothing about the
  // reader.
  ASSERT_TRUE(NoChildLeft());

  // A standard header holds the cut-off 4096 in bytes 56 to 59, lowest first, so 0xff at offset 58
  // turns it into 0x00ff1000, or 16715776. Offsets 60 to 63 hold the sector number.
  struct {
    std::size_t offset;
    unsigned char byte;
  } cases[] = {{58, 0xff}, {59, 0xff}, {60, 0xf9}, {61, 0xfc}, {63, 0xff}};
  for (const auto& c : cases) {
    const std::string name = "flip " + std::to_string(c.offset);
    SCOPED_TRACE(name);
    const std::string path = (p.home.path() / (name + ".msi")).string();
    vimo::test::WriteFile(path, Flipped("1.1.0", c.offset, c.byte));
    auto r = installMSI(p.layer, path, p.directory, p.log(name), false, nullptr);
    ASSERT_FALSE(r);
    const std::string& message = r.error().message();
    EXPECT_EQ(message.rfind("Windows Installer error 1603: This installation package could not be opened: ", 0), 0u)
        << message;
    // The text names how the reader ended, so the crash took place in a process of its own and
    // reached this one only as an error.
    EXPECT_NE(message.find(kReaderCrash), std::string::npos) << message;
    const std::string log = vimo::test::ReadFile(p.log(name));
    EXPECT_NE(log.find("Error: This installation package could not be opened: "), std::string::npos) << log;
    EXPECT_NE(log.find(kReaderCrash), std::string::npos) << log;
    EXPECT_NE(log.find("MainEngineThread is returning 1603"), std::string::npos);
    EXPECT_EQ(p.detected(), before);
    EXPECT_EQ(Tree(p.directory), files);
    // The ended reader must have been waited for as well, or it would stay behind as a zombie.
    EXPECT_TRUE(NoChildLeft());
  }

  // Detection reads the cached package too: damaged there, it finds no launcher and lives on.
  std::string cached;
  ASSERT_EQ(p.layer.GetProductInfo(before->ProductCode, "LocalPackage", cached), kSuccess);
  vimo::test::WriteFile(cached, Flipped("1.0.0", 58, 0xff));
  Handle db = 0;
  EXPECT_EQ(p.layer.OpenDatabase(cached, db), 110u);
  // What counts is that this call returns and, as checked next, leaves no reader behind.
  p.detected();
  EXPECT_TRUE(NoChildLeft());
}

// "NOT " only flips the answer: nested any number of times it is read in linear memory,
// and what is not a condition fails cleanly however deep it goes.
TEST(StandinFailureTest, DeeplyNestedLaunchConditions) {
  // 20000 times four characters gives 80000, with an even number of NOTs, so the condition after
  // them keeps its own truth value.
  const std::string nots = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "NOT ";
    return s;
  }();
  // VIMO_UNSET is not set and so false. After 20000 NOTs it stays false and the package's
  // description is the error; one more NOT makes it true and the package installs. With a hyphen
  // the name is no condition at all.
  struct {
    const char* name;
    std::string condition;
    std::string error;  // empty: installs
  } cases[] = {
      {"not a condition under them", nots + "VIMO-UNSET", "unsupported launch condition: NOT NOT "},
      {"an even number of NOT", nots + "VIMO_UNSET", "deep condition failed"},
      {"an odd number of NOT", nots + "NOT VIMO_UNSET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    const std::string path = (p.home.path() / "deep.msi").string();
    vimo::test::WriteFile(path, vimo::test::ReadFile(SamplePackage("1.0.0")));
    Msibuild(path, "DELETE FROM `LaunchCondition`");
    Msibuild(path, "INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('" + c.condition +
                       "', 'deep condition failed')");
    auto r = installMSI(p.layer, path, p.directory, p.log("deep"), false, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("Windows Installer error 1603: " + c.error, 0), 0u) << r.error().message();
    // The error may quote only the start of the 80000-character condition.
    EXPECT_LT(r.error().message().size(), 1000u);
  }
}

// Folders as deep as 64 below APPLICATIONFOLDER install; deeper ones fail as too deep, and
// a folder that is not under it at all still fails as outside.
TEST(StandinFailureTest, FolderNestingAndFoldersOutside) {
  struct {
    const char* name;
    int depth;  // folders chained below APPLICATIONFOLDER for the Bridges component
    std::string directory;
    std::string error;  // empty: installs
  } cases[] = {
      {"60 deep", 60, "D60", ""},
      {"70 deep", 70, "D70", "folder D70: folder nesting too deep"},
      {"outside", 0, "TARGETDIR", "folder TARGETDIR is outside APPLICATIONFOLDER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    const std::string path = (p.home.path() / "folders.msi").string();
    vimo::test::WriteFile(path, vimo::test::ReadFile(SamplePackage("1.0.0")));
    // Chains the folders from the top down: D1 under APPLICATIONFOLDER, D2 under D1, and so on to
    // D60 or D70. A depth of 0 adds none. Each is called d on disk, which keeps the path short,
    // with 60 levels adding 120 characters.
    for (int i = 1; i <= c.depth; ++i) {
      std::string parent = i == 1 ? "APPLICATIONFOLDER" : "D" + std::to_string(i - 1);
      Msibuild(path, "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('D" +
                         std::to_string(i) + "', '" + parent + "', 'd')");
    }
    // Only the Bridges component moves to the folder in question, so it alone decides whether the
    // package is accepted.
    Msibuild(path, "UPDATE `Component` SET `Directory_` = '" + c.directory + "' WHERE `Component` = 'Bridges'");
    auto r = installMSI(p.layer, path, p.directory, p.log("folders"), false, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Windows Installer error 1603: " + c.error);
  }
}

}  // namespace
}  // namespace vimo::msi
