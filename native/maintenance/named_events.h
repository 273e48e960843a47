// The named-event layer: a per-user object that is "set" while any holder, in any process,
// holds it, and that disappears when the last holder lets go.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/closer.h"

namespace vimo::maintenance {

class NamedEvents {
 public:
  virtual ~NamedEvents() = default;
  // Creates the event or opens the existing one, sets it, and holds it until Close.
  virtual Result<std::unique_ptr<platform::Closer>> hold(const std::string& name) = 0;
  // Whether some holder holds the event now.
  virtual Result<bool> isSet(const std::string& name) = 0;
};

// On Windows the event is a manual-reset event object, created signalled, named as given.
// On Linux the event is a file in the user's runtime directory ($XDG_RUNTIME_DIR, or a
// private /tmp/vimo-UID) named after the event with "\" as "-". Every holder keeps a shared
// open-file-description lock (F_OFD_SETLKW, F_RDLCK) on it; an observer asks with F_OFD_GETLK
// for a write lock: any conflicting lock means the event is set. The last holder to close
// deletes the file.
NamedEvents& HostNamedEvents();

}  // namespace vimo::maintenance
