// The installed launcher as detection finds it: version, directory and product code.
#pragma once

#include <string>

namespace vimo::msi {

struct Installation {
  std::string Version;      // "VersionString", dotted
  std::string Directory;    // never empty
  std::string ProductCode;  // a GUID in braces, 38 characters

  bool operator==(const Installation&) const = default;
};

}  // namespace vimo::msi
