#include "msi/open.h"

#include <filesystem>
#include <system_error>

#include "base/path_text.h"
#include "msi/detect.h"
#include "msi/launch.h"

namespace vimo::msi {

Error Open(const std::string& directory) {
  const std::filesystem::path file = PathFromUtf8(directory) / PathFromUtf8(kLauncherExecutable);
  const std::string program = PathToUtf8(file);
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec) return Error::New("stat " + program + ": " + ec.message());
  return StartDetached(program, directory);
}

}  // namespace vimo::msi
