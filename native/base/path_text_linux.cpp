#include "base/path_text.h"

namespace vimo {

// Linux paths are bytes, which the program takes as UTF-8.
std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace vimo
