#include "msi/registry_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "msi/disk_full_linux.h"
#include "msi/write_all_linux.h"

namespace vimo::msi::standin {

namespace fs = std::filesystem;

bool IsGuid(const std::string& code) {
  if (code.size() != 38 || code.front() != '{' || code.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? code[i] != '-' : !std::isxdigit(static_cast<unsigned char>(code[i]))) return false;
  }
  return true;
}

namespace {
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A field's text; a missing field or one of another type reads as empty.
std::string text(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string Registry::productFolder(const std::string& code) const { return root_ + "/Products/" + upper(code); }

std::optional<Registration> Registry::find(const std::string& code) const {
  if (!IsGuid(code)) return std::nullopt;
  // Only a regular file: reading a directory through a stream throws instead of failing.
  const std::string path = registrationPath(code);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Registration r;
  r.ProductCode = text(j, "ProductCode");
  r.UpgradeCode = text(j, "UpgradeCode");
  r.VersionString = text(j, "VersionString");
  r.ProductName = text(j, "ProductName");
  r.InstallLocation = text(j, "InstallLocation");
  r.LocalPackage = text(j, "LocalPackage");
  r.Root = text(j, "Root");
  if (auto f = j.find("Files"); f != j.end() && f->is_array())
    for (const auto& p : *f)
      if (p.is_string()) r.Files.push_back(p.get<std::string>());
  if (auto c = j.find("Components"); c != j.end() && c->is_object())
    for (const auto& [id, path] : c->items())
      if (path.is_string()) r.Components[id] = path.get<std::string>();
  if (upper(r.ProductCode) != upper(code)) return std::nullopt;
  return r;
}

std::vector<Registration> Registry::list() const {
  std::vector<Registration> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ + "/Products", ec))
    if (auto r = find(entry.path().filename().string())) out.push_back(std::move(*r));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ProductCode < b.ProductCode; });
  return out;
}

Error WriteRegistration(const Registration& r, const std::string& path) {
  if (!IsGuid(r.ProductCode)) return Error::New("invalid product code");
  nlohmann::ordered_json j = {{"ProductCode", r.ProductCode},     {"UpgradeCode", r.UpgradeCode},
                              {"VersionString", r.VersionString}, {"ProductName", r.ProductName},
                              {"InstallLocation", r.InstallLocation}, {"LocalPackage", r.LocalPackage},
                              {"Root", r.Root},                   {"Files", r.Files},
                              {"Components", r.Components}};
  // Names and versions come from the package: bytes that are not UTF-8 must not throw.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int e = fd < 0 ? errno : WriteAll(fd, text);
  if (fd >= 0 && ::close(fd) != 0 && !e) e = errno;
  if (IsNoSpace(e)) return DiskFull(fs::path(path).parent_path().string());
  if (e) return Error::New("register " + r.ProductCode + ": " + std::strerror(e));
  return {};
}

}  // namespace vimo::msi::standin
