// The errors with which the setup service refuses a call or ends an operation, each a
// sentinel so callers can recognise it with `is`.
#pragma once

#include "base/error.h"

namespace vimo::setup::refusal {

const Error& OperationInProgress();        // "operation in progress"
const Error& InvalidMaintenanceMode();     // "invalid maintenance mode"
const Error& InvalidLanguage();            // "invalid language"
const Error& InvalidOperation();           // "invalid operation"
const Error& ReleaseNotReady();            // "release not ready"
const Error& InstallerRunning();           // "Windows Installer is running"
const Error& NotInstalled();               // "not installed"
const Error& DowngradeNotAllowed();        // "downgrade is not allowed"
const Error& UninstallDidNotRemove();      // "uninstall did not remove the product"
const Error& VersionNotVerified();         // "installed version could not be verified"
const Error& Closing();                    // "the installer is closing"

}  // namespace vimo::setup::refusal
