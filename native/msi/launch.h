// The OS layer of Open: starts a program detached from our standard streams, and lets a
// background waiter reap it when it ends.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::msi {

// Starts `program` with no arguments in `workingDirectory`, with our environment and its
// standard streams on the null device. Returns once it has been started.
Error StartDetached(const std::string& program, const std::string& workingDirectory);

}  // namespace vimo::msi
