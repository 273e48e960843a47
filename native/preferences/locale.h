// The interface language shared with the launcher: "locale.json" in the "launcher" folder of
// the launcher's data root, a compact object with one member, "locale".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimo::preferences {

inline constexpr std::array<std::string_view, 5> kLocales = {"en", "ja", "ko", "zh-Hans", "zh-Hant"};
inline constexpr const char* kDefaultLocale = "en";

// Exactly one of the five, case included.
bool IsLocale(std::string_view text);

// "invalid argument": the locale to store is not one of the five.
const Error& InvalidArgument();

// The stored locale; "en" when the file is missing, unreadable, malformed, or holds anything
// but one of the five.
std::string Locale(const std::string& dataRoot);

// Writes {"locale":"..."} in place (the launcher may hold the file, so no rename): creates
// the folders owner-only and the file 0600, or cuts the existing file and rewrites it.
Error SetLocale(const std::string& dataRoot, const std::string& locale);

}  // namespace vimo::preferences
