#include "setup/refusals.h"

namespace vimo::setup::refusal {

#define VIMO_SENTINEL(name, text)          \
  const Error& name() {                    \
    static const Error err = Error::New(text); \
    return err;                            \
  }

VIMO_SENTINEL(OperationInProgress, "operation in progress")
VIMO_SENTINEL(InvalidMaintenanceMode, "invalid maintenance mode")
VIMO_SENTINEL(InvalidLanguage, "invalid language")
VIMO_SENTINEL(InvalidOperation, "invalid operation")
VIMO_SENTINEL(ReleaseNotReady, "release not ready")
VIMO_SENTINEL(InstallerRunning, "Windows Installer is running")
VIMO_SENTINEL(NotInstalled, "not installed")
VIMO_SENTINEL(DowngradeNotAllowed, "downgrade is not allowed")
VIMO_SENTINEL(UninstallDidNotRemove, "uninstall did not remove the product")
VIMO_SENTINEL(VersionNotVerified, "installed version could not be verified")
VIMO_SENTINEL(Closing, "the installer is closing")

#undef VIMO_SENTINEL

}  // namespace vimo::setup::refusal
