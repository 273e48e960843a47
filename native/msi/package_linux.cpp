#include "msi/package_linux.h"

#include <array>
#include <charconv>
#include <string_view>

#include "msi/registry_linux.h"

namespace vimo::msi::standin {

std::string Package::property(const std::string& name) const {
  auto it = properties.find(name);
  return it == properties.end() ? "" : it->second;
}

std::string LongName(const std::string& value) {
  std::string target = value.substr(0, value.find(':'));
  return target.substr(target.find_last_of('|') + 1);
}

bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

int CompareProductVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    long long p[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos <= v.size(); ++i) {
      std::size_t dot = v.find('.', pos);
      std::string piece = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
      std::from_chars(piece.data(), piece.data() + piece.size(), p[i]);
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
    return std::array<long long, 3>{p[0], p[1], p[2]};
  };
  auto x = parts(a), y = parts(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

namespace {
Error tableError(const std::string& table, const Error& cause) {
  return Error::Wrap("package table " + table, cause);
}
}  // namespace

Result<Package> ReadPackage(const Database& db) {
  auto tables = db.tables();
  if (!tables) return Fail(Error::Wrap("package tables", tables.error()));
  for (const char* t : {"Property", "Directory", "Component", "File", "Media"})
    if (!tables->count(t)) return Fail(std::string("package lacks the ") + t + " table");

  Package p;
  auto read = [&](const std::string& table, const std::string& sql) -> Result<std::vector<Record>> {
    auto rows = db.query(sql);
    if (!rows) return Fail(tableError(table, rows.error()));
    return rows;
  };

  auto props = read("Property", "SELECT `Property`, `Value` FROM `Property`");
  if (!props) return Fail(props.error());
  for (const auto& r : *props) p.properties[r.text(1)] = r.text(2);
  for (const char* name : {"ProductCode", "UpgradeCode"})
    if (!IsGuid(p.property(name))) return Fail(std::string("package property ") + name + " is not a GUID in braces");
  if (p.property("ProductVersion").empty()) return Fail("package property ProductVersion is missing");

  auto dirs = read("Directory", "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`");
  if (!dirs) return Fail(dirs.error());
  for (const auto& r : *dirs) {
    std::string name = LongName(r.text(3));
    if (name != "." && !SafeName(name)) return Fail("package directory " + r.text(1) + " has an unsafe name");
    p.directories[r.text(1)] = {r.text(2), name};
  }

  auto comps = read("Component", "SELECT `Component`, `ComponentId`, `Directory_`, `KeyPath` FROM `Component`");
  if (!comps) return Fail(comps.error());
  for (const auto& r : *comps) p.components[r.text(1)] = {r.text(1), r.text(2), r.text(3), r.text(4)};

  auto files = read("File", "SELECT `File`, `Component_`, `FileName`, `FileSize` FROM `File`");
  if (!files) return Fail(files.error());
  for (const auto& r : *files) {
    Package::File f{r.text(1), r.text(2), LongName(r.text(3)), r.integer(4)};
    if (!SafeName(f.name)) return Fail("package file " + f.key + " has an unsafe name");
    if (!p.components.count(f.component)) return Fail("package file " + f.key + " has no component");
    if (f.size < 0) f.size = 0;
    p.files.push_back(std::move(f));
  }

  auto media = read("Media", "SELECT `Cabinet` FROM `Media`");
  if (!media) return Fail(media.error());
  for (const auto& r : *media) {
    std::string cab = r.text(1);
    if (cab.empty()) continue;
    if (cab[0] != '#') return Fail("package cabinet " + cab + " is external");
    p.cabinets.push_back(cab.substr(1));
  }

  if (tables->count("Upgrade")) {
    auto ups = read("Upgrade", "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`");
    if (!ups) return Fail(ups.error());
    for (const auto& r : *ups) p.upgrades.push_back({r.text(1), r.text(2), r.text(3), r.text(5), r.integer(4)});
  }
  if (tables->count("LaunchCondition")) {
    auto lcs = read("LaunchCondition", "SELECT `Condition`, `Description` FROM `LaunchCondition`");
    if (!lcs) return Fail(lcs.error());
    for (const auto& r : *lcs) p.launchConditions.push_back({r.text(1), r.text(2)});
  }
  return p;
}

}  // namespace vimo::msi::standin
