#include "msi/healthy.h"

#include <filesystem>
#include <system_error>

#include "base/path_text.h"

namespace vimo::msi {

bool Healthy(const std::string& directory) {
  if (directory.find('\0') != std::string::npos) return false;
  for (const char* relative : kRequiredFiles) {
    std::filesystem::path file = PathFromUtf8(directory) / PathFromUtf8(relative).make_preferred();
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) return false;
  }
  return true;
}

}  // namespace vimo::msi
