#include "setup/config.h"

#include <string>

namespace vimo::setup {
namespace {

std::string InMilliseconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace

Error Config::Validate() const {
  if (RouterTimings.choiceDeadline >= ManifestDeadline)
    return Error::New("the router's choice deadline (" + InMilliseconds(RouterTimings.choiceDeadline) +
                      ") must be shorter than the manifest deadline (" + InMilliseconds(ManifestDeadline) + ")");
  return {};
}

}  // namespace vimo::setup
