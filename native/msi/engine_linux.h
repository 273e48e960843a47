// The stand-in's installer engine: installs, upgrades, repairs and removes real .msi packages
// per user, sending the handler the messages Windows Installer sends and logging each step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "msi/record_linux.h"
#include "msi/registry_linux.h"

namespace vimo::msi::standin {

// How a session reaches its caller: `send` hands one message to the registered handler and
// returns its answer; `log` writes one line of the verbose log.
struct SessionIO {
  std::function<int(std::uint32_t type, const Record& record)> send;
  std::function<void(const std::string& line)> log;
};

// Progress ticks of the work that is not file bytes.
inline constexpr int kTicksPerFile = 4096;
inline constexpr int kRegisterTicks = 65536;

class Engine {
 public:
  explicit Engine(Registry registry) : registry_(std::move(registry)) {}

  // MsiInstallProduct: install, major upgrade or, with REINSTALL, repair.
  std::uint32_t install(const std::string& packagePath, const std::string& properties, SessionIO& io) const;
  // MsiConfigureProductEx; only install state absent (2), removal, is supported.
  std::uint32_t configure(const std::string& productCode, int installLevel, int installState,
                          const std::string& properties, SessionIO& io) const;

  const Registry& registry() const { return registry_; }

 private:
  Registry registry_;
};

}  // namespace vimo::msi::standin
