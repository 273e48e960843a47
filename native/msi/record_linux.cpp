#include "msi/record_linux.h"

#include <charconv>

#include "msi/layer.h"

namespace vimo::msi::standin {

Record& Record::set(unsigned field, Field value) {
  if (field >= fields.size()) fields.resize(field + 1);
  fields[field] = std::move(value);
  return *this;
}

std::string Record::text(unsigned field) const {
  if (field >= fields.size()) return "";
  if (auto* i = std::get_if<int>(&fields[field])) return std::to_string(*i);
  if (auto* s = std::get_if<std::string>(&fields[field])) return *s;
  return "";
}

int Record::integer(unsigned field) const {
  if (field >= fields.size()) return kNullInteger;
  if (auto* i = std::get_if<int>(&fields[field])) return *i;
  if (auto* s = std::get_if<std::string>(&fields[field])) {
    int value = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), value);
    if (ec == std::errc() && end == s->data() + s->size() && !s->empty()) return value;
  }
  return kNullInteger;
}

std::string Record::format() const {
  std::string tmpl = text(0);
  std::string out;
  if (tmpl.empty()) {
    for (unsigned n = 1; n < fields.size(); ++n) out += std::to_string(n) + ": " + text(n) + " ";
    return out;
  }
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] == '[') {
      auto close = tmpl.find(']', i);
      if (close != std::string::npos) {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(tmpl.data() + i + 1, tmpl.data() + close, n);
        if (ec == std::errc() && end == tmpl.data() + close && close > i + 1) {
          out += text(n);
          i = close + 1;
          continue;
        }
      }
    }
    out += tmpl[i++];
  }
  return out;
}

}  // namespace vimo::msi::standin
