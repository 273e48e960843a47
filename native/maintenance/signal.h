// The installer's side of the maintenance event: set and held while the launcher's
// programs are being stopped and replaced.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "maintenance/named_events.h"
#include "platform/closer.h"

namespace vimo::maintenance {

// Sets the event of `dataRoot` and holds it until the closer is closed. An event the
// launcher already holds is joined, not replaced.
Result<std::unique_ptr<platform::Closer>> Signal(const std::string& dataRoot, NamedEvents& events = HostNamedEvents());

// The launcher's side: whether maintenance is running for `dataRoot`.
Result<bool> IsSignalled(const std::string& dataRoot, NamedEvents& events = HostNamedEvents());

}  // namespace vimo::maintenance
