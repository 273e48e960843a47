// The few file operations a download needs, over the platform's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace vimo::transfer {

// `dir` and `name` joined with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

class LocalFile {
 public:
  // The file's length; 0 when it does not exist.
  static Result<std::int64_t> SizeOf(const std::string& path);
  static Error Remove(const std::string& path);
  // Opens for writing, creating it owner-only when missing, never cutting it on open;
  // then cuts it to `offset` and places the write position there.
  static Result<std::unique_ptr<LocalFile>> OpenForWrite(const std::string& path, std::int64_t offset);
  // Renames `from` to `to`, replacing a file already there.
  static Error Replace(const std::string& from, const std::string& to);
  // Creates a directory and its missing parents, owner-only where the platform has such bits.
  static Error CreateDirectories(const std::string& path);
  // Opens an existing file for reading.
  static Result<std::unique_ptr<LocalFile>> OpenForRead(const std::string& path);

  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  Result<std::int64_t> size() const;
  // Reads up to `len` bytes; 0 at the end.
  Result<std::size_t> read(char* buf, std::size_t len);
  Error write(const char* data, std::size_t len);
  // Flushes to stable storage.
  Error sync();

 private:
  explicit LocalFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace vimo::transfer
