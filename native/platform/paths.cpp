/*
 * Normalises, compares and encodes path text. Both styles split a path into elements and rebuild
 * it through CleanElements; the Windows one first sets aside the drive or UNC share, which no ".."
 * may remove. Joining, folding and the containment test are written once on PathStyle, on top of
 * the virtual clean, so a change to clean shifts their results too. The converters at the end
 * check each sequence strictly, and filePointer adds the extended-length prefix before encoding.
 */
#include "platform/paths.h"

#include <vector>

#include "base/lower_case.h"
#include "platform/os_errors.h"

namespace vimo::platform {
namespace {

// Elements of `rest` with "." and ".." resolved; ".." above a root is dropped.
std::string CleanElements(std::string_view rest, bool rooted, char sep, bool (*isSep)(char)) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A leading ".." in a relative path has nothing to cancel and must stay: "a\..\..\b" gives
      // "..\b", while the rooted "\a\..\..\b" gives "\b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

bool IsWinSep(char c) { return c == '\\' || c == '/'; }
bool IsPosixSep(char c) { return c == '/'; }

class WindowsStyle final : public PathStyle {
 public:
  char separator() const override { return '\\'; }
  bool isSeparator(char c) const override { return IsWinSep(c); }

  bool isAbsolute(std::string_view p) const override {
    size_t v = volumeLength(p);
    // "C:a" starts from the drive's current directory, so a drive letter without a separator after
    // it is relative.
    if (v == 2) return p.size() > 2 && IsWinSep(p[2]);
    return v > 2;  // UNC
  }

  std::string clean(std::string_view p) const override {
    size_t v = volumeLength(p);
    std::string vol(p.substr(0, v));
    for (char& c : vol)
      if (c == '/') c = '\\';
    std::string_view rest = p.substr(v);
    bool rooted = !rest.empty() && IsWinSep(rest[0]);
    if (v > 2) rooted = true;  // a UNC share is always rooted
    std::string out = vol + CleanElements(rest, rooted, '\\', IsWinSep);
    if (out.empty()) return ".";
    // A bare "C:" means the drive's current directory; the dot keeps it from reading as the root.
    if (out == vol) return vol + ".";
    return out;
  }

  std::string parent(std::string_view p) const override {
    std::string c = clean(p);
    size_t v = volumeLength(c);
    size_t last = c.find_last_of('\\');
    // Tested against the volume length so that the cut stays right of it: "C:a" gives "C:.",
    // "C:\a" gives "C:\" and "C:\a\b" gives "C:\a".
    if (last == std::string::npos || last < v) return c.size() > v ? c.substr(0, v) + "." : c;
    if (last == v) return c.substr(0, v + 1);
    return c.substr(0, last);
  }

 private:
  // "C:" or "\\server\share"; 0 when there is none.
  static size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
    if (p.size() >= 5 && IsWinSep(p[0]) && IsWinSep(p[1]) && !IsWinSep(p[2])) {
      size_t n = 3;
      while (n < p.size() && !IsWinSep(p[n])) ++n;  // server
      // A server without a share, such as "\\srv\", names no volume. For "\\srv\share\a" the
      // result is 11, which excludes the separator after the share.
      if (n + 1 >= p.size() || IsWinSep(p[n + 1])) return 0;
      ++n;
      while (n < p.size() && !IsWinSep(p[n])) ++n;  // share
      return n;
    }
    return 0;
  }
};

class PosixStyle final : public PathStyle {
 public:
  char separator() const override { return '/'; }
  bool isSeparator(char c) const override { return c == '/'; }
  bool isAbsolute(std::string_view p) const override { return !p.empty() && p[0] == '/'; }

  std::string clean(std::string_view p) const override {
    std::string out = CleanElements(p, isAbsolute(p), '/', IsPosixSep);
    return out.empty() ? "." : out;
  }

  std::string parent(std::string_view p) const override {
    std::string c = clean(p);
    size_t last = c.find_last_of('/');
    if (last == std::string::npos) return ".";
    // The one separator is the root itself, which must be kept: "/a" and "/" both give "/".
    if (last == 0) return "/";
    return c.substr(0, last);
  }
};

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return LowerCase(a) == LowerCase(b); }

std::string PathStyle::baseName(std::string_view path) const {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  // On Windows a colon also stops the scan, so "C:file" gives "file" and "C:\" gives an empty
  // name.
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1]) && path[start - 1] != (separator() == '\\' ? ':' : '/')) --start;
  return std::string(path.substr(start, end - start));
}

std::string PathStyle::join(std::string_view dir, std::string_view name) const {
  // Joining would put a separator first and turn a relative name into a rooted one.
  if (dir.empty()) return clean(name);
  return clean(std::string(dir) + separator() + std::string(name));
}

std::string PathStyle::fold(std::string_view path) const { return LowerCase(clean(path)); }

bool PathStyle::inside(std::string_view root, std::string_view path) const {
  if (root.empty() || !isAbsolute(root) || !isAbsolute(path)) return false;
  std::string r = fold(root);
  std::string p = fold(path);
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
  // A bare prefix match is not enough: "c:\ab" starts with "c:\a" yet lies beside it. A root such
  // as "c:\" already ends in its separator, so the next character then belongs to a name.
  return isSeparator(r.back()) || isSeparator(p[r.size()]);
}

const PathStyle& PathStyle::Windows() {
  static const WindowsStyle style;
  return style;
}

const PathStyle& PathStyle::Posix() {
  static const PosixStyle style;
  return style;
}

const PathStyle& PathStyle::Host() {
#ifdef _WIN32
  return Windows();
#else
  return Posix();
#endif
}

bool inside(std::string_view root, std::string_view path) { return PathStyle::Windows().inside(root, path); }

Result<std::u16string> ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    // A zero unit would end the string early for calls that take terminated text, naming a
    // different file.
    if (b == 0) return Fail(errors::InvalidPath());
    if (b < 0x80) cp = b, n = 1;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, n = 2;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, n = 3;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, n = 4;
    else return Fail(errors::InvalidPath());
    if (i + n > s.size()) return Fail(errors::InvalidPath());
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return Fail(errors::InvalidPath());
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed per sequence length, which rejects overlong forms: C0 AF decodes
    // to 0x2F, below the 0x80 required of two bytes.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Fail(errors::InvalidPath());
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

Result<std::string> ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by a low one, which the ++i below consumes; D83D DE00
      // gives back U+1F600.
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return Fail(errors::InvalidPath());
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return Fail(errors::InvalidPath());
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

Result<std::u16string> filePointer(std::string_view path) {
  std::string p(path);
  // Relative paths get no prefix, since the extended form holds only full paths, and a path that
  // already has the prefix is not given a second.
  if (PathStyle::Windows().isAbsolute(p) && !p.starts_with("\\\\?\\")) {
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') p = "\\\\?\\UNC\\" + p.substr(2);
    else p = "\\\\?\\" + p;
  }
  return ToUtf16(p);
}

}  // namespace vimo::platform
