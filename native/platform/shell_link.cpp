/*
 * Walks the bytes of a shell link from the fixed header, past an optional item list, to the
 * LinkInfo block, and joins the two path parts found there. Reader does the little-endian reads
 * and returns false instead of running past the data. ShellLinkTarget checks sizes and offsets
 * before using them, and each failed check gives the same error.
 */
#include "platform/shell_link.h"

#include <cstdint>

#include "platform/paths.h"

namespace vimo::platform {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;

Error Malformed() { return Error::New("not a shell link to a local file"); }

struct Reader {
  std::string_view data;
  bool u16(size_t at, std::uint32_t& out) const {
    // Subtracting after the first test avoids the overflow that `at + 2` could have with a huge
    // offset.
    if (at > data.size() || data.size() - at < 2) return false;
    out = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
    return true;
  }
  bool u32(size_t at, std::uint32_t& out) const {
    std::uint32_t lo, hi;
    if (!u16(at, lo) || !u16(at + 2, hi)) return false;
    out = lo | hi << 16;
    return true;
  }
  // A zero-terminated byte string starting at `at`, ending before `end`.
  bool bytes(size_t at, size_t end, std::string& out) const {
    // `data[i]` is not checked here, so `end` must not exceed the data size; ShellLinkTarget
    // ensures this through its `infoSize` check.
    for (size_t i = at; i < end; ++i)
      if (data[i] == '\0') {
        out.assign(data.substr(at, i - at));
        return true;
      }
    return false;
  }
  bool utf16(size_t at, size_t end, std::string& out) const {
    std::u16string text;
    // Needs a whole two-byte unit before `end`; an odd last byte is ignored, and text without a
    // terminator fails.
    for (size_t i = at; i + 1 < end; i += 2) {
      std::uint32_t c = 0;
      if (!u16(i, c)) return false;
      if (c == 0) {
        auto utf8 = ToUtf8(text);
        if (!utf8) return false;
        out = std::move(*utf8);
        return true;
      }
      text += static_cast<char16_t>(c);
    }
    return false;
  }
};

}  // namespace

Result<std::string> ShellLinkTarget(std::string_view data) {
  Reader r{data};
  std::uint32_t header = 0, flags = 0;
  if (data.size() < kHeaderSize || !r.u32(0, header) || header != kHeaderSize) return Fail(Malformed());
  if (data.substr(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid), 16)) return Fail(Malformed());
  // The result can be ignored: the data holds at least 76 bytes, and this reads bytes 20 to 23.
  r.u32(20, flags);
  size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    std::uint32_t idSize;
    if (!r.u16(at, idSize)) return Fail(Malformed());
    // The size does not count its own two bytes, so a list of 10 bytes moves `at` by 12. If that
    // passes the end of the data, the next read fails.
    at += 2 + idSize;
  }
  if (!(flags & kHasLinkInfo)) return Fail(Malformed());
  std::uint32_t infoSize, infoHeader, infoFlags, baseOffset, suffixOffset;
  if (!r.u32(at, infoSize) || !r.u32(at + 4, infoHeader) || !r.u32(at + 8, infoFlags) ||
      !r.u32(at + 16, baseOffset) || !r.u32(at + 24, suffixOffset))
    return Fail(Malformed());
  // The reads above succeeded, so `at` lies within the data and the subtraction cannot wrap.
  if (infoSize > data.size() - at || infoHeader > infoSize || !(infoFlags & kVolumeIdAndLocalBasePath))
    return Fail(Malformed());
  size_t end = at + infoSize;
  std::string base, suffix;
  std::uint32_t baseUnicode, suffixUnicode;
  // The two Unicode offsets occupy bytes 28 to 35, so only a header of at least 36 (0x24) bytes
  // contains them. Otherwise the byte strings are used.
  if (infoHeader >= 0x24 && r.u32(at + 28, baseUnicode) && r.u32(at + 32, suffixUnicode)) {
    if (baseUnicode >= infoSize || suffixUnicode >= infoSize || !r.utf16(at + baseUnicode, end, base) ||
        !r.utf16(at + suffixUnicode, end, suffix))
      return Fail(Malformed());
  } else {
    if (baseOffset >= infoSize || suffixOffset >= infoSize || !r.bytes(at + baseOffset, end, base) ||
        !r.bytes(at + suffixOffset, end, suffix))
      return Fail(Malformed());
  }
  if (base.empty()) return Fail(Malformed());
  // No separator is added, so the base must bring its own; an empty suffix leaves the base as the
  // whole target.
  return base + suffix;
}

}  // namespace vimo::platform
