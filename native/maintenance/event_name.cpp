#include "maintenance/event_name.h"

#include "base/sha256.h"

namespace vimo::maintenance {

std::string eventName(const std::string& dataRoot, const platform::PathStyle& paths) {
  return "Local\\VimoMaintenance-" + Sha256Hex(paths.fold(dataRoot)).substr(0, 32);
}

}  // namespace vimo::maintenance
