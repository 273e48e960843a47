#include "platform/shell_link_writer.h"

#include "platform/paths.h"

#include <cstdint>

namespace vimo::test {
namespace {

void U16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& out, std::uint32_t v) {
  U16(out, v & 0xFFFF);
  U16(out, v >> 16);
}

}  // namespace

std::string ShellLink(const std::string& target, bool unicode) {
  std::string out;
  U32(out, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  out.append(reinterpret_cast<const char*>(clsid), 16);
  U32(out, 0x2 | 0x80);  // HasLinkInfo, IsUnicode
  out.append(0x4C - out.size(), '\0');

  // VolumeID: size, drive type 3 (fixed), serial, label offset, empty label.
  std::string volume;
  U32(volume, 0x11);
  U32(volume, 3);
  U32(volume, 0x1234);
  U32(volume, 0x10);
  volume += '\0';

  const std::uint32_t header = unicode ? 0x24 : 0x1C;
  std::string base = target + '\0';
  std::string suffix(1, '\0');
  std::uint32_t volumeAt = header;
  std::uint32_t baseAt = volumeAt + static_cast<std::uint32_t>(volume.size());
  std::uint32_t suffixAt = baseAt + static_cast<std::uint32_t>(base.size());
  std::string wide;
  if (unicode) {
    const std::u16string units = platform::ToUtf16(target).value();
    for (char16_t unit : units) U16(wide, unit);
    U16(wide, 0);
  }
  std::uint32_t wideBaseAt = suffixAt + 1;
  std::uint32_t wideSuffixAt = wideBaseAt + static_cast<std::uint32_t>(wide.size());
  std::uint32_t size = unicode ? wideSuffixAt + 2 : suffixAt + 1;

  std::string info;
  U32(info, size);
  U32(info, header);
  U32(info, 0x1);  // VolumeIDAndLocalBasePath
  U32(info, volumeAt);
  U32(info, baseAt);
  U32(info, 0);  // no network link
  U32(info, suffixAt);
  if (unicode) {
    U32(info, wideBaseAt);
    U32(info, wideSuffixAt);
  }
  info += volume + base + suffix;
  if (unicode) {
    info += wide;
    U16(info, 0);
  }
  out += info;
  U32(out, 0);  // terminal block
  return out;
}

}  // namespace vimo::test
