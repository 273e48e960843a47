// Writes minimal shell-link (.lnk) files for test fixtures: a header and a LinkInfo with
// the local base path, optionally in its Unicode form.
#pragma once

#include <string>

namespace vimo::test {

std::string ShellLink(const std::string& target, bool unicode = false);

}  // namespace vimo::test
