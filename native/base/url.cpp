#include "base/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vimo {
namespace {

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ToLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Error CheckHost(const std::string& host) {
  std::string rest = host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return Error::New("missing ']' in host");
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Error::New("invalid port after host");
  } else {
    auto colon = rest.find(':');
    if (colon == std::string::npos) rest.clear();
    else rest = rest.substr(colon);
  }
  for (char c : host)
    if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}')
      return Error::New("invalid character in host name");
  if (!rest.empty()) {
    for (size_t i = 1; i < rest.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return Error::New("invalid port");
  }
  return {};
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  bool absolute = !path.empty() && path[0] == '/';
  if (absolute) i = 1;
  std::string segment;
  bool trailingSlash = false;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    segment = path.substr(i, slash - i);
    bool last = slash == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    i = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  if (trailingSlash && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

}  // namespace

Result<std::string> PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return Fail("invalid URL escape");
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return Fail("invalid URL escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<Url> Url::Parse(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return Fail("invalid control character in URL");

  Url u;
  std::string rest = text;
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    u.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  // Scheme: letters first, then letters, digits, "+", "-" or ".", ending in ":".
  size_t colon = rest.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool ok = true;
    for (size_t i = 0; i < colon && ok; ++i) ok = IsSchemeChar(rest[i], i == 0);
    if (ok) {
      u.scheme = ToLower(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    } else if (rest.find('/') == std::string::npos || rest.find('/') > colon) {
      return Fail("first path segment in URL cannot contain colon");
    }
  } else if (colon == 0) {
    return Fail("missing protocol scheme");
  }
  if (auto q = rest.find('?'); q != std::string::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.starts_with("//")) {
    u.hasAuthority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      u.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    if (auto err = CheckHost(authority)) return Fail(err);
    u.host = authority;
  }
  u.rawPath = rest;
  if (auto decoded = PercentDecode(u.rawPath); !decoded) return Fail(decoded.error());
  return u;
}

std::string Url::hostname() const {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.find(':'));
}

std::string Url::port() const {
  size_t from = 0;
  if (!host.empty() && host.front() == '[') from = host.find(']');
  if (from == std::string::npos) return {};
  auto colon = host.find(':', from);
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

std::string Url::path() const { return PercentDecode(rawPath).value_or(rawPath); }

std::string Url::requestTarget() const {
  std::string target = rawPath.empty() ? "/" : rawPath;
  if (rawQuery) target += "?" + *rawQuery;
  return target;
}

Url Url::resolve(const Url& ref) const {
  if (!ref.scheme.empty()) {
    Url out = ref;
    out.rawPath = RemoveDotSegments(ref.rawPath);
    return out;
  }
  Url out;
  out.scheme = scheme;
  out.fragment = ref.fragment;
  if (ref.hasAuthority) {
    out.hasAuthority = true;
    out.userinfo = ref.userinfo;
    out.host = ref.host;
    out.rawPath = RemoveDotSegments(ref.rawPath);
    out.rawQuery = ref.rawQuery;
    return out;
  }
  out.hasAuthority = hasAuthority;
  out.userinfo = userinfo;
  out.host = host;
  if (ref.rawPath.empty()) {
    out.rawPath = rawPath;
    out.rawQuery = ref.rawQuery ? ref.rawQuery : rawQuery;
    return out;
  }
  if (ref.rawPath.front() == '/') {
    out.rawPath = RemoveDotSegments(ref.rawPath);
  } else {
    std::string basePath = rawPath.empty() && hasAuthority ? "/" : rawPath;
    out.rawPath = RemoveDotSegments(basePath.substr(0, basePath.rfind('/') + 1) + ref.rawPath);
  }
  out.rawQuery = ref.rawQuery;
  return out;
}

std::string Url::str() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (hasAuthority) {
    s += "//";
    if (userinfo) s += *userinfo + "@";
    s += host;
  }
  s += rawPath;
  if (rawQuery) s += "?" + *rawQuery;
  if (fragment) s += "#" + *fragment;
  return s;
}

}  // namespace vimo
