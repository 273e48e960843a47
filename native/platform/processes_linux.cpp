// Linux process layer: /proc for the listing (image from /proc/PID/exe, creation time from the
// start time in /proc/PID/stat), a pidfd per open process for waits and signals. SIGTERM
// stands for the close message to the program's windows, SIGKILL for termination.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "base/done_signal_linux.h"
#include "platform/os_errors.h"
#include "platform/processes.h"
#include "platform/system_error_linux.h"

namespace vimo::platform {
namespace {

// Direct system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

Result<std::string> ReadImage(std::uint32_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Fail(SystemError("readlink", link, errno));
  buf.resize(static_cast<size_t>(n));
  // An image replaced or removed while it runs reads "PATH (deleted)"; the program is still
  // the one started from PATH, as Windows reports it. A file really named so is left alone.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(buf).ends_with(kDeleted)) {
    struct stat running{}, named{};
    bool stillThere = ::stat(link.c_str(), &running) == 0 && ::stat(buf.c_str(), &named) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!stillThere) buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

// A /proc file, read with plain calls: a process that ends meanwhile makes the read fail
// (ESRCH), which a stream would throw from its buffer instead of reporting.
Result<std::string> ReadProcFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Field 22 of /proc/PID/stat, counted after the command name, which may hold blanks and ")".
Result<std::uint64_t> ReadStartTime(std::uint32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  auto read = ReadProcFile(path);
  if (!read) return Fail(read.error());
  const std::string& text = *read;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return Fail(Error::New("read " + path + ": malformed"));
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return Fail(Error::New("read " + path + ": malformed"));
  char* end = nullptr;
  std::uint64_t start = std::strtoull(field.c_str(), &end, 10);
  if (field.empty() || *end != '\0') return Fail(Error::New("read " + path + ": malformed"));
  return start;
}

class LinuxProcess final : public ProcessHandle {
 public:
  LinuxProcess(int fd, Result<std::string> image, Result<std::uint64_t> created)
      : fd_(fd), image_(std::move(image)), created_(std::move(created)) {}
  ~LinuxProcess() override { ::close(fd_); }

  Result<std::string> image() override { return image_; }
  Result<std::uint64_t> created() override { return created_; }

  Result<bool> wait(std::chrono::milliseconds timeout) override { return poll(timeout, -1); }

  // The wait polls the context's end beside the process.
  Result<bool> waitOrDone(const Context& ctx, std::chrono::milliseconds timeout) override {
    auto done = DoneSignal::For(ctx);
    if (!done) return Fail(SystemError("eventfd", "process", errno));
    return poll(timeout, done->fd());
  }

  bool requestClose() override { return PidfdSignal(fd_, SIGTERM) == 0; }

  Error terminate() override {
    if (PidfdSignal(fd_, SIGKILL) != 0 && errno != ESRCH)
      return SystemError("terminate", "process", errno);
    return {};
  }

 private:
  // True when the process ended within `timeout`; false too when `wake` (ignored when -1)
  // became readable first.
  Result<bool> poll(std::chrono::milliseconds timeout, int wake) {
    pollfd p[] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      int n = ::poll(p, 2, static_cast<int>(timeout.count()));
      if (n >= 0) return p[0].revents != 0;
      if (errno != EINTR) return Fail(SystemError("wait", "process", errno));
    }
  }

  int fd_;
  Result<std::string> image_;
  Result<std::uint64_t> created_;
};

class LinuxProcesses final : public ProcessLayer {
 public:
  Result<std::vector<RunningProcess>> list() override {
    DIR* dir = ::opendir("/proc");
    if (!dir) return Fail(SystemError("list", "/proc", errno));
    std::vector<RunningProcess> out;
    while (dirent* d = ::readdir(dir)) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(d->d_name, &end, 10);
      if (*end != '\0' || pid == 0 || pid > INT_MAX) continue;
      auto pid32 = static_cast<std::uint32_t>(pid);
      auto image = ReadImage(pid32);
      if (!image) continue;  // kernel threads, other users' processes, exited ones
      auto created = ReadStartTime(pid32);
      if (!created) continue;
      out.push_back({pid32, std::move(*image), *created});
    }
    ::closedir(dir);
    return out;
  }

  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, Access access) override {
    std::string what = "process " + std::to_string(pid);
    if (pid == 0 || pid > INT_MAX) return Fail(Error::Wrap("open " + what, errors::NoProcess()));
    int fd = PidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0) return Fail(SystemError("open", what, errno));
    auto image = ReadImage(pid);
    auto created = ReadStartTime(pid);
    if (access == Access::Stop) {
      // /proc is read by id: the reads describe our process only when it had not ended
      // by the time they were made.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        ::close(fd);
        return Fail(Error::Wrap("open " + what, errors::NoProcess()));
      }
    }
    return std::make_unique<LinuxProcess>(fd, std::move(image), std::move(created));
  }
};

}  // namespace

ProcessLayer& HostProcessLayer() {
  static LinuxProcesses p;
  return p;
}

}  // namespace vimo::platform
