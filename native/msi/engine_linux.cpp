#include "msi/engine_linux.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/outside_text.h"
#include "msi/database_linux.h"
#include "msi/file_transaction_linux.h"
#include "msi/layer.h"
#include "msi/package_linux.h"
#include "msi/property_string_linux.h"
#include "msi/session_lock_linux.h"

namespace vimo::msi::standin {

namespace fs = std::filesystem;

namespace {

constexpr int kIdCancel = 2;
constexpr int kUpgradeOnlyDetect = 0x2;
constexpr int kUpgradeMinInclusive = 0x100;
constexpr int kUpgradeMaxInclusive = 0x200;

// The messages and log lines of one session.
class Run {
 public:
  explicit Run(SessionIO& io) : io_(io) {}

  void log(const std::string& line) const {
    if (io_.log) io_.log(line);
  }
  void actionStart(const std::string& name, const std::string& description) {
    log("Action start: " + name + ".");
    send(kMessageActionStart, Record(3).set(1, name).set(2, description));
  }
  void progress(int kind, int ticks, int field3 = 0, int field4 = 0) {
    send(kMessageProgress, Record(4).set(1, kind).set(2, ticks).set(3, field3).set(4, field4));
  }
  void actionData(Record r) {
    log("  " + r.format());
    send(kMessageActionData, r);
  }
  // Sends the error message and gives the failing result.
  std::uint32_t fail(const std::string& text, std::uint32_t code = kInstallFailure) {
    log("Error: " + text);
    send(kMessageError, Record(1).set(0, "[1]").set(1, text));
    return code;
  }
  bool cancelled() const { return cancelled_; }

