// Faults the server injects on purpose, so that clients can be tried against a release
// server that misbehaves. A rule names a path prefix and one kind of fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimo::api_server {

// Each kind's spelling, value and effect are in the one table of kinds in fault.cpp.
enum class FaultKind {
  Status,
  StallAfter,
  DropAfter,
  Rate,
  IgnoreRange,
  WrongLength,
  HealthFalse,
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

// One line per kind for the usage text, each starting with `indent`: its spelling, then what
// it does.
std::string FaultKindsUsage(std::string_view indent);

}  // namespace vimo::api_server
