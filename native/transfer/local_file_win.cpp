#include <windows.h>

#include "transfer/local_file.h"

namespace vimo::transfer {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

Error SystemError(const std::string& op, const std::string& path, DWORD code) {
  return Error::New(op + " " + path + ": Windows error " + std::to_string(code));
}

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

Result<std::int64_t> LocalFile::SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return 0;
    return Fail(SystemError("stat", path, code));
  }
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
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return SystemError("rename", from, GetLastError());
  return {};
}

Error LocalFile::CreateDirectories(const std::string& path) {
  // Parents first; a level that already exists is fine.
  for (size_t sep = path.find_first_of("\\/", 3);; sep = path.find_first_of("\\/", sep + 1)) {
    std::string level = path.substr(0, sep);
    if (!CreateDirectoryW(Wide(level).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return SystemError("mkdir", level, GetLastError());
    if (sep == std::string::npos) break;
  }
  return {};
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForWrite(const std::string& path, std::int64_t offset) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, GetLastError()));
  std::unique_ptr<LocalFile> file(new LocalFile(reinterpret_cast<std::intptr_t>(h)));
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return Fail(SystemError("truncate", path, GetLastError()));
  return file;
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForRead(const std::string& path) {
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
  DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
  if (!ReadFile(H(handle_), buf, want, &got, nullptr)) return Fail(SystemError("read", "file", GetLastError()));
  return static_cast<std::size_t>(got);
}

Error LocalFile::write(const char* data, std::size_t len) {
  while (len > 0) {
    DWORD put = 0;
    DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
    if (!WriteFile(H(handle_), data, want, &put, nullptr)) return SystemError("write", "file", GetLastError());
    data += put;
    len -= put;
  }
  return {};
}

Error LocalFile::sync() {
  if (!FlushFileBuffers(H(handle_))) return SystemError("sync", "file", GetLastError());
  return {};
}

}  // namespace vimo::transfer
