// Settings scripts/wine-tests.sh hands to the Windows tests through the environment: the
// addresses of the reference API server it started and the test CA's files.
#pragma once

#include <string>

namespace vimo::test {

// The value of `name`; an empty string (and a test failure saying why) when it is unset.
std::string RequiredEnv(const char* name);

// Whether the test runs under Wine. Tests that replace the user's own settings (the WebView2
// runtime's registration) run only there, in the harness's scratch prefix.
bool UnderWine();

}  // namespace vimo::test
