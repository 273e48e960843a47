// Errors of WinHTTP calls as values: the code and what it means, so that logs and tests can
// tell a refused certificate (12157, 12175) from a refused connection.
#pragma once

#include <windows.h>

#include "base/error.h"

namespace vimo::net {

// "WinHTTP error 12029: cannot connect".
Error WinHttpError(DWORD code);

}  // namespace vimo::net
