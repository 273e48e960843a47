// A second process for the cross-process tests. It runs one session under the given
// LOCALAPPDATA and holds it, saying "started" when it does:
//   session_holder LOCALAPPDATA PACKAGE DIRECTORY
//     installs the package and holds at the first message until its input closes;
//   session_holder LOCALAPPDATA DIRECTORY install|repair|uninstall PACKAGE-OR-CODE ACTION
//     runs that session and holds at the start of ACTION until it is killed, so that a test
//     can kill a session at a known step.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "msi/install.h"
#include "msi/layer_linux.h"

namespace {

bool announced = false;

void announce() {
  announced = true;
  std::printf("started\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr,
                 "usage: session_holder LOCALAPPDATA PACKAGE DIRECTORY\n"
                 "       session_holder LOCALAPPDATA DIRECTORY install|repair|uninstall PACKAGE-OR-CODE ACTION\n");
    return 2;
  }
  const std::string localAppData = argv[1];
  const std::string log = localAppData + "/holder.log";
  vimo::msi::standin::LinuxLayer layer(localAppData);
  vimo::Result<bool> r;
  if (argc == 4) {
    r = vimo::msi::installMSI(layer, argv[2], argv[3], log, false, [](const vimo::msi::OperationProgress&) {
      if (announced) return;
      announce();
      char c;
      while (read(0, &c, 1) > 0) {
      }
    });
  } else {
    const std::string directory = argv[2], operation = argv[3], target = argv[4], action = argv[5];
    auto hold = [&](const vimo::msi::OperationProgress& p) {
      if (p.Action != action) return;
      announce();
      for (;;) pause();
    };
    if (operation == "uninstall")
      r = vimo::msi::Uninstall(layer, target, directory, log, hold);
    else
      r = vimo::msi::installMSI(layer, target, directory, log, operation == "repair", hold);
  }
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return announced || argc == 4 ? 0 : 3;
}
