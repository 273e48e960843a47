#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transfer/local_file.h"

namespace vimo::transfer {
namespace {

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

Result<std::int64_t> LocalFile::SizeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return Fail(SystemError("stat", path, errno));
  }
  return static_cast<std::int64_t>(st.st_size);
}

Error LocalFile::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  return {};
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForWrite(const std::string& path, std::int64_t offset) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  std::unique_ptr<LocalFile> file(new LocalFile(fd));
  if (::ftruncate(fd, offset) != 0) return Fail(SystemError("truncate", path, errno));
  if (::lseek(fd, offset, SEEK_SET) < 0) return Fail(SystemError("seek", path, errno));
  return file;
}

Result<std::unique_ptr<LocalFile>> LocalFile::OpenForRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  return std::unique_ptr<LocalFile>(new LocalFile(fd));
}

LocalFile::~LocalFile() { ::close(static_cast<int>(handle_)); }

Result<std::int64_t> LocalFile::size() const {
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(Error::New(std::string("stat: ") + std::strerror(errno)));
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::size_t> LocalFile::read(char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::New(std::string("read: ") + std::strerror(errno)));
  }
}

Error LocalFile::write(const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("write: ") + std::strerror(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

Error LocalFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return Error::New(std::string("sync: ") + std::strerror(errno));
  return {};
}

}  // namespace vimo::transfer
