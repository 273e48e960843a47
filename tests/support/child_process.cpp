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
  // Keyed by name, so an option replaces an inherited variable instead of adding a second entry.
  // The split is at the first '=': A=b=c gives A with the value b=c.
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
  // Taken only after envText is full: growing it could move the strings and leave these pointers
  // dangling.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = getpid();
  int out[2] = {-1, -1};
  if (options.collectOutput && pipe2(out, O_CLOEXEC) != 0) return Fail(std::string("pipe2: ") + std::strerror(errno));

  pid_t pid = fork();
  if (pid < 0) {
    const std::string error = std::strerror(errno);
    if (out[0] >= 0) {
      close(out[0]);
      close(out[1]);
    }
    return Fail("fork: " + error);
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no signal will come; a
    // changed parent pid shows it.
    if (getppid() != parent) _exit(127);
    if (options.collectOutput) {
      // The copies made by dup2 lack close-on-exec, so 1 and 2 survive the exec while the pipe's
      // own descriptors close.
      dup2(out[1], 1);
      dup2(out[1], 2);
    } else if (options.quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    // Cleared in the child alone, so the flag on the parent's descriptor stays as it was.
    if (options.keepFd >= 0) fcntl(options.keepFd, F_SETFD, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, the reader would never see the end of the output.
  if (out[1] >= 0) close(out[1]);
  int pidfd = PidFd(pid);
  if (pidfd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (out[0] >= 0) close(out[0]);
    return Fail(std::string("pidfd_open: ") + std::strerror(errno));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, pidfd));
  // The thread keeps a raw pointer, which holds because the object is on the heap and its
  // destructor joins the thread through stop.
  if (out[0] >= 0) child->reader_ = std::thread([c = child.get(), fd = out[0]] { c->collect(fd); });
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  close(pidfd_);
}

void ChildProcess::collect(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    output_.append(buffer, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  outputEnded_ = true;
  cv_.notify_all();
}

bool ChildProcess::waitForOutput(const std::string& text) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return outputEnded_ || output_.find(text) != std::string::npos; });
  // The wait ends on a match or on the end of the output, so a fresh search tells which.
  return output_.find(text) != std::string::npos;
}

std::string ChildProcess::output() {
  std::lock_guard lock(mu_);
  return output_;
}

bool ChildProcess::exited() { return static_cast<bool>(wait(std::chrono::milliseconds(0))); }

Result<int> ChildProcess::wait(std::chrono::milliseconds wait) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  pollfd p{pidfd_, POLLIN, 0};
  int n;
  do n = poll(&p, 1, int(wait.count()));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return Fail("child process " + std::to_string(pid_) + " still running");
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return Fail(std::string("waitpid: ") + std::strerror(errno));
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (status_ < 0) {
    kill(pid_, SIGTERM);
    if (!wait(grace)) {
      kill(pid_, SIGKILL);
      (void)wait(std::chrono::hours(1));
    }
  }
  // The reader ends when the output closes, which the child's end brings.
  if (reader_.joinable()) reader_.join();
}

}  // namespace vimo::test
