// The sample launcher as installed from its package: runs until asked to close, closes when
// maintenance starts, and hands over to its installer copy on "--update".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "maintenance/signal.h"
#include "msi/install.h"
#include "msi/sample_packages.h"

extern char** environ;

namespace vimo::msi {
namespace {

using test::Profile;

// Starts the installed launcher with LOCALAPPDATA of the profile; `out` receives its output.
pid_t StartLauncher(const Profile& p, std::vector<std::string> args = {}, int* out = nullptr) {
  std::string program = p.directory + "/Vimo Launcher.exe";
  std::vector<char*> argv = {program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"LOCALAPPDATA=" + p.localAppData, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (out)
    *out = fds[0];
  else
    close(fds[0]);
  return pid;
}

// Waits for the launcher's word that it takes close requests.
void AwaitRunning(int out) {
  char buf[9] = {};
  EXPECT_EQ(read(out, buf, 8), 8);
  EXPECT_STREQ(buf, "running\n");
  close(out);
}

int ExitCode(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SampleLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installMSI(p.layer, test::SamplePackage("1.0.0"), p.directory, p.log("install"), false, nullptr));
  }
  Profile p;
};

TEST_F(SampleLauncherTest, RunsUntilAskedToClose) {
  int out = -1;
  pid_t pid = StartLauncher(p, {}, &out);
  AwaitRunning(out);
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(pid), 0);
}

TEST_F(SampleLauncherTest, ClosesWhenMaintenanceStarts) {
  int out = -1;
  pid_t pid = StartLauncher(p, {}, &out);
  AwaitRunning(out);
  auto held = maintenance::Signal(p.localAppData + "/VimoLauncher");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(ExitCode(pid), 0);
  (*held)->Close();
}

TEST_F(SampleLauncherTest, UpdateHandsOverToTheInstaller) {
  std::string seen = p.home.file("seen");
  ASSERT_EQ(mkfifo(seen.c_str(), 0600), 0);
  vimo::test::WriteFile(p.directory + "/resources/VimoSetup.exe", "#!/bin/sh\necho \"$@\" > '" + seen + "'\n");
  pid_t pid = StartLauncher(p, {"--update"});
  int fd = open(seen.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[256] = {};
  ssize_t got = 0, n = 0;
  while ((n = read(fd, buf + got, sizeof buf - 1 - got)) > 0) got += n;
  close(fd);
  EXPECT_EQ(std::string(buf), "--mode=update --wait-pid=" + std::to_string(pid) + "\n");
  EXPECT_EQ(ExitCode(pid), 0);
}

}  // namespace
}  // namespace vimo::msi
