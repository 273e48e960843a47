// Single instance on Windows: a named pipe named after the identity, the session and the user,
// claimed through a Local\ mutex of the same name. The mutex is owned by the claim's serving
// thread, so it is released, or abandoned, however the holder ends, and the next start takes
// it over; holding it between pipe instances keeps any other start from creating the pipe.
// Pipe and mutex admit only this user, and a later start checks the pipe server's user before
// it sends anything, since pipe names are machine-wide.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "base/sha256.h"
#include "base/utf16_win.h"
#include "platform/handle_win.h"
#include "shell/instance_message.h"
#include "shell/serial_worker.h"
#include "shell/single_instance.h"
#include "shell/win/user_security_win.h"

namespace vimo::shell {
namespace {

using platform::UniqueHandle;
using Clock = std::chrono::steady_clock;

constexpr auto kIoTimeout = std::chrono::milliseconds(5000);  // each step of a hand-over
constexpr DWORD kRetryMs = 20;
constexpr DWORD kBusyWaitMs = 100;
constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr std::size_t kMaxIdInName = 64;

Error windowsError(const std::string& op, DWORD code) {
  return Error::New(op + ": Windows error " + std::to_string(code));
}

Error noAnswer() { return Error::New("running instance did not answer"); }

DWORD remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// The identity as it may stand in an object name: plain ones as they are, others made plain
// and told apart by their digest.
std::string nameOfId(const std::string& id) {
  std::string plain;
  bool changed = id.size() > kMaxIdInName;
  for (char c : id.substr(0, kMaxIdInName)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    plain += ok ? c : '_';
    changed |= !ok;
  }
  if (!changed) return plain;
  return plain + "-" + Sha256Hex(id).substr(0, 16);
}

// Names, user and security shared by a start's attempts and the claim they may end in.
class Identity {
 public:
  static Result<std::shared_ptr<const Identity>> Of(const std::string& id) {
    auto self = std::shared_ptr<Identity>(new Identity);
    auto sid = win::CurrentUser();
    if (!sid) return Fail(sid.error());
    self->sid = std::move(*sid);
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
      return Fail(windowsError("read the session id", GetLastError()));

    auto sha = Sha256::New();
    sha->update(self->sid.data(), self->sid.size());
    const std::string base =
        nameOfId(id) + "-" + std::to_string(session) + "-" + ToHex(sha->finish()).substr(0, 16);
    self->pipeName = L"\\\\.\\pipe\\" + Utf8ToWide(base);
    self->mutexName = L"Local\\" + Utf8ToWide(base);
    if (Error err = self->security_.init(self->sid)) return Fail(err);
    return std::shared_ptr<const Identity>(std::move(self));
  }

  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  std::wstring pipeName;
  std::wstring mutexName;
  std::vector<BYTE> sid;
  // For the pipe and the mutex: full access for this user and nobody else.
  SECURITY_ATTRIBUTES* security() const { return security_.attributes(); }

 private:
  Identity() = default;

  win::OwnerOnlySecurity security_;
};

enum class Io { Done, Closed, TimedOut, Stopped, Failed };

Io ioFailure(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA ? Io::Closed : Io::Failed;
}

// One overlapped read or write, waited for until `deadline` or until `stop` is set (may be
// null); on either the operation is cancelled and waited out, since it refers to `data`.
Io transferOnce(HANDLE pipe, HANDLE event, bool write, char* data, DWORD size, DWORD& moved,
                Clock::time_point deadline, HANDLE stop) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  moved = 0;
  BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return ioFailure(GetLastError());
  HANDLE waits[2] = {event, stop};
  DWORD w = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, remainingMs(deadline));
  if (w != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &moved, TRUE);
    return w == WAIT_OBJECT_0 + 1 ? Io::Stopped : w == WAIT_TIMEOUT ? Io::TimedOut : Io::Failed;
  }
  if (!GetOverlappedResult(pipe, &ov, &moved, FALSE)) return ioFailure(GetLastError());
  return moved == 0 && size > 0 ? Io::Closed : Io::Done;
}

Io transferAll(HANDLE pipe, HANDLE event, bool write, char* data, std::size_t size, Clock::time_point deadline,
               HANDLE stop) {
  while (size > 0) {
    DWORD moved = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kPipeBuffer));
    if (Io r = transferOnce(pipe, event, write, data, chunk, moved, deadline, stop); r != Io::Done) return r;
    data += moved;
    size -= moved;
  }
  return Io::Done;
}

UniqueHandle newEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

UniqueHandle createInstance(const Identity& identity, bool first) {
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return UniqueHandle(CreateNamedPipeW(identity.pipeName.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kPipeBuffer,
                                       kPipeBuffer, 0, identity.security()));
}

