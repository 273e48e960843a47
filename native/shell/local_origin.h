// The shell's own origin, from which the page handler serves every page: the one origin
// allowed to load into the window and to reach the bound operations.
#pragma once

#include <string>

#include "base/error.h"
#include "shell/page.h"

namespace vimo::shell {

inline constexpr const char* kLocalScheme = "vimo";
inline constexpr const char* kLocalOrigin = "vimo://app";
inline constexpr const char* kStartUri = "vimo://app/";

// Whether `uri` is an address on the local origin (scheme and host exactly, no user or port).
bool IsLocalOrigin(const std::string& uri);

// The method-independent parts of a page request for `uri` on the local origin: path,
// rawPath and rawQuery. Fails for any other origin or a malformed address.
Result<PageRequest> PageRequestFor(const std::string& uri);

}  // namespace vimo::shell
