/*
 * Starts a child with posix_spawn, its standard input and output joined to two pipes whose other
 * ends stay here. wait collects the exit status and marks the child as reaped; the destructor
 * kills and collects a child that was not waited for, then closes the pipes.
 */
#include "platform/piped_child.h"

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

struct PipedChild::System {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  // Once the child is collected, its id may pass to another process, so the destructor must not
  // signal it any more.
  bool reaped = false;
};

PipedChild::PipedChild(const std::string& image, const std::vector<std::string>& args)
    : system_(std::make_unique<System>()) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of every spawned child, while the dup2 copies at 0 and 1
  // stay open. A child that inherited the write end of its own input would never see that input
  // end.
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
  int rc = ::posix_spawn(&system_->pid, image.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  system_->in = in[1];
  system_->out = out[0];
  if (rc != 0) throw std::runtime_error("posix_spawn " + image);
}

PipedChild::~PipedChild() {
  if (!system_->reaped) {
    ::kill(system_->pid, SIGKILL);
    wait();
  }
  closeInput();
  ::close(system_->out);
}

std::uint32_t PipedChild::pid() const { return static_cast<std::uint32_t>(system_->pid); }

std::string PipedChild::readLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(system_->out, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

void PipedChild::closeInput() {
  if (system_->in >= 0) ::close(system_->in);
  // Makes a second call do nothing; the destructor calls this again, when the number may already
  // belong to another file.
  system_->in = -1;
}

int PipedChild::wait() {
  int status = 0;
  while (::waitpid(system_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  system_->reaped = true;
  return status;
}

bool PipedChild::running() const {
  siginfo_t info{};
  if (system_->reaped) return false;
  // WNOWAIT just looks and leaves an ended child for wait to collect. While the child runs,
  // WNOHANG returns at once with si_pid still 0.
  if (::waitid(P_PID, static_cast<id_t>(system_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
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
