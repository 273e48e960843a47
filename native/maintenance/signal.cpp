#include "maintenance/signal.h"

#include "maintenance/event_name.h"

namespace vimo::maintenance {

Result<std::unique_ptr<platform::Closer>> Signal(const std::string& dataRoot, NamedEvents& events) {
  return events.hold(eventName(dataRoot));
}

Result<bool> IsSignalled(const std::string& dataRoot, NamedEvents& events) { return events.isSet(eventName(dataRoot)); }

}  // namespace vimo::maintenance
