#include "setup/json_value.h"

#include <string>
#include <vector>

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
  return message;
}

// Builds the tree of the first value, as nlohmann's parser reports it piece by piece.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t textSize) : textSize_(textSize) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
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
  json root_;
  // The containers being filled, outermost first; a pointer stays valid because its parent
  // takes no other element until it is closed.
  std::vector<json*> open_;
  json* member_ = nullptr;  // the object member named by the last key
  Error error_;
};

}  // namespace

Result<nlohmann::json> DecodeFirstJsonValue(std::string_view text) {
  TreeBuilder builder(text.size());
  // Not strict: the parser stops after the first value without looking further.
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/false))
    return Fail(builder.error());
  return std::move(builder.root());
}

}  // namespace vimo::setup
