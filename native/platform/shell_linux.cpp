// Linux shortcut layer: reads the .lnk file itself (regular files only, bounded in size).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shell_link.h"
#include "platform/shortcuts.h"
#include "platform/system_error_linux.h"

namespace vimo::platform {
namespace {

// One MiB; a larger file is refused before memory is allocated for it.
constexpr off_t kMaxLink = 1 << 20;

class LinkFileReader final : public ShortcutReader {
 public:
  Result<std::string> target(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the file type check then rejects.
    int fd = ::open(*p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    struct stat st{};
    std::string data;
    Error err;
    // Asking the descriptor rather than the path means the file checked is the file read.
    if (::fstat(fd, &st) != 0) err = SystemError("stat", path, errno);
    else if (!S_ISREG(st.st_mode) || st.st_size > kMaxLink) err = Error::New("not a shortcut file: " + path);
    else {
      data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        // An interrupted read is simply repeated. End of file before the expected size ends the
        // loop, and the buffer is then cut to the bytes received.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
    }
    ::close(fd);
    if (err) return Fail(err);
    return ShellLinkTarget(data);
  }
};

class LinuxShell final : public ShortcutShell {
 public:
  Result<std::unique_ptr<ShortcutReader>> open() override { return std::make_unique<LinkFileReader>(); }
};

}  // namespace

ShortcutShell& HostShortcutShell() {
  static LinuxShell shell;
  return shell;
}

}  // namespace vimo::platform
