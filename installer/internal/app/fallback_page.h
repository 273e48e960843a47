// The page served in place of the setup page when that cannot be loaded: a bilingual
// "Network error" notice with a retry button and the frameless window's own controls.
#pragma once

#include <string_view>

namespace vimo::app {

// A complete HTML document in UTF-8.
std::string_view FallbackPage();

}  // namespace vimo::app
