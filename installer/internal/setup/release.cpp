#include "setup/release.h"

#include <algorithm>
#include <string_view>

#include "base/url.h"
#include "net/http.h"
#include "setup/json_value.h"
#include "setup/manifest.h"
#include "setup/url_rule.h"

namespace vimo::setup {
namespace {

constexpr std::size_t kMaxMirrors = 6;
constexpr std::int64_t kMaxPackageSize = std::int64_t{1} << 31;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Three dot-separated parts of one to five ASCII digits, nothing before or after.
bool IsReleaseVersion(std::string_view text) {
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && IsAsciiDigit(text[digits])) ++digits;
    if (digits < 1 || digits > 5) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

// A SHA-256 digest is 32 bytes: exactly 64 hex digits of either case.
bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!IsHexDigit(c)) return false;
  return true;
}

Error CheckDownloadAddress(const std::string& address) {
  if (auto refused = ValidateURL(address)) return Error::Wrap("download address", refused);
  // The address parsed for ValidateURL to accept it; the query and fragment are not the name.
  if (!Url::Parse(address)->path().ends_with(".msi")) return Error::New("MSI download required");
  return {};
}

// Reads the body until its first JSON value has arrived, or to its end, or to `limit` bytes,
// whichever comes first: a server that keeps the connection open after the manifest must not
// stall the load. A value that runs past the limit is cut there and decodes as truncated.
Result<std::string> ReadFirstJsonValue(net::Body& body, std::size_t limit) {
  std::string data;
  FirstJsonValueEnd scanner;
  char buf[8192];
  for (;;) {
    if (auto end = scanner.feed(data)) {
      data.resize(std::min(*end, limit));
      return data;
    }
    if (data.size() > limit) {
      data.resize(limit);
      return data;
    }
    auto n = body.read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

}  // namespace

Error Release::Validate() const {
  if (Mirrors.size() > kMaxMirrors) return Error::New("too many download mirrors");
  if (!IsReleaseVersion(Version) || Size < 1 || Size > kMaxPackageSize)
    return Error::New("invalid release version or size");
  if (!IsSha256Hex(SHA256)) return Error::New("invalid release checksum");
  if (auto bad = CheckDownloadAddress(DownloadURL)) return bad;
  for (const auto& mirror : Mirrors)
    if (auto bad = CheckDownloadAddress(mirror)) return bad;
  return {};
}

nlohmann::ordered_json ToJson(const Release& release) {
  nlohmann::ordered_json out;
  out["version"] = release.Version;
  out["downloadUrl"] = release.DownloadURL;
  out["sha256"] = release.SHA256;
  out["size"] = release.Size;
  out["mirrors"] = release.Mirrors;  // an empty list gives []
  return out;
}

Result<Release> LoadRelease(const Context& ctx, const net::Client& client, const std::string& endpoint) {
  if (auto refused = ValidateURL(endpoint)) return Fail(refused);

  net::Request request;
  request.url = endpoint;
  request.ctx = ctx;
  request.headers.set("Accept", "application/json");
  // A cached manifest could hide a release published since.
  request.headers.set("Cache-Control", "no-cache, no-store");

  auto response = client.send(std::move(request));
  if (!response) return Fail(Error::Wrap("update service unavailable", response.error()));
  // From here the response closes its body when it goes, whichever way this returns.
  if ((*response)->status != 200) return Fail("update service: HTTP " + std::to_string((*response)->status));

  auto body = ReadFirstJsonValue(*(*response)->body, kMaxManifestSize);
  if (!body) return Fail(body.error());
  (void)(*response)->body->close();  // nothing after the value is read
  auto manifest = DecodeManifest(*body);
  if (!manifest) return Fail(manifest.error());
  if (!*manifest) return Fail("no published release");
  if (auto invalid = (*manifest)->Validate()) return Fail(invalid);
  return std::move(**manifest);
}

}  // namespace vimo::setup
