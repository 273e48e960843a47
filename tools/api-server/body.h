// The bytes of a response: text held in memory, or a file read piece by piece as it is sent
// so that a large package never sits in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace vimo::api_server {

class Body {
 public:
  static Body Text(std::string text);
  // Opens the file now; its size is taken at that moment.
  static Result<Body> File(const std::filesystem::path& path);

  std::uint64_t size() const;
  // Copies up to `len` bytes from `offset` into `out`: the count copied, 0 past the end,
  // -1 when the file cannot be read.
  std::int64_t read(std::uint64_t offset, char* out, std::size_t len) const;

 private:
  class Source;
  class TextSource;
  class FileSource;
  explicit Body(std::shared_ptr<const Source> source) : source_(std::move(source)) {}
  // Shared: httplib copies the content provider that holds it.
  std::shared_ptr<const Source> source_;
};

}  // namespace vimo::api_server