 private:
  void send(std::uint32_t type, const Record& r) {
    if (io_.send && io_.send(type, r) == kIdCancel) cancelled_ = true;
  }
  SessionIO& io_;
  bool cancelled_ = false;
};

bool inRange(const Package::Upgrade& u, const std::string& version) {
  if (!u.versionMin.empty()) {
    int c = CompareProductVersions(version, u.versionMin);
    if (c < 0 || (c == 0 && !(u.attributes & kUpgradeMinInclusive))) return false;
  }
  if (!u.versionMax.empty()) {
    int c = CompareProductVersions(version, u.versionMax);
    if (c > 0 || (c == 0 && !(u.attributes & kUpgradeMaxInclusive))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The launch conditions packages of ours carry: a property, or NOT a property. Each "NOT "
// only flips the answer, so any depth of them costs no memory.
std::optional<bool> evaluate(std::string_view condition, const std::map<std::string, std::string>& props) {
  bool negated = false;
  std::string_view c = trim(condition);
  while (c.starts_with("NOT ")) {
    negated = !negated;
    c = trim(c.substr(4));
  }
  if (c.empty() || !std::all_of(c.begin(), c.end(), [](unsigned char x) { return std::isalnum(x) || x == '_' || x == '.'; }))
    return std::nullopt;
  auto it = props.find(std::string(c));
  bool set = it != props.end() && !it->second.empty();
  return negated ? !set : set;
}

// The folder `key` stands for; every folder must lie within APPLICATIONFOLDER, at most
// kMaxFolderDepth folders above the one asked for.
constexpr int kMaxFolderDepth = 64;
Result<std::string> resolve(const Package& p, const std::string& key, const std::string& appFolder) {
  std::vector<const std::string*> names;  // from `key` upwards
  std::string at = key;
  for (int depth = 0; at != "APPLICATIONFOLDER"; ++depth) {
    auto it = p.directories.find(at);
    if (it == p.directories.end() || it->second.parent.empty() || it->second.parent == at)
      return Fail("folder " + at + " is outside APPLICATIONFOLDER");
    if (depth > kMaxFolderDepth) return Fail("folder " + key + ": folder nesting too deep");
    names.push_back(&it->second.name);
    at = it->second.parent;
  }
  std::string path = appFolder;
  for (auto n = names.rbegin(); n != names.rend(); ++n)
    if (**n != ".") path += "/" + **n;
  return path;
}

bool isProgram(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

// A private folder removed with its contents when the session ends.
struct Staging {
  std::string path;
  ~Staging() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::set<std::string> filesOfOthers(const Registry& registry, const std::set<std::string>& leaving) {
  std::set<std::string> used;
  for (const auto& r : registry.list())
    if (!leaving.count(r.ProductCode)) used.insert(r.Files.begin(), r.Files.end());
  return used;
}

// Takes the per-user session lock; none and the log line when another session holds it.
Result<std::optional<SessionLock>> lockSession(const Registry& registry, Run& run) {
  std::error_code ec;
  fs::create_directories(registry.root(), ec);
  auto lock = SessionLock::TryAcquire(registry.lockPath());
  if (lock && !*lock) run.log("Another installation is already in progress.");
  return lock;
}

}  // namespace

std::uint32_t Engine::install(const std::string& packagePath, const std::string& properties, SessionIO& io) const {
  Run run(io);
  auto props = ParseProperties(properties);
  if (!props) return run.fail(props.error().message());
  if (!(*props)["ALLUSERS"].empty() && (*props)["MSIINSTALLPERUSER"] != "1")
    return run.fail("per-machine installation is not supported");
  const std::string appFolder = (*props)["APPLICATIONFOLDER"];
  if (appFolder.empty() || appFolder[0] != '/') return run.fail("APPLICATIONFOLDER must be an absolute folder");

  auto lock = lockSession(registry_, run);
  if (!lock) return run.fail(lock.error().message());
  if (!*lock) return kInstallAlreadyRunning;

  run.log("Installing package " + packagePath + " into " + appFolder);
  auto db = Database::Open(packagePath);
  if (!db) return run.fail("This installation package could not be opened: " + db.error().message());
  auto pkg = ReadPackage(**db);
  // A reader that crashed or misbehaved could not open the package, whatever it was doing.
  if (!pkg && (*db)->broken()) return run.fail("This installation package could not be opened: " + pkg.error().message());
  if (!pkg) return run.fail("This installation package is not valid: " + pkg.error().message());
  const std::string code = pkg->property("ProductCode");
  const std::string version = pkg->property("ProductVersion");
  const std::string name = pkg->property("ProductName");

  run.progress(kProgressReset, 6, 0, 1);  // writing the script
  run.actionStart("FindRelatedProducts", "Searching for related applications");
  std::map<std::string, std::string> session = pkg->properties;
  for (const auto& [k, v] : *props) session[k] = v;
  std::vector<Registration> related;
  for (const auto& installed : registry_.list()) {
    if (installed.ProductCode == code) continue;
    for (const auto& u : pkg->upgrades) {
      if (u.code != installed.UpgradeCode || !inRange(u, installed.VersionString)) continue;
      std::string& found = session[u.actionProperty];
      found += (found.empty() ? "" : ";") + installed.ProductCode;
      run.log("Found related product " + installed.ProductCode + " " + installed.VersionString);
      if (!(u.attributes & kUpgradeOnlyDetect)) related.push_back(installed);
      break;
    }
  }
  run.progress(kProgressReport, 1);

  run.actionStart("LaunchConditions", "Evaluating launch conditions");
  auto existing = registry_.find(code);
  if (existing) session["Installed"] = "1";
  for (const auto& lc : pkg->launchConditions) {
    auto ok = evaluate(lc.condition, session);
    if (!ok) return run.fail("unsupported launch condition: " + CapOutside(lc.condition));
    if (!*ok) return run.fail(lc.description.empty() ? "launch condition failed: " + CapOutside(lc.condition) : lc.description);
  }
  if (existing && existing->VersionString != version)
    return run.fail("Another version of this product is already installed.", 1638);
  run.progress(kProgressReport, 1);
  if (existing && (*props)["REINSTALL"].empty()) {
    run.log("Product: " + name + " -- already installed; nothing to do.");
    return kSuccess;
  }

  run.actionStart("CostFinalize", "Computing space requirements");
  struct Placement {
    const Package::File* file;
    std::string dest, staged;
  };
  std::vector<Placement> placements;
  std::map<std::string, std::size_t> byKey;
  std::map<std::string, std::string> componentPaths;
  std::int64_t bytes = 0;
  for (const auto& f : pkg->files) {
    auto dir = resolve(*pkg, pkg->components.at(f.component).directory, appFolder);
    if (!dir) return run.fail(dir.error().message());
    if (byKey.count(f.key)) return run.fail("package file " + f.key + " is listed twice");
    byKey[f.key] = placements.size();
    placements.push_back({&f, *dir + "/" + f.name, ""});
    bytes += f.size;
  }
  for (const auto& [key, c] : pkg->components) {
    auto it = byKey.find(c.keyPath);
    if (!c.id.empty() && it != byKey.end()) componentPaths[c.id] = placements[it->second].dest;
  }
  run.progress(kProgressReport, 1);

  // Unpack everything first, so a damaged cabinet changes nothing.
  run.actionStart("InstallValidate", "Validating install");
  Staging staging{registry_.root() + "/staging-XXXXXX"};
  if (!mkdtemp(staging.path.data())) {
    staging.path.clear();
    return run.fail("cannot create a staging folder under " + registry_.root());
  }
  Database::Destinations destinations;
  for (const auto& [key, index] : byKey) destinations[key] = "f" + std::to_string(index);
  for (const auto& cab : pkg->cabinets) {
    auto err = (*db)->extractCabinet(cab, staging.path, destinations);
    if (err && (*db)->broken()) return run.fail("This installation package could not be opened: " + err.message());
    if (err) return run.fail("This installation package is damaged: " + err.message());
  }
  for (std::size_t i = 0; i < placements.size(); ++i) {
    placements[i].staged = staging.path + "/f" + std::to_string(i);
    std::error_code ec;
    if (!fs::is_regular_file(placements[i].staged, ec))
      return run.fail("This installation package is damaged: file " + placements[i].file->key + " is missing");
  }
  run.progress(kProgressReport, 1);

  // Execution: file bytes and a fixed share per file make the bar.
  std::int64_t total = bytes + static_cast<std::int64_t>(placements.size()) * kTicksPerFile;
  run.progress(kProgressReset, static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)), 0, 0);
  // The rest of the work joins the bar before anything moves, so the percentage only grows.
  for (const auto& r : related) run.progress(kProgressAddition, static_cast<int>(r.Files.size()) * kTicksPerFile);
  run.progress(kProgressAddition, kRegisterTicks);
  FileTransaction tx;
  std::set<std::string> leaving;
  for (const auto& r : related) leaving.insert(r.ProductCode);
  std::set<std::string> newFiles;
  for (const auto& p : placements) newFiles.insert(p.dest);

  if (!related.empty()) {
    run.actionStart("RemoveExistingProducts", "Removing applications");
    auto keep = filesOfOthers(registry_, leaving);
    keep.insert(newFiles.begin(), newFiles.end());
    for (const auto& r : related) {
      run.log("Removing related product " + r.ProductCode + " " + r.VersionString);
      run.progress(kProgressActionInfo, kTicksPerFile, 1);
      for (const auto& file : r.Files) {
        run.actionData(Record(1).set(0, "File: [1]").set(1, file));
        if (keep.count(file)) continue;
        if (auto err = tx.remove(file)) return run.fail(err.message());
      }
    }
  }

  run.actionStart("InstallFiles", "Copying new files");
  run.progress(kProgressActionInfo, kTicksPerFile, 1);
  for (const auto& p : placements) {
    std::string dir = fs::path(p.dest).parent_path().string();
    run.actionData(Record(3).set(0, "File: [1], Directory: [2], Size: [3]").set(1, p.file->name).set(2, dir)
                       .set(3, static_cast<int>(std::min<std::int64_t>(p.file->size, INT32_MAX))));
    if (auto err = tx.place(p.staged, p.dest, isProgram(p.file->name))) return run.fail(err.message());
    run.progress(kProgressReport, static_cast<int>(std::min<std::int64_t>(p.file->size, INT32_MAX)));
    if (run.cancelled()) return run.fail("The installation was cancelled.", kInstallUserExit);
  }

  run.actionStart("RegisterProduct", "Registering product");
  Registration reg{code, pkg->property("UpgradeCode"), version, name, "", registry_.packagePath(code), appFolder,
                   {newFiles.begin(), newFiles.end()}, componentPaths};
  {
    std::error_code ec;
    fs::create_directories(fs::path(reg.LocalPackage).parent_path(), ec);
    std::string fresh = reg.LocalPackage + ".new";
    fs::copy_file(packagePath, fresh, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(fresh, reg.LocalPackage, ec);
    Error err = ec ? Error::New("cache package: " + ec.message()) : registry_.save(reg);
    if (err) {
      if (!existing) registry_.remove(code);
      return run.fail(err.message());
    }
  }
  run.progress(kProgressReport, kRegisterTicks);
  for (const auto& r : related)
    if (auto err = registry_.remove(r.ProductCode)) run.log("Warning: " + err.message());

  run.actionStart("InstallFinalize", "Finalizing");
  tx.commit(appFolder);
  run.log("Product: " + name + " " + version + " -- Installation completed successfully.");
  return kSuccess;
}

std::uint32_t Engine::configure(const std::string& productCode, int, int installState, const std::string& properties,
                                SessionIO& io) const {
  Run run(io);
  if (installState != kStateAbsent) {
    run.log("Only removal is supported.");
    return kInvalidParameter;
  }
  if (auto props = ParseProperties(properties); !props) return run.fail(props.error().message());
  if (!IsGuid(productCode)) return kUnknownProduct;
  auto lock = lockSession(registry_, run);
  if (!lock) return run.fail(lock.error().message());
  if (!*lock) return kInstallAlreadyRunning;
  auto reg = registry_.find(productCode);
  if (!reg) {
    run.log("Product " + productCode + " is not installed.");
    return kUnknownProduct;
  }

  run.progress(kProgressReset, 1, 0, 1);
  run.actionStart("InstallValidate", "Validating install");
  run.progress(kProgressReport, 1);
  auto keep = filesOfOthers(registry_, {reg->ProductCode});
  run.progress(kProgressReset, static_cast<int>(reg->Files.size()) * kTicksPerFile, 0, 0);
  run.progress(kProgressAddition, kRegisterTicks);
  FileTransaction tx;
  run.actionStart("RemoveFiles", "Removing files");
  run.progress(kProgressActionInfo, kTicksPerFile, 1);
  for (const auto& file : reg->Files) {
    run.actionData(Record(1).set(0, "File: [1]").set(1, file));
    if (keep.count(file)) continue;
    if (auto err = tx.remove(file)) return run.fail(err.message());
  }
  run.actionStart("UnpublishProduct", "Unpublishing product information");
  if (auto err = registry_.remove(reg->ProductCode)) return run.fail(err.message());
  run.progress(kProgressReport, kRegisterTicks);
  run.actionStart("InstallFinalize", "Finalizing");
  tx.commit(reg->Root);
  run.log("Product: " + reg->ProductName + " " + reg->VersionString + " -- Removal completed successfully.");
  return kSuccess;
}

}  // namespace vimo::msi::standin
