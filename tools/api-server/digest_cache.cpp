#include "tools/api-server/digest_cache.h"

#include <fstream>
#include <vector>

#include "base/sha256.h"

namespace vimo::api_server {
namespace {

Result<DigestCache::FileDigest> HashFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot open " + file.string());
  auto hash = Sha256::New();
  std::vector<char> buffer(1 << 20);
  std::uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    hash->update(buffer.data(), got);
    size += got;
  }
  if (in.bad()) return Fail("cannot read " + file.string());
  return DigestCache::FileDigest{ToHex(hash->finish()), size};
}

}  // namespace

Result<DigestCache::FileDigest> DigestCache::digest(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return Fail(file.string() + ": " + ec.message());
  auto modified = std::filesystem::last_write_time(file, ec);
  if (ec) return Fail(file.string() + ": " + ec.message());
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(file);
    if (it != entries_.end() && it->second.size == size && it->second.modified == modified)
      return FileDigest{it->second.sha256, size};
  }
  // Hashed outside the lock: a large file must not hold up manifests for other requests.
  auto hashed = HashFile(file);
  if (!hashed) return Fail(hashed.error());
  // A file still being written is reported as read but not remembered.
  if (hashed->size == size) {
    std::lock_guard lock(mutex_);
    entries_[file] = Entry{size, modified, hashed->sha256};
  }
  return hashed;
}

}  // namespace vimo::api_server
