// Windows named events: a manual-reset event object in the session's "Local\" namespace,
// created signalled. The object lives while any process holds a handle to it.
#include <windows.h>

#include "maintenance/named_events.h"
#include "platform/handle_closer_win.h"
#include "platform/handle_win.h"
#include "platform/system_error_win.h"

namespace vimo::maintenance {
namespace {

using platform::SystemError;
using platform::UniqueHandle;

class WinNamedEvents final : public NamedEvents {
 public:
  Result<std::unique_ptr<platform::Closer>> hold(const std::string& name) override {
    auto wide = platform::WideText(name);
    if (!wide) return Fail(wide.error());
    UniqueHandle h(CreateEventW(nullptr, TRUE, TRUE, wide->c_str()));
    // ERROR_ALREADY_EXISTS still yields a handle to the launcher's event: it is joined.
    if (!h) return Fail(SystemError("create event", name, GetLastError()));
    // An existing event keeps its state; set it for our part.
    if (!SetEvent(h.get())) return Fail(SystemError("set event", name, GetLastError()));
    return std::make_unique<platform::HandleCloser>(std::move(h), "close event", name);
  }

  Result<bool> isSet(const std::string& name) override {
    auto wide = platform::WideText(name);
    if (!wide) return Fail(wide.error());
    UniqueHandle h(OpenEventW(SYNCHRONIZE, FALSE, wide->c_str()));
    if (!h) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND) return false;
      return Fail(SystemError("open event", name, e));
    }
    switch (WaitForSingleObject(h.get(), 0)) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      default:
        return Fail(SystemError("query event", name, GetLastError()));
    }
  }
};

}  // namespace

NamedEvents& HostNamedEvents() {
  static WinNamedEvents events;
  return events;
}

}  // namespace vimo::maintenance
