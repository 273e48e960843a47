// SHA-256 digests of package files, remembered per (path, size, modification time) so that
// the manifest stays quick to serve for large packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"

namespace vimo::api_server {

class DigestCache {
 public:
  struct FileDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
  };

  // Hashes the file unless it is unchanged since it was last hashed. Thread-safe.
  Result<FileDigest> digest(const std::filesystem::path& file);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
    std::string sha256;
  };
  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace vimo::api_server
