// Path text rules: Windows paths (drive letters, UNC, backslashes) and POSIX paths,
// behind one interface so the shared algorithms work on either. Nothing here reads the disk.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimo::platform {

class PathStyle {
 public:
  virtual ~PathStyle() = default;

  virtual char separator() const = 0;
  virtual bool isSeparator(char c) const = 0;
  virtual bool isAbsolute(std::string_view path) const = 0;
  // Resolves "." and "..", makes separators canonical, drops doubled and trailing ones.
  virtual std::string clean(std::string_view path) const = 0;
  // The cleaned path without its last element; a root is its own parent.
  virtual std::string parent(std::string_view path) const = 0;

  // The last element; empty for a root.
  std::string baseName(std::string_view path) const;
  // `dir` and `name` joined and cleaned; an empty `dir` leaves `name` as it is (relative).
  std::string join(std::string_view dir, std::string_view name) const;
  // True when `path` lies strictly below `root`: both absolute, compared cleaned and
  // ignoring case, never equal. Textual only.
  bool inside(std::string_view root, std::string_view path) const;
  // Cleaned and lower-cased, for comparisons that ignore case.
  std::string fold(std::string_view path) const;

  static const PathStyle& Windows();
  static const PathStyle& Posix();
  // The style of the system this build runs on.
  static const PathStyle& Host();
};

// Equal once both are in lower case (LowerCase: all of Unicode, as Windows compares names).
bool EqualFold(std::string_view a, std::string_view b);

// Windows rule: true when `path` lies strictly inside `root`.
bool inside(std::string_view root, std::string_view path);

// Windows rule: the path in the extended-length form ("\\?\C:\a", "\\?\UNC\srv\share\a"),
// as zero-terminated UTF-16. A NUL or invalid UTF-8 gives errors::InvalidPath().
Result<std::u16string> filePointer(std::string_view path);

// UTF-8 to UTF-16 and back; invalid input gives errors::InvalidPath().
Result<std::u16string> ToUtf16(std::string_view text);
Result<std::string> ToUtf8(std::u16string_view text);

}  // namespace vimo::platform
