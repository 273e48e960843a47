// Layer fakes for what cannot be staged for real here: chosen volumes and free space, a
// directory without write access (the tests run as root), and a chosen environment.
#pragma once

#include <map>
#include <string>

#include "base/lower_case.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/os_errors.h"

namespace vimo::test {

class MapEnvironment : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::string system = "/";
  std::string temp = "/tmp";
  std::string variable(const std::string& name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? "" : it->second;
  }
  Result<std::string> systemDirectory() const override { return system; }
  Result<std::string> tempDirectory() const override { return temp; }
};

// The real file system, except for the volume and free-space answers, and file creation
// when `denyCreate` is set.
class VolumeFake : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::HostFileSystem();
  std::map<std::string, std::string> volumes;  // directory -> volume key; others on "c"
  std::map<std::string, std::uint64_t> free;   // volume key -> bytes
  bool denyCreate = false;

  const platform::PathStyle& paths() const override { return real.paths(); }
  Result<bool> isDirectory(const std::string& p) override { return real.isDirectory(p); }
  Result<platform::Attributes> attributes(const std::string& p) override { return real.attributes(p); }
  Result<std::unique_ptr<platform::Directory>> openDirectory(const std::string& p) override {
    return real.openDirectory(p);
  }
  Error removeDirectory(const std::string& p) override { return real.removeDirectory(p); }
  Result<std::string> volume(const std::string& p) override {
    auto it = volumes.find(p);
    return it == volumes.end() ? std::string("C") : it->second;
  }
  Result<std::uint64_t> freeBytes(const std::string& p) override { return free[LowerKey(*volume(p))]; }
  Result<std::unique_ptr<platform::Closer>> createNew(const std::string& p) override {
    if (denyCreate) return Fail(Error::Wrap("create " + p, platform::errors::AccessDenied()));
    return real.createNew(p);
  }
  Error removeFile(const std::string& p) override { return real.removeFile(p); }
  Result<std::unique_ptr<platform::Closer>> lockFile(const std::string& p) override { return real.lockFile(p); }

 private:
  static std::string LowerKey(const std::string& k) { return LowerCase(k); }
};

}  // namespace vimo::test