// The first instance of the name, or none (with GetLastError set) when the name is taken.
// Wine creates a "first" instance beside existing ones, so the instances are counted too.
UniqueHandle createFirstInstance(const Identity& identity) {
  UniqueHandle pipe = createInstance(identity, true);
  DWORD instances = 0;
  if (pipe && (!GetNamedPipeHandleStateW(pipe.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
               instances != 1)) {
    pipe.close();
    SetLastError(ERROR_ACCESS_DENIED);
  }
  return pipe;
}

// How a claim attempt came out.
struct Outcome {
  enum Kind { Listening, Held, Foreign, Failed } kind;
  Error error;
};

class PipeClaim final : public InstanceClaim {
 public:
  PipeClaim(std::shared_ptr<const Identity> identity, SecondInstanceFunc onSecondInstance)
      : identity_(std::move(identity)), onSecondInstance_(std::move(onSecondInstance)) {}

  // Takes the mutex and creates the pipe on the serving thread, which keeps serving when
  // that worked and has ended otherwise.
  Outcome start() {
    stop_ = newEvent();
    if (!stop_) return {Outcome::Failed, windowsError("create an event", GetLastError())};
    std::promise<Outcome> started;
    auto outcome = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
    Outcome result = outcome.get();
    if (result.kind != Outcome::Listening) thread_.join();
    return result;
  }

  // Stops serving first, so nothing is posted to the handlers' worker after it is gone.
  ~PipeClaim() override {
    if (thread_.joinable()) {
      SetEvent(stop_.get());
      thread_.join();
    }
  }

 private:
  void run(std::promise<Outcome>& started) {
    UniqueHandle mutex(CreateMutexW(identity_->security(), FALSE, identity_->mutexName.c_str()));
    if (!mutex) {
      DWORD err = GetLastError();
      // Another user's object under our name in this session: this start can never hold it.
      started.set_value(err == ERROR_ACCESS_DENIED ? Outcome{Outcome::Foreign, {}}
                                                   : Outcome{Outcome::Failed, windowsError("create the mutex", err)});
      return;
    }
    DWORD w = WaitForSingleObject(mutex.get(), 0);
    if (w == WAIT_TIMEOUT) return started.set_value({Outcome::Held, {}});
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)  // abandoned: the last holder died; ours now
      return started.set_value({Outcome::Failed, windowsError("wait for the mutex", GetLastError())});
    UniqueHandle pipe = createFirstInstance(*identity_);
    if (!pipe) {
      DWORD err = GetLastError();
      ReleaseMutex(mutex.get());
      // A pipe of that name without the mutex: the hand-over checks whose it is.
      started.set_value(err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY
                            ? Outcome{Outcome::Held, {}}
                            : Outcome{Outcome::Failed, windowsError("create the pipe", err)});
      return;
    }
    started.set_value({Outcome::Listening, {}});
    serve(std::move(pipe));
    ReleaseMutex(mutex.get());  // after the last instance is closed, so the next holder can create it
  }

  void serve(UniqueHandle pipe) {
    UniqueHandle connected = newEvent();
    UniqueHandle io = newEvent();
    while (pipe && connected && io) {
      OVERLAPPED ov{};
      ov.hEvent = connected.get();
      BOOL ok = ConnectNamedPipe(pipe.get(), &ov);
      DWORD err = ok ? ERROR_SUCCESS : GetLastError();
      if (err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connected.get(), stop_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          DWORD ignored = 0;
          CancelIoEx(pipe.get(), &ov);
          GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        err = GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE) ? ERROR_SUCCESS : GetLastError();
      }
      // The next instance listens while this start is handled, so later starts connect at once.
      UniqueHandle next = createInstance(*identity_, false);
      if (err == ERROR_SUCCESS || err == ERROR_PIPE_CONNECTED) handle(pipe.get(), io.get());
      pipe.close();
      pipe = next ? std::move(next) : createFirstInstance(*identity_);
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    }
    // No pipe to serve: the claim is still held (the mutex) until released.
    WaitForSingleObject(stop_.get(), INFINITE);
  }

  // One start at a time; a malformed or oversized message is dropped without an answer.
  void handle(HANDLE pipe, HANDLE io) {
    auto deadline = Clock::now() + kIoTimeout;
    char head[4];
    if (transferAll(pipe, io, false, head, 4, deadline, stop_.get()) != Io::Done) return;
    std::uint32_t size = InstanceMessageLength(head);
    if (size > kMaxInstanceMessage) return;
    std::string body(size, '\0');
    if (transferAll(pipe, io, false, body.data(), size, deadline, stop_.get()) != Io::Done) return;
    std::vector<std::string> arguments;
    std::string cwd;
    if (!DecodeInstanceMessage(body, arguments, cwd)) return;
    // Answer first: the other start ends at once, whatever this one's handler takes. The
    // handler runs on a worker, so that a slow one never keeps later starts waiting.
    char ack = kInstanceAck;
    if (transferAll(pipe, io, true, &ack, 1, deadline, stop_.get()) != Io::Done) return;
    if (onSecondInstance_)
      handlers_.post([this, arguments = std::move(arguments), cwd = std::move(cwd)] {
        onSecondInstance_(arguments, cwd);
      });
    // Closing a pipe may discard what the other side has not read yet: wait for it to close.
    char rest = 0;
    transferAll(pipe, io, false, &rest, 1, Clock::now() + kIoTimeout, stop_.get());
  }

  std::shared_ptr<const Identity> identity_;
  SecondInstanceFunc onSecondInstance_;
  SerialWorker handlers_;  // destroyed before the handler it calls, after the serving thread ends
  UniqueHandle stop_;
  std::thread thread_;
};

