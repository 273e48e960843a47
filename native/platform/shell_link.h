// The public shell-link (.lnk) format, read far enough to give the target path of a link
// to a local file: the LinkInfo's local base path and common path suffix.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimo::platform {

// The target of the link in `data`; an error when the data is not a shell link or names no
// local target. Bounds are checked everywhere: the file is outside input.
Result<std::string> ShellLinkTarget(std::string_view data);

}  // namespace vimo::platform
