// The automation channel's client: a unix socket, waited for with inotify and read with bounds.
#include "support/shell_automation_client.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/poll_deadline.h"

namespace vimo::test {
namespace {

using Clock = std::chrono::steady_clock;

Error Errno(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

// Waits for `path` to appear: the shell renames its listening socket into place.
Error AwaitPath(const std::string& path, Clock::time_point deadline) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // Non-blocking, so that the read loop below ends when the queue is empty.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return Errno("inotify");
  Error err;
  // The watch is set before the first look at the path, so a socket renamed into place after that
  // look still raises an event. A bare file name has no folder part, hence the dot.
  if (inotify_add_watch(watch, dir.empty() ? "." : dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) err = Errno("watch " + dir);
  while (!err && !std::filesystem::exists(path)) {
    pollfd p{watch, POLLIN, 0};
    // The time left is worked out again each round, so events for other files cannot lengthen the
    // wait.
    int n = poll(&p, 1, PollMillisUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = Error::New("the shell did not listen on " + path + " in time");
      break;
    }
    char events[4096];
    // What the events say does not matter, but left unread they would make the next poll return at
    // once.
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  close(watch);
  return err;
}

}  // namespace

Result<std::unique_ptr<ShellAutomationClient>> ShellAutomationClient::Connect(const std::string& path,
                                                                              std::chrono::milliseconds wait) {
  if (auto e = AwaitPath(path, Clock::now() + wait)) return Fail(e);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte stays for the ending zero: with the 108 bytes Linux gives, a path may have 107.
  if (path.size() >= sizeof address.sun_path) return Fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errno("socket"));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Built before the close, which may change errno.
    Error e = Errno("connect " + path);
    ::close(fd);
    return Fail(e);
  }
  return std::unique_ptr<ShellAutomationClient>(new ShellAutomationClient(fd));
}

ShellAutomationClient::~ShellAutomationClient() { ::close(fd_); }

Error ShellAutomationClient::send(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("automation send");
    rest.remove_prefix(std::size_t(n));
  }
  return {};
}

Result<std::string> ShellAutomationClient::readLine() {
  // One deadline covers the whole line, however many pieces it comes in.
  auto deadline = Clock::now() + wait_;
  for (;;) {
    // Looked at before polling, since one recv may bring two lines: the first is returned and the
    // second waits here while the socket may stay silent.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, PollMillisUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Fail("no answer from the shell in time");
    char buf[4096];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != ECONNRESET) return Fail(Errno("automation receive"));
    if (got <= 0) {
      // Set only here, so the flag turns true when a read meets the end, not when a send fails.
      closedByShell_ = true;
      return Fail("the shell closed the automation channel");
    }
    buffered_.append(buf, std::size_t(got));
  }
}

Result<nlohmann::json> ShellAutomationClient::request(const nlohmann::json& request) {
  // dump writes no raw line breaks, even for text that holds them, so the added one ends the
  // request. The next line read is taken as the answer, so requests must go one at a time.
  if (auto e = send(request.dump() + "\n")) return Fail(e);
  auto line = readLine();
  if (!line) return Fail(line.error());
  auto answer = nlohmann::json::parse(*line, nullptr, false);
  // With exceptions off, a parse failure gives a discarded value, which is not an object.
  if (!answer.is_object()) return Fail("malformed answer: " + *line);
  if (answer.contains("error")) return Fail(answer["error"].is_string() ? answer["error"].get<std::string>() : line->c_str());
  return answer.value("result", nlohmann::json());
}

namespace {
Error Outcome(const Result<nlohmann::json>& r) { return r ? Error() : r.error(); }
}  // namespace

// The braces build an object: the condition dialog gives {"wait":"dialog"}.
Error ShellAutomationClient::waitFor(const std::string& condition) { return Outcome(request({{"wait", condition}})); }
Error ShellAutomationClient::answer(const std::string& button) { return Outcome(request({{"answer", button}})); }
Error ShellAutomationClient::escape() { return Outcome(request({{"escape", true}})); }
Error ShellAutomationClient::snapshot(const std::string& pngPath) { return Outcome(request({{"snapshot", pngPath}})); }
// Only sends a close request; the descriptor itself stays open until the destructor.
Error ShellAutomationClient::close() { return Outcome(request({{"close", true}})); }

}  // namespace vimo::test
