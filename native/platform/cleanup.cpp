#include "platform/cleanup.h"

#include <algorithm>
#include <thread>

#include "platform/os_errors.h"
#include "platform/user_folders.h"

namespace vimo::platform {
namespace {

constexpr int kDeleteAttempts = 6;
constexpr std::chrono::milliseconds kDeletePause{150};

bool IsShortcut(const std::string& name) {
  return name.size() >= 4 && EqualFold(std::string_view(name).substr(name.size() - 4), ".lnk");
}

Result<std::vector<std::string>> SortedNames(Directory& dir) {
  auto names = dir.names();
  if (names) std::sort(names->begin(), names->end());
  return names;
}

struct ShortcutPass {
  const std::string& tools;
  const PathStyle& paths;
  ShortcutReader& reader;

  // The entry `name` of `parent`, already known to be no link.
  Error visit(Directory& parent, const std::string& name, const std::string& path, const Attributes& attrs) {
    if (attrs.directory) {
      auto dir = parent.open(name);
      if (!dir) return dir.error().is(errors::NotExist()) ? Error() : dir.error();
      return walk(**dir, path);
    }
    if (!IsShortcut(name)) return {};
    auto target = reader.target(path);
    if (!target || !paths.inside(tools, *target)) return {};
    if (auto err = parent.remove(name, false); err && !err.is(errors::NotExist())) return err;
    return {};
  }

  Error walk(Directory& dir, const std::string& path) {
    auto names = SortedNames(dir);
    if (!names) return names.error().is(errors::NotExist()) ? Error() : names.error();
    for (const auto& name : *names) {
      std::string child = paths.join(path, name);
      auto attrs = dir.attributes(name);
      if (!attrs) {
        if (attrs.error().is(errors::NotExist())) continue;
        return attrs.error();
      }
      if (attrs->link) continue;
      if (auto err = visit(dir, name, child, *attrs)) return err;
    }
    return {};
  }
};

}  // namespace

Pause RealPause() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Result<std::string> cleanupRoot(const std::string& dataRoot, FileSystem& fs, const Environment& env) {
  const PathStyle& paths = fs.paths();
  std::string local = env.variable("LOCALAPPDATA");
  std::string root = paths.clean(dataRoot);
  if (local.empty() || !paths.isAbsolute(local) || paths.fold(root) != paths.fold(UserFoldersUnder(local, paths).dataRoot))
    return Fail("invalid isolation directory");
  for (std::string p = root;;) {
    auto attrs = fs.attributes(p);
    if (attrs && attrs->link) return Fail("redirected isolation directory: " + p);
    if (!attrs && !attrs.error().is(errors::NotExist())) return Fail(attrs.error());
    std::string up = paths.parent(p);
    if (up == p) break;
    p = up;
  }
  return root;
}

std::vector<std::string> shortcutRoots(const std::string& isolation, const PathStyle& paths, const Environment& env) {
  auto startMenu = [&](std::string base) {
    for (const char* part : {"Microsoft", "Windows", "Start Menu", "Programs"}) base = paths.join(base, part);
    return base;
  };
  auto bridge = [&](const char* name) {
    std::string base = isolation;
    for (const char* part : {"data", name, "profile", "Roaming"}) base = paths.join(base, part);
    return startMenu(base);
  };
  return {startMenu(env.variable("APPDATA")), startMenu(env.variable("ProgramData")), bridge("nimbra"),
          bridge("sorrel")};
}

Error withShell(ShortcutShell& shell, const std::function<Error(ShortcutReader&)>& action) {
  auto reader = shell.open();
  if (!reader) return reader.error();
  return action(**reader);
}

Error removeToolShortcuts(const std::vector<std::string>& roots, const std::string& toolsDirectory, FileSystem& fs,
                          ShortcutReader& reader) {
  const PathStyle& paths = fs.paths();
  ShortcutPass pass{toolsDirectory, paths, reader};
  for (const auto& root : roots) {
    if (!paths.isAbsolute(root)) continue;
    auto attrs = fs.attributes(root);
    if (!attrs) {
      if (attrs.error().is(errors::NotExist())) continue;
      return attrs.error();
    }
    if (attrs->link || !attrs->directory) continue;
    auto dir = fs.openDirectory(root);
    if (!dir) {
      if (dir.error().is(errors::NotExist())) continue;
      return dir.error();
    }
    if (auto err = pass.walk(**dir, paths.clean(root))) return err;
  }
  return {};
}

Error removeTree(Directory& parent, const std::string& name, const std::string& path, const PathStyle& paths,
                 const Pause& pause) {
  auto attrs = parent.attributes(name);
  if (!attrs) return attrs.error().is(errors::NotExist()) ? Error() : attrs.error();
  // Write access first: on POSIX a directory without it cannot be emptied.
  if (attrs->readOnly)
    if (auto err = parent.clearReadOnly(name)) return err;
  bool directory = attrs->directory && !attrs->link;
  if (directory) {
    auto dir = parent.open(name);
    if (!dir) return dir.error();
    auto names = SortedNames(**dir);
    if (!names) return names.error();
    for (const auto& child : *names)
      if (auto err = removeTree(**dir, child, paths.join(path, child), paths, pause)) return err;
  }
  Error last;
  for (int attempt = 1; attempt <= kDeleteAttempts; ++attempt) {
    last = parent.remove(name, directory);
    if (!last || last.is(errors::NotExist())) return {};
    if (!last.is(errors::Busy()) && !last.is(errors::AccessDenied())) break;
    if (attempt < kDeleteAttempts) pause(kDeletePause);
  }
  return Error::Wrap("remove " + path, last);
}

Error removeIsolation(const std::string& isolation, bool keepData, FileSystem& fs, const Pause& pause) {
  const PathStyle& paths = fs.paths();
  auto dir = fs.openDirectory(isolation);
  if (!dir) return dir.error().is(errors::NotExist()) ? Error() : dir.error();
  auto names = SortedNames(**dir);
  if (!names) return names.error().is(errors::NotExist()) ? Error() : names.error();
  for (const auto& name : *names) {
    if (keepData && EqualFold(name, "data")) continue;
    std::string path = paths.join(isolation, name);
    if (!paths.inside(isolation, path) || paths.parent(path) != paths.clean(isolation))
      return Error::New("cleanup path outside isolation directory");
    if (auto err = removeTree(**dir, name, path, paths, pause)) return err;
  }
  if (keepData) return {};
  dir->reset();
  if (auto err = fs.removeDirectory(isolation); err && !err.is(errors::NotExist())) return err;
  return {};
}

Error Cleanup(bool keepData, const std::string& dataRoot, const CleanupLayers& layers) {
  auto isolation = cleanupRoot(dataRoot, layers.fs, layers.env);
  if (!isolation) return isolation.error();
  const PathStyle& paths = layers.fs.paths();
  auto roots = shortcutRoots(*isolation, paths, layers.env);
  std::string tools = paths.join(*isolation, "tools");
  Error err = withShell(layers.shell, [&](ShortcutReader& reader) {
    return removeToolShortcuts(roots, tools, layers.fs, reader);
  });
  if (err) return err;
  return removeIsolation(*isolation, keepData, layers.fs, layers.pause);
}

}  // namespace vimo::platform
