// Address prefixes written into the manifest: the server's origin and its mirrors.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::api_server {

// An absolute http or https address without query, fragment or user information, returned
// without its trailing slashes so that "/packages/..." can be appended.
Result<std::string> NormalizeUrlPrefix(const std::string& text);

}  // namespace vimo::api_server
