// The stand-in's verbose log: one timestamped line per step of a session, flushed as written.
#pragma once

#include <cstdio>
#include <string>

namespace vimo::msi::standin {

class InstallLog {
 public:
  // Writes nothing when `path` is empty or cannot be opened; `append` keeps earlier content.
  InstallLog(const std::string& path, bool append);
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  void line(const std::string& text);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace vimo::msi::standin
