// A user of this machine for one end-to-end test: a home folder of their own holding the
// Windows folders the installer uses (LOCALAPPDATA, APPDATA, ProgramData) and a private runtime
// folder, and a folder of packages for the test's API server to offer.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace vimo::e2e {

class TestUser {
 public:
  TestUser();

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path localAppData() const { return home() / "AppData" / "Local"; }
  // The installer's default installation folder and the launcher's data root.
  std::filesystem::path installation() const { return localAppData() / "Programs" / "Vimo Launcher"; }
  std::filesystem::path dataRoot() const { return localAppData() / "VimoLauncher"; }
  std::filesystem::path packages() const { return home() / "packages"; }

  // Exactly the variables a program of this user sees (the caller adds PATH where it needs it).
  std::map<std::string, std::string> environment() const;
  // Offers the sample package `variant` as version `version` (default: the variant's own);
  // the copy's path.
  std::filesystem::path offer(const std::string& variant, const std::string& version = "") const;

 private:
  test::TempDir home_;
};

// The path of the sample package `variant` built beside the tests.
std::string SamplePackage(const std::string& variant);

}  // namespace vimo::e2e
