#include "setup/manifest.h"

#include <limits>
#include <string>
#include <vector>

#include "setup/json_value.h"

namespace vimo::setup {
namespace {

using json = nlohmann::json;

// JSON type names as decoding errors give them.
std::string TypeName(const json& value) { return value.is_boolean() ? "bool" : value.type_name(); }

Error TypeError(const json& value, const std::string& field, const std::string& type) {
  return Error::New("json: cannot unmarshal " + TypeName(value) + " into field " + field + " of type " + type);
}

// Each Read leaves `out` as it is for null and fails for a value of another type.

Error Read(const json& value, const std::string& field, std::string& out) {
  if (value.is_null()) return {};
  const auto* text = value.get_ptr<const json::string_t*>();
  if (!text) return TypeError(value, field, "string");
  out = *text;
  return {};
}

// Only a JSON integer within 64 signed bits: floats such as 1.5 or 1e3 and larger integers fail.
Error Read(const json& value, const std::string& field, std::int64_t& out) {
  if (value.is_null()) return {};
  // Unsigned first: nlohmann keeps non-negative integers unsigned, and its signed view of
  // one would misread values from 2^63 up.
  if (value.is_number_unsigned()) {
    auto positive = value.get<json::number_unsigned_t>();
    if (positive > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return TypeError(value, field, "int64");
    out = static_cast<std::int64_t>(positive);
    return {};
  }
  if (!value.is_number_integer()) return TypeError(value, field, "int64");
  out = value.get<json::number_integer_t>();
  return {};
}

Error Read(const json& value, const std::string& field, std::vector<std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_array()) return TypeError(value, field, "[]string");
  std::vector<std::string> items(value.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto bad = Read(value[i], field, items[i])) return bad;
  out = std::move(items);
  return {};
}

template <class T>
Error ReadMember(const json& object, const std::string& name, T& out) {
  auto member = object.find(name);
  return member == object.end() ? Error() : Read(*member, "Release." + name, out);
}

// Reports the first failure in member order.
Result<Release> ReadRelease(const json& object) {
  Release release;
  for (auto bad : {ReadMember(object, "version", release.Version),
                   ReadMember(object, "downloadUrl", release.DownloadURL),
                   ReadMember(object, "sha256", release.SHA256), ReadMember(object, "size", release.Size),
                   ReadMember(object, "mirrors", release.Mirrors)})
    if (bad) return Fail(bad);
  return release;
}

}  // namespace

Result<std::optional<Release>> DecodeManifest(std::string_view text) {
  auto document = DecodeFirstJsonValue(text);
  if (!document) return Fail(document.error());
  if (!document->is_object())
    return Fail("json: cannot unmarshal " + TypeName(*document) + " into value of type Manifest");
  auto latest = document->find("latestRelease");
  if (latest == document->end() || latest->is_null()) return std::optional<Release>();
  if (!latest->is_object()) return Fail(TypeError(*latest, "Manifest.latestRelease", "Release"));
  auto release = ReadRelease(*latest);
  if (!release) return Fail(release.error());
  return std::optional<Release>(std::move(*release));
}

}  // namespace vimo::setup
