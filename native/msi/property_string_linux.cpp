#include "msi/property_string_linux.h"

#include <cctype>

namespace vimo::msi::standin {

namespace {
bool nameChar(char c, bool first) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || (!first && (std::isdigit(u) || c == '.'));
}
}  // namespace

Result<std::map<std::string, std::string>> ParseProperties(const std::string& text) {
  std::map<std::string, std::string> props;
  std::size_t i = 0;
  auto bad = [] { return Fail("invalid property string"); };
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return props;
    std::size_t start = i;
    while (i < text.size() && nameChar(text[i], i == start)) ++i;
    if (i == start || i == text.size() || text[i] != '=') return bad();
    std::string name = text.substr(start, i - start);
    ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;; ++i) {
        if (i == text.size()) return bad();
        if (text[i] != '"') {
          value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          value += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      if (i < text.size() && text[i] != ' ') return bad();
    } else {
      while (i < text.size() && text[i] != ' ') {
        if (text[i] == '"') return bad();
        value += text[i++];
      }
    }
    props[name] = std::move(value);
  }
}

}  // namespace vimo::msi::standin
