// Faults the server injects on purpose, so that clients can be tried against a release
// server that misbehaves. A rule names a path prefix and one kind of fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::api_server {

enum class FaultKind {
  Status,       // answer `value` as the status, with an empty body
  StallAfter,   // send `value` body bytes, then nothing more while the connection stays open
  DropAfter,    // send `value` body bytes, then close the connection
                // (both leave bodies of `value` bytes or fewer whole)
  Rate,         // send the body at `value` bytes per second
  IgnoreRange,  // answer 200 with the whole body even when a range is asked
  WrongLength,  // declare a Content-Length `value` bytes off from what is sent
  HealthFalse,  // /healthz reports {"ok":false}
};

struct Fault {
  std::string pathPrefix;  // "*" matches every path
  FaultKind kind = FaultKind::Status;
  std::int64_t value = 0;

  bool matches(const std::string& path) const;
};

// The faults one request meets: for each kind, the first rule that matches its path.
struct FaultPlan {
  std::optional<int> status;
  std::optional<std::uint64_t> stallAfter;
  std::optional<std::uint64_t> dropAfter;
  std::optional<std::uint64_t> rate;
  bool ignoreRange = false;
  std::int64_t lengthDelta = 0;
  bool healthFalse = false;
};

FaultPlan PlanFaults(const std::vector<Fault>& rules, const std::string& path);

// The command-line form "PATH-PREFIX:KIND[=VALUE]", e.g. "/packages/:drop-after=4096",
// "*:status=503" or "/healthz:health-false".
Result<Fault> ParseFault(const std::string& text);

}  // namespace vimo::api_server
