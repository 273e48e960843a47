// What the stand-in reads from a .msi package: properties, the directory tree, components,
// files, embedded cabinets, upgrade rules and launch conditions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "msi/database_linux.h"

namespace vimo::msi::standin {

struct Package {
  struct Directory {
    std::string parent;
    std::string name;  // the long target name; "." is the parent itself
  };
  struct Component {
    std::string key, id, directory, keyPath;
  };
  struct File {
    std::string key, component, name;  // name: the long name
    std::int64_t size = 0;
  };
  struct Upgrade {
    std::string code, versionMin, versionMax, actionProperty;
    int attributes = 0;
  };
  struct LaunchCondition {
    std::string condition, description;
  };

  std::map<std::string, std::string> properties;
  std::map<std::string, Directory> directories;
  std::map<std::string, Component> components;
  std::vector<File> files;
  std::vector<std::string> cabinets;  // embedded stream names
  std::vector<Upgrade> upgrades;
  std::vector<LaunchCondition> launchConditions;

  std::string property(const std::string& name) const;
};

// Reads the tables. Fails when one of Property, Directory, Component, File and Media is
// missing, a required property is absent or malformed, a name could leave its folder
// ("..", "/", "\\" and other characters no Windows name holds), or a cabinet is external.
Result<Package> ReadPackage(const Database& db);

// The last of "short|long", and the target part of "target:source".
std::string LongName(const std::string& value);
// A single file or folder name that stays in its folder.
bool SafeName(const std::string& name);

// Windows Installer's ordering of ProductVersion: major.minor.build as integers.
int CompareProductVersions(const std::string& a, const std::string& b);

}  // namespace vimo::msi::standin
