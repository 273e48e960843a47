#include "maintenance/event_name.h"

#include "base/sha256.h"

namespace vimo::maintenance {

std::string eventName(const std::string& dataRoot, const platform::PathStyle& paths) {
  std::string folded = paths.fold(dataRoot);
  auto sha = Sha256::New();
  sha->update(folded.data(), folded.size());
  return "Local\\VimoMaintenance-" + ToHex(sha->finish()).substr(0, 32);
}

}  // namespace vimo::maintenance
