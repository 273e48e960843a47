#include "tools/api-server/fault.h"

#include <bitset>
#include <charconv>
#include <limits>
#include <string_view>

namespace vimo::api_server {
namespace {

enum class ValueRule { None, StatusCode, Count, PositiveCount, NonZeroDelta };

struct KindName {
  std::string_view name;
  FaultKind kind;
  ValueRule rule;
};

constexpr KindName kKinds[] = {
    {"status", FaultKind::Status, ValueRule::StatusCode},
    {"stall-after", FaultKind::StallAfter, ValueRule::Count},
    {"drop-after", FaultKind::DropAfter, ValueRule::Count},
    {"rate", FaultKind::Rate, ValueRule::PositiveCount},
    {"ignore-range", FaultKind::IgnoreRange, ValueRule::None},
    {"wrong-length", FaultKind::WrongLength, ValueRule::NonZeroDelta},
    {"health-false", FaultKind::HealthFalse, ValueRule::None},
};

std::optional<std::int64_t> ParseWhole(std::string_view text) {
  // from_chars takes no "+", yet "+5" is the natural way to write a positive delta.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Checks `value` against what the kind accepts; empty when it fits.
std::string CheckValue(ValueRule rule, std::int64_t value) {
  switch (rule) {
    case ValueRule::StatusCode:
      return value >= 100 && value <= 599 ? "" : "a status between 100 and 599";
    case ValueRule::Count:
      return value >= 0 ? "" : "a byte count of 0 or more";
    case ValueRule::PositiveCount:
      return value > 0 ? "" : "a number of bytes per second above 0";
    case ValueRule::NonZeroDelta:
      return value != 0 ? "" : "a non-zero number of bytes";
    case ValueRule::None:
      break;
  }
  return "";
}

}  // namespace

bool Fault::matches(const std::string& path) const {
  return pathPrefix == "*" || path.starts_with(pathPrefix);
}

FaultPlan PlanFaults(const std::vector<Fault>& rules, const std::string& path) {
  FaultPlan plan;
  std::bitset<std::size(kKinds)> taken;
  for (const auto& rule : rules) {
    auto index = static_cast<std::size_t>(rule.kind);
    if (taken[index] || !rule.matches(path)) continue;
    taken[index] = true;
    auto count = static_cast<std::uint64_t>(rule.value < 0 ? 0 : rule.value);
    switch (rule.kind) {
      case FaultKind::Status: plan.status = static_cast<int>(rule.value); break;
      case FaultKind::StallAfter: plan.stallAfter = count; break;
      case FaultKind::DropAfter: plan.dropAfter = count; break;
      case FaultKind::Rate: plan.rate = count; break;
      case FaultKind::IgnoreRange: plan.ignoreRange = true; break;
      case FaultKind::WrongLength: plan.lengthDelta = rule.value; break;
      case FaultKind::HealthFalse: plan.healthFalse = true; break;
    }
  }
  return plan;
}

Result<Fault> ParseFault(const std::string& text) {
  auto fail = [&](const std::string& why) { return Fail("fault \"" + text + "\": " + why); };

  // The kind never holds a ":", so the last one ends the prefix, which may hold one.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return fail("expected PATH-PREFIX:KIND[=VALUE]");
  Fault fault;
  fault.pathPrefix = text.substr(0, colon);
  if (fault.pathPrefix != "*" && !fault.pathPrefix.starts_with('/'))
    return fail("the path prefix must be \"*\" or start with \"/\"");

  std::string_view ruleText = std::string_view(text).substr(colon + 1);
  auto eq = ruleText.find('=');
  std::string_view name = ruleText.substr(0, eq);
  const KindName* kind = nullptr;
  for (const auto& k : kKinds)
    if (k.name == name) kind = &k;
  if (!kind) return fail("unknown kind \"" + std::string(name) + "\"");
  fault.kind = kind->kind;

  if (kind->rule == ValueRule::None) {
    if (eq != std::string_view::npos) return fail(std::string(name) + " takes no value");
    return fault;
  }
  if (eq == std::string_view::npos) return fail(std::string(name) + " needs a value");
  auto value = ParseWhole(ruleText.substr(eq + 1));
  if (!value) return fail("the value of " + std::string(name) + " is not a whole number");
  if (auto want = CheckValue(kind->rule, *value); !want.empty())
    return fail(std::string(name) + " needs " + want);
  fault.value = *value;
  return fault;
}

}  // namespace vimo::api_server
