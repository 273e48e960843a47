// The Windows side of the WebView2 runtime offer: the bootstrapper the executable carries as an
// RCDATA resource, unpacked as a new file, run silently for this user behind a progress dialog
// and deleted; Microsoft's download page in the default browser; the dialogs before the window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "shell/shell.h"
#include "shell/webview2_offer.h"

namespace vimo::webview2 {

// The RCDATA resource's name (installer/CMakeLists.txt adds it when the build names a bootstrapper).
inline constexpr wchar_t kBootstrapperResource[] = L"VIMO_WEBVIEW2_BOOTSTRAPPER";

// Whether `module` (null: the executable) carries the bootstrapper.
bool CarriesBootstrapper(HMODULE module);

// Where this process unpacks the bootstrapper in `folder`.
std::string BootstrapperPath(const std::string& folder);

// Writes the carried bootstrapper to BootstrapperPath(folder), creating `folder` when missing.
// The file is created new: a name already taken fails and is left as it was.
Result<std::string> ExtractBootstrapper(HMODULE module, const std::string& folder);

// Runs `exe` with "/silent /install" and waits for it while a dialog with a moving progress
// bar shows; its exit code.
Result<std::uint32_t> RunBootstrapper(const std::string& exe);

// ExtractBootstrapper, RunBootstrapper, then the file deleted whatever the outcome.
Result<std::uint32_t> InstallCarriedBootstrapper(HMODULE module, const std::string& folder);

// kDownloadPage in the default browser.
Error OpenDownloadPage();

}  // namespace vimo::webview2

namespace vimo::shell::win {

// A dialog of the program's before its window exists, on this thread, pumping its messages
// until it is answered. While it is open, the automation channel (VIMO_SHELL_AUTOMATION)
// answers the dialog requests, so tests drive it as they drive the window's dialogs.
Result<std::string> AskBeforeWindow(const Dialog& dialog);

// The offer's seams for this program: FindRuntime, dialogs before the window, the executable's
// own bootstrapper unpacked into `folder`, the default browser.
webview2::OfferSeams HostOfferSeams(const std::string& folder);

// shell::Run with these seams for the runtime check and offer (Run uses HostOfferSeams).
Error RunWithRuntimeOffer(const Options& options, const webview2::OfferSeams& offer);

}  // namespace vimo::shell::win
