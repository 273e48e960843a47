// A temporary folder removed with everything in it when the fixture ends.
#pragma once

#include <filesystem>
#include <string>

namespace vimo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder, and `name` inside it, as UTF-8.
  std::string utf8() const;
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures; paths in UTF-8.
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);

}  // namespace vimo::test
