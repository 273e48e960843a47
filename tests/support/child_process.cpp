// Child processes for tests, waited for through a pidfd.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vimo::test {
namespace {

int PidFd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ChildOptions& options) {
  if (options.argv.empty()) return Fail("child process: no program");
  // Everything the child needs is built before fork: only async-signal-safe calls follow.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) vars[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (options.quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (options.keepFd >= 0) fcntl(options.keepFd, F_SETFD, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int pidfd = PidFd(pid);
  if (pidfd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return Fail(std::string("pidfd_open: ") + std::strerror(errno));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

ChildProcess::~ChildProcess() {
  stop();
  close(pidfd_);
}

bool ChildProcess::exited() { return static_cast<bool>(wait(std::chrono::milliseconds(0))); }

Result<int> ChildProcess::wait(std::chrono::milliseconds wait) {
  if (status_ >= 0) return status_;
  pollfd p{pidfd_, POLLIN, 0};
  int n;
  do n = poll(&p, 1, int(wait.count()));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return Fail("child process " + std::to_string(pid_) + " still running");
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return Fail(std::string("waitpid: ") + std::strerror(errno));
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (status_ >= 0) return;
  kill(pid_, SIGTERM);
  if (wait(grace)) return;
  kill(pid_, SIGKILL);
  (void)wait(std::chrono::hours(1));
}

}  // namespace vimo::test
