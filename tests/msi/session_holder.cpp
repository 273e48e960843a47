// A second process for the cross-process tests: starts installing a package under the given
// LOCALAPPDATA, says "started" at its first message, and holds the session until its input closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "msi/install.h"
#include "msi/layer_linux.h"

namespace {
bool announced = false;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: session_holder LOCALAPPDATA PACKAGE DIRECTORY\n");
    return 2;
  }
  vimo::msi::standin::LinuxLayer layer(argv[1]);
  auto r = vimo::msi::installMSI(layer, argv[2], argv[3], std::string(argv[1]) + "/holder.log", false,
                                 [](const vimo::msi::Progress&) {
                                   if (announced) return;
                                   announced = true;
                                   std::printf("started\n");
                                   std::fflush(stdout);
                                   char c;
                                   while (read(0, &c, 1) > 0) {
                                   }
                                 });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
