#include "tools/api-server/fault.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace vimo::api_server {
namespace {

enum class ValueRule { None, StatusCode, Count, PositiveCount, NonZeroDelta };

// Everything about one kind: its command-line spelling, the value it takes, its line of the
// usage text and what it puts into a plan.
struct KindRow {
  std::string_view name;
  ValueRule rule = ValueRule::None;
  std::string_view valueName;  // in the usage text; empty when the kind takes no value
  std::string_view help;
  void (*apply)(FaultPlan& plan, std::int64_t value) = nullptr;
};

std::uint64_t AsCount(std::int64_t value) { return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)); }

// The one table of the kinds. The switch has no default: with -Werror=switch (set for this
// library) a kind without a row does not build.
constexpr std::optional<KindRow> RowOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::Status:
      return KindRow{"status", ValueRule::StatusCode, "N", "answer status N with an empty body",
                     [](FaultPlan& p, std::int64_t v) { p.status = static_cast<int>(v); }};
    case FaultKind::StallAfter:
      return KindRow{"stall-after", ValueRule::Count, "N", "send N body bytes, then hold the connection",
                     [](FaultPlan& p, std::int64_t v) { p.stallAfter = AsCount(v); }};
    case FaultKind::DropAfter:
      return KindRow{"drop-after", ValueRule::Count, "N", "send N body bytes, then close the connection",
                     [](FaultPlan& p, std::int64_t v) { p.dropAfter = AsCount(v); }};
    case FaultKind::Rate:
      return KindRow{"rate", ValueRule::PositiveCount, "BYTES_PER_SEC", "throttle the body",
                     [](FaultPlan& p, std::int64_t v) { p.rate = AsCount(v); }};
    case FaultKind::IgnoreRange:
      return KindRow{"ignore-range", ValueRule::None, "", "answer 200 with the whole body to a Range",
                     [](FaultPlan& p, std::int64_t) { p.ignoreRange = true; }};
    case FaultKind::WrongLength:
      return KindRow{"wrong-length", ValueRule::NonZeroDelta, "DELTA", "declare a Content-Length off by DELTA",
                     [](FaultPlan& p, std::int64_t v) { p.lengthDelta = v; }};
    case FaultKind::HealthFalse:
      return KindRow{"health-false", ValueRule::None, "", R"(/healthz reports {"ok":false})",
                     [](FaultPlan& p, std::int64_t) { p.healthFalse = true; }};
  }
  return std::nullopt;
}

// The kinds are numbered from 0 without gaps, so the first number without a row is their count.
constexpr std::size_t kKindCount = [] {
  std::size_t n = 0;
  while (RowOf(static_cast<FaultKind>(n))) ++n;
  return n;
}();

constexpr std::array<KindRow, kKindCount> kKinds = [] {
  std::array<KindRow, kKindCount> rows{};
  for (std::size_t i = 0; i < kKindCount; ++i) rows[i] = *RowOf(static_cast<FaultKind>(i));
  return rows;
}();

// A name given twice would make the second kind unreachable from the command line.
constexpr bool RowsAreSound() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const auto& row = kKinds[i];
    if (row.name.empty() || row.help.empty() || !row.apply) return false;
    if ((row.rule == ValueRule::None) != row.valueName.empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kKinds[j].name == row.name) return false;
  }
  return true;
}
static_assert(RowsAreSound(), "every kind needs its own name, a help text and a value name when it takes a value");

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

std::string Spelling(const KindRow& row) {
  std::string text(row.name);
  if (!row.valueName.empty()) (text += '=') += row.valueName;
  return text;
}

}  // namespace

bool Fault::matches(const std::string& path) const {
  return pathPrefix == "*" || path.starts_with(pathPrefix);
}

FaultPlan PlanFaults(const std::vector<Fault>& rules, const std::string& path) {
  FaultPlan plan;
  // From the last rule to the first: of the rules of one kind, the first that matches is
  // applied last and stays.
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule)
    if (auto row = RowOf(rule->kind); row && rule->matches(path)) row->apply(plan, rule->value);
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
  auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const KindRow& row) { return row.name == name; });
  if (kind == kKinds.end()) return fail("unknown kind \"" + std::string(name) + "\"");
  fault.kind = static_cast<FaultKind>(kind - kKinds.begin());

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

std::string FaultKindsUsage(std::string_view indent) {
  std::size_t width = 0;
  for (const auto& row : kKinds) width = std::max(width, Spelling(row).size());
  std::string text;
  for (const auto& row : kKinds) {
    auto spelling = Spelling(row);
    text.append(indent).append(spelling).append(width + 2 - spelling.size(), ' ').append(row.help) += '\n';
  }
  return text;
}

}  // namespace vimo::api_server
