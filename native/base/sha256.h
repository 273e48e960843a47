// SHA-256 behind a small interface, so each build uses its platform's implementation
// (OpenSSL on Linux, BCrypt on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vimo {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  virtual ~Sha256() = default;
  virtual void update(const void* data, std::size_t len) = 0;
  // Ends the computation; the object is not used afterwards.
  virtual Digest finish() = 0;

  static std::unique_ptr<Sha256> New();
};

// 64 lower-case hexadecimal digits.
std::string ToHex(const Sha256::Digest& digest);

// The SHA-256 of `bytes`, as ToHex writes it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace vimo
