// The sample Vimo Launcher: stays running until asked to close or until the installer sets
// the maintenance event of its data root; with "--update" it hands over to its own copy of
// the installer, as the real launcher does, and exits.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "maintenance/signal.h"

extern char** environ;

namespace {

// Starts resources/VimoSetup.exe beside this program to update us once we have exited.
int handOverToInstaller(const char* self) {
  std::filesystem::path dir = std::filesystem::absolute(self).parent_path();
  std::string setup = (dir / "resources" / "VimoSetup.exe").string();
  std::string mode = "--mode=update";
  std::string wait = "--wait-pid=" + std::to_string(getpid());
  char* argv[] = {setup.data(), mode.data(), wait.data(), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, setup.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    std::fprintf(stderr, "start %s: %s\n", setup.c_str(), std::strerror(rc));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--update") == 0) return handOverToInstaller(argv[0]);

  sigset_t closing;
  sigemptyset(&closing);
  sigaddset(&closing, SIGTERM);
  sigaddset(&closing, SIGINT);
  sigaddset(&closing, SIGHUP);
  sigprocmask(SIG_BLOCK, &closing, nullptr);
  // From here a close request is taken; say so for whoever watches our output, if anyone.
  signal(SIGPIPE, SIG_IGN);
  std::printf("running\n");
  std::fflush(stdout);
  // The data root is %LOCALAPPDATA%\VimoLauncher, as the installer has it.
  const char* local = std::getenv("LOCALAPPDATA");
  std::string dataRoot = local && *local ? std::string(local) + "/VimoLauncher" : "";
  const timespec poll{0, 250'000'000};
  for (;;) {
    if (sigtimedwait(&closing, nullptr, &poll) >= 0) return 0;
    auto set = dataRoot.empty() ? vimo::Result<bool>(false) : vimo::maintenance::IsSignalled(dataRoot);
    if (set && *set) {
      std::fprintf(stderr, "maintenance started: closing\n");
      return 0;
    }
  }
}
