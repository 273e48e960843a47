#include "setup/json_value.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "base/outside_text.h"

namespace vimo::setup {
namespace {

using json = nlohmann::json;

// nlohmann's message without its "[json.exception...] " tag and without the text of the
// offending token, which may be a whole multi-megabyte string.
std::string SyntaxMessage(const json::exception& ex, const std::string& lastToken) {
  std::string message = ex.what();
  if (auto tag = message.find("] "); message.starts_with("[json.exception.") && tag != std::string::npos)
    message.erase(0, tag + 2);
  const std::string echo = "; last read: '" + lastToken + "'";
  if (auto at = message.find(echo); at != std::string::npos) message.erase(at, echo.size());
  return CapOutside(message);
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Stands in for a number too large for a double: the parser refuses those ("number overflow")
// and would fail the whole text, whichever member held it. Never longer than such a number
// ("1e309" is the shortest), so padding with blanks keeps every later position.
constexpr std::string_view kOverflowStandIn = "-0e-0";

// Whether nlohmann's parser would refuse `token` as out of range.
bool Overflows(std::string_view token) {
  // A double overflows only with an exponent or with more than 308 digits.
  if (token.find_first_of("eE") == std::string_view::npos && token.size() < 309) return false;
  struct Probe : nlohmann::json_sax<json> {
    bool overflow = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
      overflow = ex.id == 406;
      return false;
    }
  } probe;
  json::sax_parse(token.begin(), token.end(), &probe);
  return probe.overflow;
}

// The end of the number token at `i` as nlohmann's lexer reads it:
// -?digits(.digits)?([eE][+-]?digits)?
std::size_t NumberEnd(std::string_view text, std::size_t i) {
  auto digits = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  };
  if (text[i] == '-') ++i;
  digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits();
  }
  return i;
}

// The text with each number that would overflow replaced by the stand-in, and, for every
// number token that reads as the stand-in, in order: the infinity it stands for, or nothing
// for a genuine one.
struct Patched {
  std::string text;
  std::deque<std::optional<double>> standIns;
};

std::optional<Patched> PatchOverflows(std::string_view text) {
  std::optional<Patched> patched;
  std::deque<std::optional<double>> standIns;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
      continue;
    }
    if (!(c == '-' || (c >= '0' && c <= '9'))) {
      ++i;
      continue;
    }
    const std::size_t end = NumberEnd(text, i);
    const std::string_view token = text.substr(i, end - i);
    if (token == kOverflowStandIn) {
      standIns.emplace_back();
    } else if (token.size() >= kOverflowStandIn.size() && Overflows(token)) {
      if (!patched) patched.emplace().text = std::string(text);
      patched->text.replace(i, token.size(), std::string(kOverflowStandIn) +
                                                 std::string(token.size() - kOverflowStandIn.size(), ' '));
      standIns.emplace_back(token.front() == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    i = end;
  }
  if (patched) patched->standIns = std::move(standIns);
  return patched;
}

// Builds the tree of the first value, as nlohmann's parser reports it piece by piece.
class TreeBuilder {
 public:
  TreeBuilder(std::size_t textSize, std::deque<std::optional<double>> standIns)
      : textSize_(textSize), standIns_(std::move(standIns)) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t& token) {
    if (token == kOverflowStandIn && !standIns_.empty()) {
      auto standsFor = standIns_.front();
      standIns_.pop_front();
      if (standsFor) return add(*standsFor);
    }
    return add(value);
  }
  bool string(json::string_t& value) { return add(std::move(value)); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& name) {
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& lastToken, const json::exception& ex) {
    // The position counts the end of the text as one more byte once the parser has hit it.
    error_ = position > textSize_ ? errors::UnexpectedEOF() : Error::New(SyntaxMessage(ex, lastToken));
    return false;
  }

  json& root() { return root_; }
  const Error& error() const { return error_; }

 private:
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool add(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    if (open_.size() == kMaxJsonDepth) {
      error_ = Error::New("exceeded max depth");
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t textSize_;
  std::deque<std::optional<double>> standIns_;
  json root_;
  // The containers being filled, outermost first; a pointer stays valid because its parent
  // takes no other element until it is closed.
  std::vector<json*> open_;
  json* member_ = nullptr;  // the object member named by the last key
  Error error_;
};

}  // namespace

Result<nlohmann::json> DecodeFirstJsonValue(std::string_view text) {
  auto patched = PatchOverflows(text);
  if (patched) text = patched->text;
  TreeBuilder builder(text.size(), patched ? std::move(patched->standIns) : std::deque<std::optional<double>>());
  // Not strict: the parser stops after the first value without looking further.
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/false))
    return Fail(builder.error());
  return std::move(builder.root());
}

std::optional<std::size_t> FirstJsonValueEnd::feed(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  for (; !end_ && scanned_ < text.size(); ++scanned_) {
    const char c = text[scanned_];
    if (inString_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') {
        inString_ = false;
        if (depth_ == 0) end_ = scanned_ + 1;
      }
    } else if (inNumber_) {
      // A top-level number or literal: the byte after it is taken too, so that the prefix
      // fails where the whole text would (a number cut short at its end is not truncated).
      if (!IsNumberChar(c) && !std::isalpha(static_cast<unsigned char>(c))) end_ = scanned_ + 1;
    } else if (depth_ > 0) {
      if (c == '"') inString_ = true;
      else if (c == '{' || c == '[') ++depth_;
      else if ((c == '}' || c == ']') && --depth_ == 0) end_ = scanned_ + 1;
    } else if (scanned_ == bomBytes_ && bomBytes_ < kBom.size() && c == kBom[bomBytes_]) {
      ++bomBytes_;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      depth_ = 1;
    } else if (IsNumberChar(c) || std::isalpha(static_cast<unsigned char>(c))) {
      inNumber_ = true;
    } else {
      end_ = scanned_ + 1;  // cannot start a value: the decoder says why
    }
  }
  return end_;
}

}  // namespace vimo::setup
