#include "setup/release.h"

#include <string_view>

#include "base/url.h"
#include "net/http.h"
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

  auto body = net::ReadAtMost(*(*response)->body, kMaxManifestSize);
  if (!body) return Fail(body.error());
  // A manifest cut at the limit ends inside its value and fails to decode as truncated.
  auto manifest = DecodeManifest(body->data);
  if (!manifest) return Fail(manifest.error());
  if (!*manifest) return Fail("no published release");
  if (auto invalid = (*manifest)->Validate()) return Fail(invalid);
  return std::move(**manifest);
}

}  // namespace vimo::setup
