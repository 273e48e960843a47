#include "shell/webview2_offer.h"

#include <cstdio>

#include "base/outside_text.h"

namespace vimo::webview2 {
namespace {

std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

shell::Dialog InstallOffer() {
  return {shell::DialogType::Question,
          "Vimo",
          "需要 Microsoft Edge WebView2 运行时，是否立即安装？ · "
          "The Microsoft Edge WebView2 Runtime is required. Install it now?",
          {kOfferCancel, kOfferInstall},
          kOfferInstall};
}

shell::Dialog DownloadOffer() {
  return {shell::DialogType::Question,
          "Vimo",
          "未安装 Microsoft Edge WebView2 运行时，请从 Microsoft 下载页面安装后重试。 · "
          "The Microsoft Edge WebView2 Runtime is not installed. Install it from Microsoft's download page, "
          "then start again.",
          {kOfferCancel, kOfferDownload},
          kOfferDownload};
}

const Error& OfferDeclined() {
  static const Error err = Error::New("the WebView2 runtime was not installed");
  return err;
}

bool NeedsRuntime(const Error& err) { return err.is(RuntimeNotInstalled()) || err.is(RuntimeTooOld()); }

Error CheckBrowserVersion(const std::string& text) {
  // The version is the first word; a channel name may follow.
  const auto version = ParseVersion(std::string_view(text).substr(0, text.find(' ')));
  if (!version) return Error::Wrap("the web view reports version " + QuoteOutside(text), RuntimeTooOld());
  if (*version < kMinimumRuntime)
    return Error::Wrap("the web view reports version " + version->toString(), RuntimeTooOld());
  return {};
}

Result<RuntimeInfo> EnsureRuntime(const OfferSeams& seams, Result<RuntimeInfo> found) {
  if (found || !NeedsRuntime(found.error())) return found;
  if (!seams.carried) {
    auto answer = seams.ask(DownloadOffer());
    if (!answer) return Fail(Error::Wrap("the WebView2 runtime offer", answer.error()));
    if (*answer == kOfferDownload) {
      if (Error err = seams.openDownloadPage()) return Fail(Error::Wrap("cannot open the download page", err));
    }
    return Fail(OfferDeclined());
  }
  auto answer = seams.ask(InstallOffer());
  if (!answer) return Fail(Error::Wrap("the WebView2 runtime offer", answer.error()));
  if (*answer != kOfferInstall) return Fail(OfferDeclined());
  auto code = seams.install();
  if (!code) return Fail(Error::Wrap("cannot install the WebView2 runtime", code.error()));
  // The bootstrapper's exit codes are not documented: the check decides.
  auto again = seams.find();
  if (again) return again;
  return Fail(Error::Wrap(
      "WebView2 运行时安装失败 · The WebView2 runtime could not be installed (exit code " + Hex(*code) + ")",
      again.error()));
}

Result<RuntimeInfo> EnsureRuntime(const OfferSeams& seams) { return EnsureRuntime(seams, seams.find()); }

}  // namespace vimo::webview2
