// std::filesystem::path to and from the program's UTF-8 text. On Windows the library would
// convert a narrow string with the ANSI code page, which loses any name outside it; these
// convert explicitly through UTF-16 there, and pass the bytes through on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vimo {

// Invalid UTF-8 becomes U+FFFD on Windows.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace vimo
