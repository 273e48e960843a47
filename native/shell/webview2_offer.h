// The offer to install the WebView2 runtime when it is missing or too old: the dialogs, and
// the steps from the first check to a usable runtime, over seams the Windows layer fills in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "shell/shell.h"
#include "shell/webview2_runtime.h"

namespace vimo::webview2 {

inline constexpr const char* kOfferCancel = "取消 / Cancel";
inline constexpr const char* kOfferInstall = "安装 / Install";
inline constexpr const char* kOfferDownload = "打开下载页面 / Open download page";
// Microsoft's download page of the runtime, opened when the program carries no bootstrapper.
inline constexpr const char* kDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Install now or cancel; Escape and closing cancel.
shell::Dialog InstallOffer();
// The runtime is missing and this build cannot install it: open the download page or cancel.
shell::Dialog DownloadOffer();
// Shown while the bootstrapper runs.
inline constexpr const char* kInstallingTitle = "Vimo";
inline constexpr const char* kInstallingMessage =
    "正在安装 Microsoft Edge WebView2 运行时… · Installing the Microsoft Edge WebView2 Runtime…";

// "the WebView2 runtime was not installed": the user cancelled the offer, or went to the
// download page. The program ends without a window and without an error dialog.
const Error& OfferDeclined();

// Whether a failed runtime check is one the offer can mend.
bool NeedsRuntime(const Error& err);

// The environment's own BrowserVersionString ("120.0.2210.91", possibly followed by a channel
// name such as " beta"); RuntimeTooOld when it is below the floor or cannot be read.
Error CheckBrowserVersion(const std::string& text);

struct OfferSeams {
  // The runtime check (registry or fixed-version folder).
  std::function<Result<RuntimeInfo>()> find;
  // Shows the dialog; the pressed button's text.
  std::function<Result<std::string>(const shell::Dialog&)> ask;
  // Whether the program carries the bootstrapper.
  bool carried = false;
  // Unpacks the bootstrapper, runs it silently for this user while an "installing" indication
  // shows, waits and deletes it; its exit code.
  std::function<Result<std::uint32_t>()> install;
  // Opens kDownloadPage in the default browser.
  std::function<Error()> openDownloadPage;
};

// The runtime to use. `found` is the first check's outcome (the caller may have learnt more
// than `find` can, e.g. the environment's own version); an error that NeedsRuntime leads to
// the offer, others are returned as they are. After an install the check runs again and
// decides, whatever the bootstrapper's exit code was.
Result<RuntimeInfo> EnsureRuntime(const OfferSeams& seams, Result<RuntimeInfo> found);
// The same, starting with seams.find().
Result<RuntimeInfo> EnsureRuntime(const OfferSeams& seams);

}  // namespace vimo::webview2
