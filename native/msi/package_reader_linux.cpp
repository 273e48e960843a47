#include "msi/package_reader_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "msi/reader_wire_linux.h"

extern char** environ;

namespace vimo::msi::standin {

namespace {

using Clock = std::chrono::steady_clock;
// The reader's end of the socket in its own process.
constexpr int kReaderFd = 3;
constexpr auto kOpenLimit = std::chrono::seconds(60);

// Serves the reader when this process was started as one. Runs before main and never
// returns to it: nothing of the host program starts in a reader.
__attribute__((constructor)) void EnterReaderWhenAsked(int argc, char** argv, char**) {
  if (argc != 4 || std::strcmp(argv[1], kPackageReaderArgument) != 0) return;
  // A crash on a hostile package is expected here: it leaves no core file behind.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // The reader must not outlive whoever started it, even one that died without killing it.
  // (The signal comes when the starting thread ends: a later call then fails cleanly.)
  char* end = nullptr;
  long parent = std::strtol(argv[2], &end, 10);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (*end != '\0' || getppid() != static_cast<pid_t>(parent)) _exit(2);
  _exit(ServePackageReader(kReaderFd, argv[3]));
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Whether `fd` is ready for `events` before `deadline`.
Result<bool> waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, remainingMs(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
  }
}

std::string seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

std::string frameOf(const std::string& payload) {
  wire::Writer w;
  w.u32(static_cast<std::uint32_t>(payload.size()));
  return w.bytes() + payload;
}

}  // namespace

Result<std::unique_ptr<PackageReader>> PackageReader::Start(const std::string& package) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return Fail(std::string("the package reader could not start: ") + std::strerror(errno));
  // The reader's end must not already sit where it goes, or the dup would keep it close-on-exec.
  if (sv[1] == kReaderFd) {
    int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, kReaderFd + 1);
    close(sv[1]);
    sv[1] = moved;
  }
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

  std::string parent = std::to_string(getpid());
  const char* argv[] = {"/proc/self/exe", kPackageReaderArgument, parent.c_str(), package.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);  // nothing of the reader's reaches our output
  posix_spawn_file_actions_adddup2(&actions, sv[1], kReaderFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReaderFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(sv[1]);
  if (rc != 0) {
    close(sv[0]);
    return Fail(std::string("the package reader could not start: ") + std::strerror(rc));
  }

  std::unique_ptr<PackageReader> reader(new PackageReader(pid, sv[0]));
  std::lock_guard lock(reader->mu_);
  auto hello = reader->receive(Clock::now() + kOpenLimit, kOpenLimit);
  if (!hello) return Fail(hello.error());
  auto opened = reader->reply(*hello);
  if (!opened) return Fail(opened.error());
  if (!opened->empty()) return Fail(reader->end("the package reader sent a malformed reply"));
  return reader;
}

PackageReader::~PackageReader() {
  std::lock_guard lock(mu_);
  end("");
  close(fd_);
}

bool PackageReader::broken() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(failure_);
}

Result<std::string> PackageReader::call(const std::string& request, std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  if (failure_) return Fail(failure_);
  auto deadline = Clock::now() + limit;
  if (auto err = send(frameOf(request), deadline)) return Fail(err);
  auto frame = receive(deadline, limit);
  if (!frame) return Fail(frame.error());
  return reply(*frame);
}

Result<std::string> PackageReader::reply(const std::string& frame) {
  auto r = wire::TakeReply(frame);
  if (!r) return Fail(end("the package reader sent a malformed reply"));
  return *r;
}

Error PackageReader::reject() {
  std::lock_guard lock(mu_);
  return end("the package reader sent a malformed reply");
}

Error PackageReader::send(const std::string& frame, Clock::time_point deadline) {
  for (std::size_t done = 0; done < frame.size();) {
    ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = waitFor(fd_, POLLOUT, deadline);
      if (!ready) return end(ready.error().message());
      if (!*ready) return end("the package reader did not take a request in time");
      continue;
    }
    // The reader is gone: how it ended is the cause.
    return end("");
  }
  return {};
}

Result<std::string> PackageReader::receive(Clock::time_point deadline, std::chrono::milliseconds limit) {
  std::string buffer;
  std::size_t want = 4;
  bool haveLength = false;
  char chunk[64 * 1024];
  while (buffer.size() < want) {
    ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, want - buffer.size()), 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (!haveLength && buffer.size() == 4) {
        wire::Reader r(buffer);
        std::uint32_t length = 0;
        r.u32(length);
        if (length > wire::kMaxFrame) return Fail(end("the package reader sent a malformed reply"));
        haveLength = true;
        want = 4 + static_cast<std::size_t>(length);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = waitFor(fd_, POLLIN, deadline);
      if (!ready) return Fail(end(ready.error().message()));
      if (!*ready) return Fail(end("the package reader did not answer within " + seconds(limit)));
      continue;
    }
    // The reader closed its end or the socket broke: how it ended is the cause.
    return Fail(end(""));
  }
  return buffer.substr(4);
}

Error PackageReader::end(const std::string& why) {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (!failure_ && why.empty()) {
      if (WIFSIGNALED(status))
        failure_ = Error::New("the package reader ended by signal " + std::to_string(WTERMSIG(status)));
      else if (WIFEXITED(status))
        failure_ = Error::New("the package reader ended with exit code " + std::to_string(WEXITSTATUS(status)));
    }
  }
  if (!failure_) failure_ = Error::New(why.empty() ? "the package reader ended" : why);
  return failure_;
}

}  // namespace vimo::msi::standin
