#include "base/sha256.h"

namespace vimo {

std::string ToHex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  auto sha = Sha256::New();
  sha->update(bytes.data(), bytes.size());
  return ToHex(sha->finish());
}

}  // namespace vimo
