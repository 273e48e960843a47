// The OS layer of Open: starts a program detached from our standard streams and from us;
// nothing of ours waits for it or keeps a handle to it.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::msi {

// Starts `program` with no arguments in `workingDirectory`, with our environment and its
// standard streams on the null device. Returns once it has been started.
Error StartDetached(const std::string& program, const std::string& workingDirectory);

}  // namespace vimo::msi
