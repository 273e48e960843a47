#include "preferences/locale.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "transfer/local_file.h"

namespace vimo::preferences {
namespace {

using transfer::JoinPath;
using transfer::LocalFile;

// Far beyond any real preference file; a larger one is not ours to parse.
constexpr std::int64_t kMaxFileSize = 64 * 1024;

std::string Folder(const std::string& dataRoot) { return JoinPath(dataRoot, "launcher"); }
std::string FilePath(const std::string& dataRoot) { return JoinPath(Folder(dataRoot), "locale.json"); }

Result<std::string> ReadSmallFile(const std::string& path) {
  auto file = LocalFile::OpenForRead(path);
  if (!file) return Fail(file.error());
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = (*file)->read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return text;
    text.append(buf, *n);
    if (static_cast<std::int64_t>(text.size()) > kMaxFileSize) return Fail("preference file too large");
  }
}

}  // namespace

bool IsLocale(std::string_view text) { return std::ranges::find(kLocales, text) != kLocales.end(); }

const Error& InvalidArgument() {
  static const Error err = Error::New("invalid argument");
  return err;
}

std::string Locale(const std::string& dataRoot) {
  auto text = ReadSmallFile(FilePath(dataRoot));
  if (!text) return kDefaultLocale;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return kDefaultLocale;
  auto it = doc.find("locale");
  if (it == doc.end() || !it->is_string()) return kDefaultLocale;
  auto value = it->get<std::string>();
  return IsLocale(value) ? value : kDefaultLocale;
}

Error SetLocale(const std::string& dataRoot, const std::string& locale) {
  if (!IsLocale(locale)) return InvalidArgument();
  if (auto err = LocalFile::CreateDirectories(Folder(dataRoot))) return err;
  auto file = LocalFile::OpenForWrite(FilePath(dataRoot), 0);
  if (!file) return file.error();
  const std::string text = nlohmann::json{{"locale", locale}}.dump();
  return (*file)->write(text.data(), text.size());
}

}  // namespace vimo::preferences
