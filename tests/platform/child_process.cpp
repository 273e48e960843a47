/*
 * Starts a program with posix_spawn, its standard input and output tied to two pipes whose other
 * ends the parent keeps. Tests read its output line by line, close its input to let it finish,
 * then reap it. `reaped_` links the waiting, the liveness check and the destructor, so a pid
 * already given back is not signalled.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vimo::test {

ChildProcess::ChildProcess(const std::string& image, const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child, while the dup2 copies at 0 and 1
  // survive. A child holding `in[1]` itself would not see its input end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> all{image};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, image.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) throw std::runtime_error("posix_spawn " + image);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (in_ >= 0) ::close(in_);
  ::close(out_);
}

std::string ChildProcess::readLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

void ChildProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  // Keeps a second call, or the destructor, from closing a descriptor number since reused.
  in_ = -1;
}

int ChildProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

bool ChildProcess::running() const {
  siginfo_t info{};
  if (reaped_) return false;
  // WNOWAIT leaves a zombie for wait() to collect. With WNOHANG, `si_pid` stays 0 while the child
  // runs.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

std::string HelperImage() { return VIMO_PLATFORM_HELPER; }

void InstallHelper(const std::string& path) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(HelperImage(), path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace vimo::test
