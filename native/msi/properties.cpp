#include "msi/properties.h"

#include <filesystem>

#include "base/path_text.h"

namespace vimo::msi {

Result<std::string> msiProperties(const std::string& directory, bool repair) {
  if (directory.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos ||
      !PathFromUtf8(directory).is_absolute())
    return Fail("invalid installation directory");
  std::string props = "REBOOT=ReallySuppress ALLUSERS=\"\" MSIINSTALLPERUSER=1 APPLICATIONFOLDER=\"" + directory + "\"";
  if (repair) props += kRepairProperties;
  return props;
}

}  // namespace vimo::msi