// A start that found its identity held by another user runs alone: it hands nothing over and
// serves nobody, but is not kept from working by a name someone else took.
class AloneClaim final : public InstanceClaim {};

enum class HandOver { Handed, Gone, Foreign };

// Hands the message to the holder; Gone when no holder is there at the moment.
Result<HandOver> handOver(const Identity& identity, std::string message) {
  const auto openDeadline = Clock::now() + kIoTimeout;
  UniqueHandle pipe;
  for (;;) {
    pipe = UniqueHandle(CreateFileW(identity.pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return HandOver::Gone;
    if (err == ERROR_ACCESS_DENIED) return HandOver::Foreign;
    if (err != ERROR_PIPE_BUSY) return Fail(windowsError("open the running instance's pipe", err));
    if (Clock::now() >= openDeadline) return Fail(noAnswer());
    WaitNamedPipeW(identity.pipeName.c_str(), std::min(remainingMs(openDeadline), kBusyWaitMs) + 1);
  }
  // Nothing goes to a server that is not this user's.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) return HandOver::Foreign;
  switch (win::OwnerOf(server, identity.sid)) {
    case win::ProcessOwner::Same:
      break;
    case win::ProcessOwner::Gone:
      return HandOver::Gone;
    case win::ProcessOwner::Other:
      return HandOver::Foreign;
  }

  UniqueHandle io = newEvent();
  if (!io) return Fail(windowsError("create an event", GetLastError()));
  char ack = 0;
  Io sent = transferAll(pipe.get(), io.get(), true, message.data(), message.size(), Clock::now() + kIoTimeout, nullptr);
  Io answered = sent == Io::Done ? transferAll(pipe.get(), io.get(), false, &ack, 1, Clock::now() + kIoTimeout, nullptr)
                                 : sent;
  // Closed before the answer: the holder was ending (its mutex may already be free); look again.
  if (answered == Io::Closed) return HandOver::Gone;
  if (answered != Io::Done || ack != kInstanceAck) return Fail(noAnswer());
  pipe.close();
  // The running instance is to come to the front; only a start the user just made may allow it.
  AllowSetForegroundWindow(server);
  return HandOver::Handed;
}

std::string workingDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  DWORD n = size ? GetCurrentDirectoryW(size, buffer.data()) : 0;
  if (n == 0 || n >= size) return {};
  buffer.resize(n);
  return WideToUtf8(buffer);
}

}  // namespace

std::string InstanceAddress(const std::string& id) {
  auto identity = Identity::Of(id);
  return identity ? WideToUtf8((*identity)->pipeName) : std::string();
}

Result<std::unique_ptr<InstanceClaim>> ClaimInstance(const std::string& id, const std::vector<std::string>& arguments,
                                                     SecondInstanceFunc onSecondInstance) {
  auto identity = Identity::Of(id);
  if (!identity) return Fail(identity.error());
  const std::string message = EncodeInstanceMessage(arguments, workingDirectory());
  if (message.size() - 4 > kMaxInstanceMessage)
    return Fail(Error::New("arguments too long to hand over"));

  // The holder may be starting or ending between our look at the mutex and at the pipe; look
  // again for a bounded time.
  const auto deadline = Clock::now() + kIoTimeout;
  for (;;) {
    auto claim = std::make_unique<PipeClaim>(*identity, onSecondInstance);
    Outcome outcome = claim->start();
    switch (outcome.kind) {
      case Outcome::Listening:
        return std::unique_ptr<InstanceClaim>(std::move(claim));
      case Outcome::Foreign:
        return std::unique_ptr<InstanceClaim>(std::make_unique<AloneClaim>());
      case Outcome::Failed:
        return Fail(outcome.error);
      case Outcome::Held:
        break;
    }
    claim.reset();
    auto handed = handOver(**identity, message);
    if (!handed) return Fail(handed.error());
    if (*handed == HandOver::Handed) return std::unique_ptr<InstanceClaim>();
    if (*handed == HandOver::Foreign) return std::unique_ptr<InstanceClaim>(std::make_unique<AloneClaim>());
    if (Clock::now() >= deadline) return Fail(noAnswer());
    Sleep(kRetryMs);
  }
}

}  // namespace vimo::shell
