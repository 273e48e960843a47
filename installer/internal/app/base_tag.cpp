#include "app/base_tag.h"

namespace vimo::app {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool WordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool StartsBaseTag(std::string_view html, std::size_t at) {
  static constexpr std::string_view kOpen = "<base";
  if (html.size() - at <= kOpen.size()) return false;  // the name must be followed by a character
  for (std::size_t i = 0; i < kOpen.size(); ++i)
    if (Lower(html[at + i]) != kOpen[i]) return false;
  return !WordChar(html[at + kOpen.size()]);
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string StripBaseTags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!StartsBaseTag(html, at)) continue;
    std::size_t close = html.find('>', at);
    // No ">" after this one means none after any later "<base" either.
    if (close == std::string_view::npos) break;
    out.append(html, copied, at - copied);
    copied = close + 1;
    at = close;
  }
  out.append(html, copied);
  return out;
}

std::string InsertBaseTag(std::string_view html, std::string_view path) {
  static constexpr std::string_view kHead = "<head>";
  std::size_t head = html.find(kHead);
  if (head == std::string_view::npos) return std::string(html);
  std::size_t after = head + kHead.size();
  std::string out;
  out.reserve(html.size() + path.size() + 32);
  out.append(html, 0, after);
  out += "<base href=\"";
  out += EscapeAttribute(path.empty() ? std::string_view("/") : path);
  out += "\">";
  out.append(html, after);
  return out;
}

}  // namespace vimo::app
