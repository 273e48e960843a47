#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msi/launch.h"

extern char** environ;

namespace vimo::msi {
namespace {

// Between fork and exec only async-signal-safe calls: the parent has other threads.
[[noreturn]] void execLauncher(const char* program, const char* directory, char* const argv[], int report) {
  int null = ::open("/dev/null", O_RDWR);
  int failed = null < 0 ? errno : 0;
  for (int fd = 0; fd <= 2 && !failed; ++fd)
    if (::dup2(null, fd) < 0) failed = errno;
  if (!failed && ::chdir(directory) != 0) failed = errno;
  if (!failed) {
    ::execve(program, argv, environ);
    failed = errno;
  }
  (void)!::write(report, &failed, sizeof failed);
  ::_exit(127);
}

}  // namespace

Error StartDetached(const std::string& program, const std::string& workingDirectory) {
  // The launcher runs as a grandchild whose parent ends at once, so it is reaped by the
  // system, never by us, and nothing of ours waits for it. A close-on-exec pipe reports
  // whether the exec itself failed: a successful exec closes it with nothing written.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error::New("start " + program + ": " + std::strerror(errno));
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    pid_t grandchild = ::fork();
    if (grandchild == 0) execLauncher(program.c_str(), workingDirectory.c_str(), argv, report[1]);
    if (grandchild < 0) {
      int failed = errno;
      (void)!::write(report[1], &failed, sizeof failed);
    }
    ::_exit(0);
  }
  int forkError = child < 0 ? errno : 0;
  ::close(report[1]);
  if (child > 0)
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  int failed = forkError;
  if (!failed) {
    ssize_t n;
    while ((n = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof failed)) failed = 0;
  }
  ::close(report[0]);
  if (failed) return Error::New("start " + program + ": " + std::strerror(failed));
  return {};
}

}  // namespace vimo::msi
