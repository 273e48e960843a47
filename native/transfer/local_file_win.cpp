/*
 * Implements LocalFile on the Win32 API, with UTF-8 paths widened for the W functions. The HANDLE
 * is kept in handle_ as an integer and closed by the destructor. OpenForWrite and OpenForRead make
 * the object and choose share modes that let a reader and a writer hold the same file at once.
 * CreateDirectories works level by level below the volume that VolumeEnd finds.
 */
#include <windows.h>

#include "base/utf16_win.h"
#include "transfer/local_file.h"

namespace vimo::transfer {
namespace {

std::wstring Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

// The code is passed in because a later API call may overwrite the thread's last error.
Error SystemError(const std::string& op, const std::string& path, DWORD code) {
  return Error::New(op + " " + path + ": Windows error " + std::to_string(code));
}

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the elements below the volume start: after "C:\", "\\server\share\", "\\?\C:\" or
// "\\?\UNC\server\share\"; 0 for a relative path. The volume is never created.
size_t VolumeEnd(const std::string& p, bool literal) {
  auto sep = [literal](char c) { return c == '\\' || (!literal && c == '/'); };
  // Past `count` elements and the separator after each.
  auto skip = [&](size_t at, int count) {
    for (; count > 0; --count) {
      while (at < p.size() && !sep(p[at])) ++at;
      if (at < p.size()) ++at;
    }
    // For "\\server\share\dir", skip(2, 2) passes "server\" and "share\" and gives 15, where "dir"
    // begins. A path that ends early gives its own length.
    return at;
  };
  const size_t start = literal ? 4 : 0;
  // `literal` means the path begins with the four characters of "\\?\", so comparing from index 4
  // is within the string.
  if (literal && p.compare(start, 4, "UNC\\") == 0) return skip(start + 4, 2);
  if (!literal && p.size() >= 2 && sep(p[0]) && sep(p[1])) return skip(2, 2);
  // "C:\dir" gives 3 and the drive-relative "C:dir" gives 2; with "\\?\" in front, "C:\dir" gives
  // 7.
  if (p.size() >= start + 2 && p[start + 1] == ':') return p.size() > start + 2 && sep(p[start + 2]) ? start + 3 : start + 2;
  return literal ? p.size() : 0;  // another literal form (a device): nothing of it is created
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Both separators are accepted at the end: "C:/data/" and "a" give "C:/data/a".
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

Result<std::int64_t> LocalFile::SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    // A missing file or a missing parent folder both count as 0 bytes.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return 0;
    return Fail(SystemError("stat", path, code));
  }
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. The high half is
  // widened before the shift, which would otherwise not fit in 32 bits.
  return static_cast<std::int64_t>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

Error LocalFile::Remove(const std::string& path) {
  if (!DeleteFileW(Wide(path).c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return SystemError("remove", path, code);
  }
  return {};
}

Error LocalFile::Replace(const std::string& from, const std::string& to) {
  // Without this flag an existing `to` makes the move fail. Copying is not allowed for, so both
  // paths must be on one volume.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return SystemError("rename", from, GetLastError());
  return {};
}

Error LocalFile::CreateDirectories(const std::string& path) {
  // The extended-length form ("\\?\") takes "/" as part of a name, so only "\" separates there.
  const bool literal = path.starts_with("\\\\?\\");
  const char* separators = literal ? "\\" : "\\/";
  const size_t volume = VolumeEnd(path, literal);
  // Trailing separators are dropped, but never into the volume: "C:\a\" becomes "C:\a", while
  // "C:\" stays as it is.
  std::string target = path;
  while (target.size() > volume && target.find_last_of(separators) == target.size() - 1) target.pop_back();
  if (target.empty()) return SystemError("mkdir", path, ERROR_INVALID_NAME);
  // Parents first. A level that exists as a directory is fine, whatever CreateDirectoryW says
  // of it (a folder one may not write to answers "access denied").
  for (size_t sep = target.find_first_of(separators, volume);; sep = target.find_first_of(separators, sep + 1)) {
    // For "C:\a\b" the volume ends at 3, so the levels are "C:\a" and then, with npos, the whole
    // path.
    std::string level = target.substr(0, sep);
    if (level.size() > volume && !CreateDirectoryW(Wide(level).c_str(), nullptr)) {
      // Taken before IsDirectory, whose own API call may replace it.
      DWORD code = GetLastError();
      // When something other than a directory has the name, "already exists" is turned into
      // ERROR_DIRECTORY, which tells what is wrong.
      if (!IsDirectory(level)) return SystemError("mkdir", level, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
    }
    if (sep == std::string::npos) break;
  }
  // The path must end as a directory: a file of that name is no success.
  if (!IsDirectory(target)) return SystemError("mkdir", path, ERROR_DIRECTORY);
  return {};
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForWrite(const std::string& path, std::int64_t offset) {
  // OPEN_ALWAYS creates a missing file and keeps the content of an existing one, as resuming
  // needs. Sharing for reading lets OpenForRead open the file meanwhile; a second writer is
  // refused.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, GetLastError()));
  std::unique_ptr<LocalFile> file(new LocalFile(reinterpret_cast<std::intptr_t>(h)));
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  // SetEndOfFile cuts or extends at the current position, so the pointer must move first.
  // Afterwards both the length and the next write are at `offset`.
  if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return Fail(SystemError("truncate", path, GetLastError()));
  return file;
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForRead(const std::string& path) {
  // FILE_SHARE_WRITE is needed to open a file that a writer still holds.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, GetLastError()));
  return std::unique_ptr<LocalFile>(new LocalFile(reinterpret_cast<std::intptr_t>(h)));
}

LocalFile::~LocalFile() { CloseHandle(H(handle_)); }

Result<std::int64_t> LocalFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(handle_), &size)) return Fail(SystemError("stat", "file", GetLastError()));
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> LocalFile::read(char* buf, std::size_t len) {
  DWORD got = 0;
  // ReadFile counts in 32 bits. Without the cap, a `len` of exactly 4 GiB would be cast to 0 and
  // the result would look like the end of the file.
  DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
  if (!ReadFile(H(handle_), buf, want, &got, nullptr)) return Fail(SystemError("read", "file", GetLastError()));
  return static_cast<std::size_t>(got);
}

Error LocalFile::write(const char* data, std::size_t len) {
  while (len > 0) {
    DWORD put = 0;
    // Capped as in read; a larger buffer takes several rounds, 1.5 GiB for example two.
    DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
    if (!WriteFile(H(handle_), data, want, &put, nullptr)) return SystemError("write", "file", GetLastError());
    data += put;
    len -= put;
  }
  return {};
}

Error LocalFile::sync() {
  // FlushFileBuffers needs a handle with write access, so this is for files from OpenForWrite.
  if (!FlushFileBuffers(H(handle_))) return SystemError("sync", "file", GetLastError());
  return {};
}

}  // namespace vimo::transfer
