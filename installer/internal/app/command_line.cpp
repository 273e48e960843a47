/*
 * Turns the argument list into options in one left-to-right pass, with the table kOptions deciding
 * which names exist and whether each takes a value. The pass ends at the first error or help
 * request, and a repeated option keeps its last value. Text values are stored unchecked, while
 * booleans and numbers go through their own parsers. The same table drives the usage text, so both
 * agree on the names.
 */
#include "app/command_line.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vimo::app {
namespace {

enum class Kind { Text, Flag, Unsigned };

struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::string_view usage;
};

constexpr OptionSpec kOptions[] = {
    {"mode", Kind::Text, "auto, install, update, repair, uninstall"},
    {"runtime", Kind::Flag, "internal maintenance process"},
    {"ui-url", Kind::Text, "cloud setup page"},
    {"config-url", Kind::Text, "release service"},
    {"wait-pid", Kind::Unsigned, "launcher process to wait for"},
};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (text == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (text == f) return false;
  return std::nullopt;
}

// The 99 lies above each base used here, so parseUnsigned rejects any other character with the
// same comparison that rejects a 9 in octal.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

enum class NumberError { None, Syntax, Range };

// Unsigned 64-bit number with a base prefix: 0x, 0o or a leading 0, 0b; otherwise decimal.
NumberError parseUnsigned(std::string_view text, std::uint64_t& out) {
  unsigned base = 10;
  // A lone "0" is too short for a prefix and stays decimal, while "010" gives 8 and "09" fails as
  // octal.
  if (text.size() >= 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      text.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      text.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
    }
  }
  // A bare prefix such as "0x" leaves nothing to read, just like an empty value.
  if (text.empty()) return NumberError::Syntax;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    int d = digitValue(c);
    if (d >= static_cast<int>(base)) return NumberError::Syntax;
    // Tests value * base + d against the limit without computing it, since unsigned arithmetic
    // would wrap. The loop runs on after an overflow, so a later bad digit still gives Syntax
    // rather than Range.
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
    value = value * base + static_cast<unsigned>(d);
  }
  if (overflow) return NumberError::Range;
  out = value;
  return NumberError::None;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An option added to kOptions needs its own line here unless its default is 0.
std::string defaultOf(const OptionSpec& option, const std::string& apiOrigin) {
  if (option.name == "mode") return quoted(kDefaultMode);
  if (option.name == "runtime") return "false";
  if (option.name == "ui-url") return quoted(DefaultUIURL(apiOrigin));
  if (option.name == "config-url") return quoted(DefaultConfigURL(apiOrigin));
  return "0";
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments, const std::string& apiOrigin) {
  ParsedOptions parsed;
  parsed.uiURL = DefaultUIURL(apiOrigin);
  parsed.configURL = DefaultConfigURL(apiOrigin);
  parsed.forwarded = arguments;
  std::vector<std::size_t> runtimeAt;  // indexes of the --runtime options, ascending

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    // An empty argument or a lone "-" counts as a non-option.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return ParseFailure{"bad flag syntax: " + std::string(arg)};

    std::string_view name = body;
    // "--mode=" gives an empty value, which differs from no value: only the latter makes the
    // option take the next argument.
    std::optional<std::string_view> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") return HelpRequest{};
    const OptionSpec* option = findOption(name);
    if (!option) return ParseFailure{"flag provided but not defined: -" + std::string(name)};

    // A flag never takes the next argument: in "--runtime false" the word "false" is a non-option
    // and ends parsing.
    if (option->kind == Kind::Flag) {
      runtimeAt.push_back(i);
      if (!value) {
        parsed.runtime = true;
        continue;
      }
      auto flag = parseBool(*value);
      if (!flag) return ParseFailure{"invalid boolean value " + quoted(*value) + " for -" + std::string(name)};
      parsed.runtime = *flag;
      continue;
    }

    if (!value) {
      if (i + 1 >= arguments.size()) return ParseFailure{"flag needs an argument: -" + std::string(name)};
      // Whatever comes next is the value, dashes included: "--mode --runtime" sets the mode to
      // "--runtime" and records no runtime option.
      value = arguments[++i];
    }
    if (option->kind == Kind::Unsigned) {
      std::uint64_t number = 0;
      switch (parseUnsigned(*value, number)) {
        case NumberError::Syntax:
          return ParseFailure{"invalid value " + quoted(*value) + " for flag -" + std::string(name) + ": parse error"};
        case NumberError::Range:
          return ParseFailure{"invalid value " + quoted(*value) + " for flag -" + std::string(name) +
                              ": value out of range"};
        case NumberError::None:
          parsed.waitPID = number;
      }
    } else if (name == "mode") {
      parsed.mode = *value;
    } else if (name == "ui-url") {
      parsed.uiURL = *value;
    } else {
      parsed.configURL = *value;
    }
  }
  // Erasing from the highest index down keeps the smaller ones valid: with options at 0 and 3,
  // erasing 0 first would move the other to 2.
  for (auto at = runtimeAt.rbegin(); at != runtimeAt.rend(); ++at)
    parsed.forwarded.erase(parsed.forwarded.begin() + static_cast<std::ptrdiff_t>(*at));
  return parsed;
}

std::string UsageText(const std::string& apiOrigin) {
  std::string text = "Usage of VimoSetup:";
  for (const auto& option : kOptions) {
    text += "\n  --" + std::string(option.name);
    if (option.kind == Kind::Text) text += " string";
    if (option.kind == Kind::Unsigned) text += " uint";
    text += "\n        " + std::string(option.usage) + " (default " + defaultOf(option, apiOrigin) + ")";
  }
  return text;
}

}  // namespace vimo::app
