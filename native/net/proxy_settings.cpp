#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/environment_variable.h"
#include "net/transport_settings.h"

namespace vimo::net {
namespace {

std::string Either(const ProxySettings::Variables& read, const char* upper, const char* lower) {
  std::string v = read(upper);
  return v.empty() ? read(lower) : v;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Dotted-quad IPv4 text; anything else is not an address.
bool ParseIPv4(const std::string& text, uint32_t& out) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    uint32_t part = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3)
      part = part * 10 + (text[i++] - '0');
    if (i == start || part > 255) return false;
    value = value << 8 | part;
    ++parts;
    if (parts < 4 && (i >= text.size() || text[i++] != '.')) return false;
  }
  if (i != text.size()) return false;
  out = value;
  return true;
}

// One NO_PROXY entry: "*", a host or domain ("example.com" covers its subdomains,
// ".example.com" only the subdomains), an IPv4 address or CIDR block, optionally with ":port".
bool Matches(std::string_view entry, const std::string& host, const std::string& port) {
  if (entry == "*") return true;
  std::string pattern = Lower(entry);
  if (auto slash = pattern.find('/'); slash != std::string::npos) {
    uint32_t net = 0, addr = 0;
    int bits = std::atoi(pattern.c_str() + slash + 1);
    if (bits < 0 || bits > 32 || !ParseIPv4(pattern.substr(0, slash), net) || !ParseIPv4(host, addr)) return false;
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (net & mask) == (addr & mask);
  }
  if (auto colon = pattern.rfind(':'); colon != std::string::npos && pattern.find(']') == std::string::npos &&
                                       pattern.find(':') == colon) {
    if (pattern.substr(colon + 1) != port) return false;
    pattern.resize(colon);
  }
  if (!pattern.empty() && pattern.front() == '[' && pattern.back() == ']') pattern = pattern.substr(1, pattern.size() - 2);
  if (pattern.empty()) return false;
  if (pattern.front() == '.') return host.size() > pattern.size() && host.ends_with(pattern);
  return host == pattern || (host.size() > pattern.size() && host.ends_with("." + pattern));
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() { return FromVariables(EnvironmentVariable); }

ProxySettings ProxySettings::FromVariables(const Variables& read) {
  return ProxySettings{Either(read, "HTTP_PROXY", "http_proxy"), Either(read, "HTTPS_PROXY", "https_proxy"),
                       Either(read, "NO_PROXY", "no_proxy")};
}

std::string ProxySettings::proxyFor(const Url& url) const {
  const std::string& proxy = url.scheme == "https" ? httpsProxy : url.scheme == "http" ? httpProxy : noProxy;
  if (proxy.empty() || (url.scheme != "http" && url.scheme != "https")) return {};
  std::string host = Lower(url.hostname());
  std::string port = url.port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  std::string_view list = noProxy;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto entry = Trim(list.substr(0, comma));
    if (!entry.empty() && Matches(entry, host, port)) return {};
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return proxy;
}

}  // namespace vimo::net
