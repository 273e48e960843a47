// api-server: the reference makers' API server, for development, demos and tests.
#include <pthread.h>
#include <signal.h>

#include <iostream>

#include "tools/api-server/api_server.h"
#include "tools/api-server/command_line.h"

int main(int argc, char** argv) {
  using namespace vimo::api_server;
  auto cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl) {
    std::cerr << "api-server: " << cl.error().message() << "\n(see api-server --help)\n";
    return 2;
  }
  if (cl->help) {
    std::cout << Usage();
    return 0;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ApiServer server(std::move(cl->options));
  if (auto err = server.start()) {
    std::cerr << "api-server: " << err.message() << "\n";
    return 1;
  }
  std::cout << "listening on " << server.listenUrl() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
