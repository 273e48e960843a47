// The stand-in's per-user product registry under LOCALAPPDATA: one entry per installed
// product, with its properties, installed files and a cached copy of its package.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::msi::standin {

struct Registration {
  std::string ProductCode;
  std::string UpgradeCode;
  std::string VersionString;
  std::string ProductName;
  std::string InstallLocation;  // empty, as Windows Installer leaves it
  std::string LocalPackage;     // the cached package
  std::string Root;             // APPLICATIONFOLDER it was installed into
  std::vector<std::string> Files;                  // absolute paths
  std::map<std::string, std::string> Components;  // ComponentId to its key file's absolute path
};

// Whether `code` is a GUID in braces ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}).
bool IsGuid(const std::string& code);

class Registry {
 public:
  // `root` is the stand-in's own folder, e.g. LOCALAPPDATA/WindowsInstaller.
  explicit Registry(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  std::string lockPath() const { return root_ + "/session.lock"; }
  // Where the cached package of `code` lives.
  std::string packagePath(const std::string& code) const;

  // Every readable registration, ordered by product code.
  std::vector<Registration> list() const;
  std::optional<Registration> find(const std::string& code) const;
  // Writes the registration atomically; its cached package must already be in place.
  Error save(const Registration& r) const;
  // Removes the registration and its cached package.
  Error remove(const std::string& code) const;

 private:
  std::string productDir(const std::string& code) const;
  std::string root_;
};

}  // namespace vimo::msi::standin
