/*
 * Adds up what an operation needs on each volume, compares it with the free space, then proves
 * write access by creating and removing a scratch file. Locations need not exist yet, so each is
 * first traced up to its nearest existing directory, whose volume and free space stand for it.
 * Locations on the same volume share one total. The write test comes last, so a shortage is
 * reported before anything is written.
 */
#include "platform/preflight.h"

#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "base/lower_case.h"
#include "platform/os_errors.h"
#include "platform/user_folders.h"

namespace vimo::platform {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr double kGB = 1073741824.0;
constexpr int kNameAttempts = 16;

struct Volume {
  std::string key;
  std::string path;  // the directory through which the volume was first reached
  std::uint64_t need = 0;
  std::uint64_t free = 0;
};

// a × size + extra, held at the top instead of wrapping around.
std::uint64_t Requirement(std::uint64_t a, std::uint64_t size, std::uint64_t extra) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Compared by division because the product itself could wrap; `a` must not be zero.
  if (size > (kMax - extra) / a) return kMax;
  return a * size + extra;
}

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string DiskSpaceMessage(const Volume& v) {
  // Even 2^64 bytes prints as 17179869184.0, so the text fits in the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "; required %.1f GB, available %.1f GB", static_cast<double>(v.need) / kGB,
                static_cast<double>(v.free) / kGB);
  return "disk space: " + v.path + buf;
}

Error WriteTest(FileSystem& fs, const std::string& installDirectory) {
  auto dir = existingDirectory(fs, fs.paths().parent(installDirectory));
  if (!dir) return dir.error();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Starts as a name collision so that the loop runs; any other failure ends the retries, and
  // after 16 collisions the last one is reported.
  Result<std::unique_ptr<Closer>> file = Fail(errors::Exists());
  std::string path;
  for (int i = 0; i < kNameAttempts && !file && file.error().is(errors::Exists()); ++i) {
    path = fs.paths().join(*dir, ".vimo-write-" + std::to_string(random()));
    file = fs.createNew(path);
  }
  if (!file) return Error::Wrap("installation directory permission", file.error());
  // Closed first, since Windows can refuse to delete an open file; removal is tried even when
  // closing failed.
  Error closed = (*file)->Close();
  Error removed = fs.removeFile(path);
  return Error::Join({closed, removed});
}

}  // namespace

Result<std::string> existingDirectory(FileSystem& fs, const std::string& path) {
  const PathStyle& paths = fs.paths();
  if (!paths.isAbsolute(path)) return Fail("absolute directory required");
  std::string current = path;
  for (;;) {
    auto isDir = fs.isDirectory(current);
    if (isDir) {
      if (*isDir) return current;
      return Fail("not a directory: " + current);
    }
    if (!isDir.error().is(errors::NotExist())) return Fail(isDir.error());
    std::string up = paths.parent(current);
    // A root is its own parent, so the climb ends here when even the root is missing.
    if (up == current) return Fail(isDir.error());
    current = up;
  }
}

Error Preflight(const std::string& cacheDirectory, const std::string& installDirectory, std::int64_t size,
                const PreflightLayers& layers) {
  FileSystem& fs = layers.fs;
  if (size < 0) return Error::New("invalid package size: " + std::to_string(size));
  std::string cache = cacheDirectory.empty()
                          ? UserFoldersUnder(layers.env.variable("LOCALAPPDATA"), fs.paths()).cache
                          : cacheDirectory;
  auto system = layers.env.systemDirectory();
  if (!system) return system.error();
  auto temp = layers.env.tempDirectory();
  if (!temp) return temp.error();

  auto bytes = static_cast<std::uint64_t>(size);
  // For a 100 MiB package the needs are 164, 856, 428 and 164 MiB; all on one volume they total
  // 1612 MiB, shown as 1.6 GB.
  const struct {
    std::string path;
    std::uint64_t need;
  } locations[] = {
      {cache, Requirement(1, bytes, 64 * kMiB)},
      {installDirectory, Requirement(6, bytes, 256 * kMiB)},
      {*temp, Requirement(3, bytes, 128 * kMiB)},
      {*system, Requirement(1, bytes, 64 * kMiB)},
  };

  std::vector<Volume> volumes;
  for (const auto& location : locations) {
    auto dir = existingDirectory(fs, location.path);
    if (!dir) return dir.error();
    auto key = fs.volume(*dir);
    if (!key) return key.error();
    std::string folded = LowerCase(*key);
    Volume* volume = nullptr;
    for (auto& v : volumes)
      if (v.key == folded) volume = &v;
    if (!volume) {
      auto free = fs.freeBytes(*dir);
      if (!free) return free.error();
      // The pointer serves this round alone, because a later emplace_back may move the elements.
      volume = &volumes.emplace_back(Volume{folded, *dir, 0, *free});
    }
    volume->need = AddSaturated(volume->need, location.need);
  }
  for (const auto& v : volumes)
    if (v.need > v.free) return Error::New(DiskSpaceMessage(v));

  return WriteTest(fs, installDirectory);
}

}  // namespace vimo::platform
