// The address acceptance rule every download and API address must pass.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace vimo::transfer {

// https, or plain http to 127.0.0.1 or localhost; no user information, no fragment.
// "invalid URL" or "HTTPS required" otherwise.
Error ValidateURL(const std::string& address);

using URLCheck = std::function<Error(const std::string& address)>;

}  // namespace vimo::transfer
