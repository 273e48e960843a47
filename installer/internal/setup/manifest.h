// The manifest the update service publishes: a JSON document naming the latest release.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "setup/release.h"

namespace vimo::setup {

// Reads a manifest: the first JSON value of `text`, an object whose member `latestRelease` is
// a release object, null or absent (no release: an empty optional). Unknown members are
// ignored and null ones left empty; a member of another type fails
// ("json: cannot unmarshal <type> into field <Type.member> of type <type>"), as does a size
// that is not an integer within 64 signed bits.
Result<std::optional<Release>> DecodeManifest(std::string_view text);

}  // namespace vimo::setup
