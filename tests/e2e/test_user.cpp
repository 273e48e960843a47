#include "e2e/test_user.h"

namespace vimo::e2e {

namespace fs = std::filesystem;

TestUser::TestUser() {
  fs::create_directories(localAppData());
  fs::create_directories(packages());
  // The runtime folder must be the user's alone, as XDG_RUNTIME_DIR is.
  fs::create_directories(home() / "run");
  fs::permissions(home() / "run", fs::perms::owner_all);
}

std::map<std::string, std::string> TestUser::environment() const {
  return {{"HOME", home().string()},
          {"LOCALAPPDATA", localAppData().string()},
          {"APPDATA", (home() / "AppData" / "Roaming").string()},
          {"ProgramData", (home() / "ProgramData").string()},
          {"XDG_RUNTIME_DIR", (home() / "run").string()},
          {"XDG_CONFIG_HOME", (home() / ".config").string()},
          {"XDG_CACHE_HOME", (home() / ".cache").string()},
          {"XDG_DATA_HOME", (home() / ".local" / "share").string()}};
}

fs::path TestUser::offer(const std::string& variant, const std::string& version) const {
  fs::path copy = packages() / ("vimo-launcher-" + (version.empty() ? variant : version) + ".msi");
  fs::copy_file(SamplePackage(variant), copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::string SamplePackage(const std::string& variant) {
  return std::string(VIMO_SAMPLE_PACKAGE_DIR) + "/vimo-launcher-" + variant + ".msi";
}

}  // namespace vimo::e2e
