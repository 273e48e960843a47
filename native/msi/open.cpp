#include "msi/open.h"

#include <filesystem>
#include <system_error>

#include "msi/detect.h"
#include "msi/launch.h"

namespace vimo::msi {

Error Open(const std::string& directory) {
  std::string program = (std::filesystem::path(directory) / kLauncherExecutable).string();
  std::error_code ec;
  (void)std::filesystem::status(program, ec);
  if (ec) return Error::New("stat " + program + ": " + ec.message());
  return StartDetached(program, directory);
}

}  // namespace vimo::msi
