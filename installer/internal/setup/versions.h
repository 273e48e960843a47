// Ordering of dotted version texts, for telling whether a published release is newer.
#pragma once

#include <string>

namespace vimo::setup {

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`. Both are split at every ".";
// parts compare position by position as decimal integers of any length with an optional
// "+" or "-" sign. A missing part, or one that is not such an integer, counts as 0.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace vimo::setup
