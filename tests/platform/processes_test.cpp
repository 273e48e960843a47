// The Linux process listing against a process that ends between the open and the read of its
// /proc files. This program stands in for libc's read, to end the process in that window.
#include "platform/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

// The process to end and reap just before the next read of its stat file.
std::atomic<pid_t> endBeforeReadingStat{0};

bool IsStatOf(int fd, pid_t pid) {
  char link[64];
  char path[128];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::string(path) == "/proc/" + std::to_string(pid) + "/stat";
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  pid_t target = endBeforeReadingStat.load();
  if (target > 0 && IsStatOf(fd, target) && endBeforeReadingStat.compare_exchange_strong(target, 0)) {
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
  }
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buf, count));
}

namespace vimo::platform {
namespace {

// A process that ends while the listing reads it is one the listing no longer shows: never a
// failure of the listing, nor an exception out of it.
TEST(ProcessListing, AProcessEndingWhileReadIsLeftOut) {
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  endBeforeReadingStat = child;
  auto listed = HostProcessLayer().list();
  EXPECT_EQ(endBeforeReadingStat.load(), 0) << "the stat file was never read";
  if (endBeforeReadingStat.exchange(0) != 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(listed) << listed.error().message();
  for (const auto& p : *listed) EXPECT_NE(p.pid, static_cast<std::uint32_t>(child));
}

}  // namespace
}  // namespace vimo::platform
