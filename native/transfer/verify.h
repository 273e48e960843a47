// Checks a downloaded file's length and SHA-256 digest.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"

namespace vimo::transfer {

// `size` <= 0 skips the length check; an empty `sha256` skips the digest check. The
// expected digest may be written in either letter case.
Error Verify(const Context& ctx, const std::string& path, std::int64_t size, const std::string& sha256);

// The digest check of Verify for a digest computed already (lower-case hexadecimal, as a
// download computes it beside the transfer): the context's error once it has ended, as Verify
// gives before its first read; "download checksum mismatch" when they differ.
Error CheckDigest(const Context& ctx, const std::string& computed, const std::string& sha256);

}  // namespace vimo::transfer
