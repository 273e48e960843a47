#include "tools/api-server/body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vimo::api_server {

class Body::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::int64_t read(std::uint64_t offset, char* out, std::size_t len) const = 0;
};

class Body::TextSource final : public Source {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  std::int64_t read(std::uint64_t offset, char* out, std::size_t len) const override {
    if (offset >= text_.size()) return 0;
    auto n = std::min<std::size_t>(len, text_.size() - offset);
    std::memcpy(out, text_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  std::string text_;
};

class Body::FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::int64_t read(std::uint64_t offset, char* out, std::size_t len) const override {
    for (;;) {
      auto n = ::pread(fd_, out, len, static_cast<off_t>(offset));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

Body Body::Text(std::string text) { return Body(std::make_shared<const TextSource>(std::move(text))); }

Result<Body> Body::File(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto failure = [&](int err) { return Fail(path.string() + ": " + std::generic_category().message(err)); };
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failure(err);
  }
  return Body(std::make_shared<const FileSource>(fd, static_cast<std::uint64_t>(st.st_size)));
}

std::uint64_t Body::size() const { return source_->size(); }

std::int64_t Body::read(std::uint64_t offset, char* out, std::size_t len) const {
  return source_->read(offset, out, len);
}

}  // namespace vimo::api_server
