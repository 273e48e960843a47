#include "e2e/vimoctl_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace vimo::e2e {

VimoctlProcess::VimoctlProcess(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv{VIMOCTL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  if (const char* path = std::getenv("PATH")) envp.push_back(std::string("PATH=") + path);
  for (const auto& [name, value] : env) envp.push_back(name + "=" + value);
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto argp = pointers(argv);
  auto envpp = pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envpp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("spawn vimoctl");
  }
  out_ = out[0];
}

VimoctlProcess::~VimoctlProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
}

std::optional<std::string> VimoctlProcess::readLine() {
  for (;;) {
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, "");
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Json> VimoctlProcess::nextState() {
  auto line = readLine();
  if (!line) return std::nullopt;
  // A line that is not JSON still counts, as a string, so a test sees what was printed.
  Json state = Json::parse(*line, nullptr, false);
  if (state.is_discarded()) state = *line;
  states.push_back(state);
  return state;
}

int VimoctlProcess::finish() {
  while (nextState()) {
  }
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

bool VimoctlRun::saw(const std::string& phase) const {
  for (const auto& s : states)
    if (s.is_object() && s["phase"] == phase) return true;
  return false;
}

std::string VimoctlRun::field(const char* key) const {
  if (states.empty() || !states.back()[key].is_string()) return "(none)";
  return states.back()[key].get<std::string>();
}

std::ostream& operator<<(std::ostream& os, const VimoctlRun& run) {
  os << "exit " << run.status << "\n";
  for (const auto& s : run.states) os << s.dump() << "\n";
  return os;
}

VimoctlRun RunVimoctl(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  VimoctlProcess process(env, args);
  VimoctlRun run;
  run.status = process.finish();
  run.states = process.states;
  return run;
}

}  // namespace vimo::e2e
