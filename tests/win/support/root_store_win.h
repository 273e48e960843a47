// Trust for the Wine test prefix: adds a PEM certificate authority to the current user's Root
// store, as an administrator would install a company CA.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::test {

Error AddRootCertificate(const std::string& pemFile);

}  // namespace vimo::test
