#include "msi/detect.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vimo::msi {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::string trimSeparators(std::string s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// Closes a Windows Installer handle on every way out.
class Closer {
 public:
  Closer(Layer& layer, Handle h) : layer_(layer), h_(h) {}
  ~Closer() {
    if (h_) layer_.CloseHandle(h_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  Layer& layer_;
  Handle h_;
};

std::string withoutLastElement(const std::string& path) {
  auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

}  // namespace

std::string productValue(Layer& layer, const std::string& productCode, const std::string& property) {
  std::string value;
  if (layer.GetProductInfo(productCode, property, value) != kSuccess) return "";
  return value.substr(0, value.find('\0'));
}

std::string installationDirectory(Layer& layer, const std::string& productCode) {
  std::string package = productValue(layer, productCode, "LocalPackage");
  if (package.empty()) return "";
  Handle db = 0;
  if (layer.OpenDatabase(package, db) != kSuccess) return "";
  Closer closeDb(layer, db);
  Handle view = 0;
  if (layer.DatabaseOpenView(db, kLauncherComponentQuery, view) != kSuccess) return "";
  Closer closeView(layer, view);  // closed before the database
  if (layer.ViewExecute(view) != kSuccess) return "";
  for (;;) {
    Handle row = 0;
    if (layer.ViewFetch(view, row) != kSuccess) return "";
    std::string fileName, componentId;
    {
      Closer closeRow(layer, row);
      if (layer.RecordGetString(row, 1, fileName) != kSuccess) fileName.clear();
      if (layer.RecordGetString(row, 2, componentId) != kSuccess) componentId.clear();
    }
    std::string longName = fileName.substr(fileName.find_last_of('|') + 1);
    if (!equalFold(longName, kLauncherExecutable)) continue;
    std::string path;
    if (layer.GetComponentPath(productCode, componentId, path) != kStateLocal) return "";
    return withoutLastElement(path);
  }
}

Result<std::optional<Installation>> Detect(Layer& layer, const std::string& defaultDirectory,
                                           const VersionCompare& compare) {
  std::optional<Installation> best;
  for (std::uint32_t index = 0;; ++index) {
    std::string code;
    std::uint32_t rc = layer.EnumRelatedProducts(kUpgradeCode, index, code);
    if (rc == kNoMoreItems) return best;
    if (rc != kSuccess)
      return Fail("Windows Installer lookup at " + std::to_string(index) + ": " + std::to_string(rc));
    std::string version = productValue(layer, code, "VersionString");
    if (version.empty()) continue;
    std::string directory = trimSeparators(productValue(layer, code, "InstallLocation"));
    if (directory.empty()) directory = installationDirectory(layer, code);
    if (directory.empty()) directory = defaultDirectory;
    if (!best || compare(version, best->Version) > 0) best = Installation{version, directory, code};
  }
}

}  // namespace vimo::msi
