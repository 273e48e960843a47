// Sessions of the stand-in killed half way, as a user's kill or a crash ends them: the next
// session finds the installation exactly as it was before the killed one, and nothing of the
// killed session is left, neither kept-aside files nor staging folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "base/sha256.h"
#include "msi/install.h"
#include "msi/sample_packages.h"
#include "support/child_process.h"

namespace vimo::msi {
namespace {

namespace fs = std::filesystem;
using test::Profile;
using test::SamplePackage;

// Every entry under `dir` with the digest of each file, so that a restored file with other
// contents shows as well as one that is missing.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string& seen = out[fs::relative(e.path(), dir).string()];
    if (e.is_directory()) {
      seen = "folder";
      continue;
    }
    seen = Sha256Hex(vimo::test::ReadFile(e.path().string()));
  }
  return out;
}

// Makes this process the reaper of the processes the killed session had started (its
// package reader), and sees each of them end before the test goes on.
class AdoptOrphans {
 public:
  AdoptOrphans() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~AdoptOrphans() {
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

TEST(StandinInterruptedTest, TheNextSessionRollsAKilledSessionBack) {
  struct {
    const char* name;
    const char* operation;
    const char* package;  // the package of the killed session; none for an uninstall
    const char* action;   // the action at whose start the session is killed
  } cases[] = {
      {"upgrade, with its files unpacked and none moved yet", "install", "1.1.0", "InstallFiles"},
      {"upgrade, after every file was replaced", "install", "1.1.0", "RegisterProduct"},
      {"upgrade, registered and not committed", "install", "1.1.0", "InstallFinalize"},
      {"repair, after every file was replaced", "repair", "1.0.0", "RegisterProduct"},
      {"uninstall, after the files went", "uninstall", nullptr, "UnpublishProduct"},
      {"uninstall, unregistered and not committed", "uninstall", nullptr, "InstallFinalize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    ASSERT_TRUE(installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("first"), false, nullptr));
    const auto before = p.detected();
    ASSERT_TRUE(before);
    const auto files = Contents(p.directory);
    const auto store = Contents(p.localAppData + "/WindowsInstaller");
    {
      AdoptOrphans adopt;
      auto holder = vimo::test::ChildProcess::Start(
          {{VIMO_SESSION_HOLDER, p.localAppData, p.directory, c.operation,
            c.package ? SamplePackage(c.package) : before->ProductCode, c.action},
           {},
           -1,
           false,
           true});
      ASSERT_TRUE(holder) << holder.error().message();
      ASSERT_TRUE((*holder)->waitForOutput("started\n")) << (*holder)->output();
      ASSERT_EQ(kill((*holder)->pid(), SIGKILL), 0);
      auto status = (*holder)->wait(std::chrono::seconds(30));
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, 128 + SIGKILL);
      (*holder)->stop();
    }
    ASSERT_FALSE(test::SessionLeftovers(p.localAppData).empty()) << "the session was killed before it changed anything";

    // A session that finds the product installed and changes nothing itself.
    auto next = installMSI(p.layer, SamplePackage("1.0.0"), p.directory, p.log("next"), false, nullptr);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(p.detected(), before);
    EXPECT_EQ(Contents(p.directory), files);
    EXPECT_EQ(Contents(p.localAppData + "/WindowsInstaller"), store);
    EXPECT_EQ(test::SessionLeftovers(p.localAppData), std::vector<std::string>{});

    // And the launcher then leaves with nothing of it behind.
    ASSERT_TRUE(Uninstall(p.layer, before->ProductCode, p.directory, p.log("uninstall"), nullptr));
    EXPECT_FALSE(fs::exists(p.directory));
    EXPECT_EQ(test::SessionLeftovers(p.localAppData), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vimo::msi
