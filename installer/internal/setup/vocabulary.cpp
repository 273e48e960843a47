#include "setup/vocabulary.h"

#include <algorithm>

namespace vimo::setup {

bool IsMode(std::string_view text) { return std::ranges::find(kModes, text) != kModes.end(); }

bool IsOperation(std::string_view text) { return std::ranges::find(kOperations, text) != kOperations.end(); }

bool InsideInstaller(std::string_view p) {
  return p == phase::kInstalling || p == phase::kUninstalling || p == phase::kCleaning || p == phase::kChecking;
}

}  // namespace vimo::setup
