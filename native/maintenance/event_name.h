// The name of the maintenance event shared with the launcher, derived from the data root so
// that both sides, cleaning and lower-casing alike, arrive at the same name.
#pragma once

#include <string>

#include "platform/paths.h"

namespace vimo::maintenance {

// "Local\VimoMaintenance-" and the first 16 bytes of the SHA-256 of the cleaned,
// lower-cased data root, as 32 lower-case hexadecimal digits.
std::string eventName(const std::string& dataRoot, const platform::PathStyle& paths = platform::PathStyle::Host());

}  // namespace vimo::maintenance
