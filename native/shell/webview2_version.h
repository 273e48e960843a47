// WebView2 runtime versions: four unsigned parts "a.b.c.d", read strictly and compared part
// by part. The release manifest's lenient comparison is not used here on purpose.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::webview2 {

struct Version {
  std::array<std::uint32_t, 4> parts{};

  auto operator<=>(const Version&) const = default;
  bool operator==(const Version&) const = default;

  // "a.b.c.d" in decimal.
  std::string toString() const;
};

// Exactly four parts separated by '.', each one or more ASCII digits with no sign and no
// space, each fitting in 32 bits; anything else gives nothing.
std::optional<Version> ParseVersion(std::string_view text);

// The oldest runtime the shell works with (the one SDK 1.0.992.28 needs).
inline constexpr Version kMinimumRuntime{{94, 0, 992, 31}};

}  // namespace vimo::webview2
