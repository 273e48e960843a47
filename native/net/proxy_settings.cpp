/*
 * Decides which proxy, if any, a URL goes through. The settings come from environment variables
 * through a reader function; each lookup then picks the proxy by scheme, lets loopback hosts go
 * direct, and walks the comma-separated exceptions until one matches. An empty result means a
 * direct connection. Hosts and entries are lowercased before they are compared, and address
 * parsing is done here on text alone, without name lookups.
 */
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
  // A variable that is set but empty counts as unset, so the lowercase name is still tried.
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
    // Three digits at most keep the number small; in "1234" the fourth digit then fails the check
    // for a dot.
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

// Colon-separated IPv6 text ("::" allowed once, no embedded IPv4); anything else is not one.
bool ParseIPv6(std::string_view text, uint16_t (&out)[8]) {
  // Groups before the "::" collect in head and those after it in tail, because the gap's width is
  // known only at the end.
  uint16_t head[8] = {}, tail[8] = {};
  int heads = 0, tails = 0;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    size_t digits = 0;
    uint32_t group = 0;
    // Taking up to five digits lets an overlong group be noticed below instead of being split.
    while (digits < text.size() && digits < 5 && std::isxdigit(static_cast<unsigned char>(text[digits]))) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digits])));
      group = group * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    // The limit of eight groups also keeps the writes below inside both arrays.
    if (digits == 0 || digits > 4 || heads + tails == 8) return false;
    (gap ? tail[tails++] : head[heads++]) = static_cast<uint16_t>(group);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text[0] != ':') return false;
    text.remove_prefix(1);
    if (!text.empty() && text[0] == ':') {
      if (gap) return false;
      gap = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      // A single colon at the end, as in "1:", leaves a group missing.
      return false;
    }
  }
  // A gap must stand for at least one zero group, so seven written groups are the most beside it.
  if (gap ? heads + tails > 7 : heads != 8) return false;
  std::fill(std::begin(out), std::end(out), uint16_t{0});
  std::copy(head, head + heads, out);
  // The tail is aligned to the end: "fe80::1" puts fe80 in group 0 and 1 in group 7, with zeros
  // between.
  std::copy(tail, tail + tails, out + 8 - tails);
  return true;
}

// Requests to this machine never take a proxy, whatever the variables say: "localhost",
// 127.0.0.0/8 and ::1.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  uint32_t v4 = 0;
  if (ParseIPv4(host, v4)) return v4 >> 24 == 127;
  uint16_t v6[8];
  return ParseIPv6(host, v6) && std::all_of(v6, v6 + 7, [](uint16_t g) { return g == 0; }) && v6[7] == 1;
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
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its own case. For /8 the shift is 24
    // and the mask 0xFF000000.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (net & mask) == (addr & mask);
  }
  // Only a lone colon introduces a port; several mean a bare IPv6 address, which must stay whole.
  if (auto colon = pattern.rfind(':'); colon != std::string::npos && pattern.find(']') == std::string::npos &&
                                       pattern.find(':') == colon) {
    if (pattern.substr(colon + 1) != port) return false;
    pattern.resize(colon);
  }
  if (!pattern.empty() && pattern.front() == '[' && pattern.back() == ']') pattern = pattern.substr(1, pattern.size() - 2);
  if (pattern.empty()) return false;
  if (pattern.front() == '.') return host.size() > pattern.size() && host.ends_with(pattern);
  // The added dot keeps the match on a label boundary: "example.com" covers "a.example.com" but
  // not "notexample.com".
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
  if (IsLoopback(host)) return {};
  std::string port = url.port();
  // The default port is filled in so that an entry such as "example.com:443" also matches an https
  // URL that names no port.
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  std::string_view list = noProxy;
  while (!list.empty()) {
    auto comma = list.find(',');
    // Without a comma, the substring runs to the end of the list, so the last entry is checked
    // too.
    auto entry = Trim(list.substr(0, comma));
    if (!entry.empty() && Matches(entry, host, port)) return {};
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return proxy;
}

}  // namespace vimo::net
