// The installer's command-line defaults: the mode, and the page and configuration addresses
// on the first API origin.
#pragma once

#include <string>

#include "setup/vocabulary.h"

namespace vimo::app {

inline constexpr const char* kDefaultMode = setup::mode::kAuto;
inline std::string DefaultUIURL(const std::string& apiOrigin) { return apiOrigin + "/installer/"; }
inline std::string DefaultConfigURL(const std::string& apiOrigin) { return apiOrigin + "/config"; }

}  // namespace vimo::app
