// The words of the setup state: its phases, maintenance modes, operations and outcome codes,
// exactly as the page reads them.
#pragma once

#include <array>
#include <string_view>

namespace vimo::setup {

namespace phase {
inline constexpr const char* kLoading = "loading";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kError = "error";
inline constexpr const char* kProbing = "probing";
inline constexpr const char* kWaiting = "waiting";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kVerifying = "verifying";
inline constexpr const char* kInstalling = "installing";
inline constexpr const char* kUninstalling = "uninstalling";
inline constexpr const char* kCleaning = "cleaning";
inline constexpr const char* kChecking = "checking";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kCancelled = "cancelled";
}  // namespace phase

// Maintenance modes; the last four are also the operations.
namespace mode {
inline constexpr const char* kAuto = "auto";
inline constexpr const char* kInstall = "install";
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kRepair = "repair";
inline constexpr const char* kUninstall = "uninstall";
}  // namespace mode

namespace outcome {
inline constexpr const char* kPreflightFailed = "preflight_failed";
inline constexpr const char* kDownloadFailed = "download_failed";
inline constexpr const char* kInstallerFailed = "installer_failed";
inline constexpr const char* kCleanupFailed = "cleanup_failed";
inline constexpr const char* kVerificationFailed = "verification_failed";
inline constexpr const char* kLaunchFailed = "launch_failed";
}  // namespace outcome

inline constexpr std::array<std::string_view, 13> kPhases = {
    phase::kLoading,      phase::kReady,    phase::kError,    phase::kProbing,   phase::kWaiting,
    phase::kDownloading,  phase::kVerifying, phase::kInstalling, phase::kUninstalling, phase::kCleaning,
    phase::kChecking,     phase::kCompleted, phase::kCancelled};
inline constexpr std::array<std::string_view, 5> kModes = {mode::kAuto, mode::kInstall, mode::kUpdate,
                                                           mode::kRepair, mode::kUninstall};
inline constexpr std::array<std::string_view, 4> kOperations = {mode::kInstall, mode::kUpdate, mode::kRepair,
                                                                mode::kUninstall};
inline constexpr std::array<std::string_view, 6> kOutcomes = {
    outcome::kPreflightFailed, outcome::kDownloadFailed,      outcome::kInstallerFailed,
    outcome::kCleanupFailed,   outcome::kVerificationFailed, outcome::kLaunchFailed};

// Exact, case-sensitive membership.
bool IsMode(std::string_view text);
bool IsOperation(std::string_view text);
// Windows Installer has been entered: "installing", "uninstalling", "cleaning" or "checking".
bool InsideInstaller(std::string_view phase);

}  // namespace vimo::setup
