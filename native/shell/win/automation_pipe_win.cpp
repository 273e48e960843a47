// The automation pipe: one thread accepts clients, each connection is served by a thread of
// its own, and each waits on a stop event beside its overlapped I/O (the acceptor on its own)
// so the destructor can wake and join every one of them, the acceptor first.
#include "shell/win/automation_pipe_win.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf16_win.h"
#include "platform/handle_win.h"
#include "shell/win/user_security_win.h"

namespace vimo::shell {
namespace {

using nlohmann::json;
using platform::UniqueHandle;

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;  // a longer request ends its connection

Error windowsError(const std::string& op, DWORD code) {
  return Error::New(op + ": Windows error " + std::to_string(code));
}

UniqueHandle newEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Waits for an overlapped operation on `pipe` or for `stop`; on stop the operation is
// cancelled and waited out, since it refers to the caller's buffer. False when the
// operation did not complete with data moved.
bool finish(HANDLE pipe, OVERLAPPED& ov, HANDLE stop, DWORD& moved) {
  HANDLE waits[2] = {ov.hEvent, stop};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &moved, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, &moved, FALSE);
}

// One request's answer, shared with its reply: the connection waits on `ready`; a reply that
// comes after the connection has ended finds nothing to fill.
struct Answer {
  std::mutex mu;
  bool given = false;
  std::string line;
  UniqueHandle ready = newEvent();
};

class Connection {
 public:
  Connection(UniqueHandle pipe, HANDLE stop, const AutomationPipe::RequestFunc& onRequest)
      : pipe_(std::move(pipe)), stop_(stop), onRequest_(onRequest) {}

  void serve(const win::Sid& user) {
    if (!io_) return;
    // Nothing is read from, or answered to, another user's process.
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &client) || win::OwnerOf(client, user) != win::ProcessOwner::Same)
      return;
    for (;;) {
      std::optional<std::string> line = readLine();
      if (!line) return;
      auto answer = std::make_shared<Answer>();
      if (!answer->ready) return;
      std::weak_ptr<Answer> weak = answer;
      onRequest_(std::move(*line), [weak](const json& value) {
        auto answer = weak.lock();
        if (!answer) return;  // the connection has ended
        std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        std::lock_guard lock(answer->mu);
        if (answer->given) return;
        answer->given = true;
        answer->line = std::move(text);
        SetEvent(answer->ready.get());
      });
      HANDLE waits[2] = {answer->ready.get(), stop_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
      std::string text;
      {
        std::lock_guard lock(answer->mu);
        text = std::move(answer->line);
      }
      if (!writeAll(text)) return;
    }
  }

 private:
  // The next line without its '\n'; none when the client has gone, the pipe stops or the
  // line is too long. Bytes after the line are kept for the next one.
  std::optional<std::string> readLine() {
    std::size_t searched = 0;
    for (;;) {
      std::size_t end = buffered_.find('\n', searched);
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      if (buffered_.size() > kMaxLine) return std::nullopt;
      searched = buffered_.size();
      char chunk[kPipeBuffer];
      DWORD moved = 0;
      if (!transfer(false, chunk, sizeof chunk, moved) || moved == 0) return std::nullopt;
      buffered_.append(chunk, moved);
    }
  }

  bool writeAll(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD moved = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, kPipeBuffer));
      if (!transfer(true, const_cast<char*>(data), chunk, moved) || moved == 0) return false;
      data += moved;
      left -= moved;
    }
    return true;
  }

  bool transfer(bool write, char* data, DWORD size, DWORD& moved) {
    OVERLAPPED ov{};
    ov.hEvent = io_.get();
    ResetEvent(io_.get());
    BOOL ok = write ? WriteFile(pipe_.get(), data, size, nullptr, &ov) : ReadFile(pipe_.get(), data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    return finish(pipe_.get(), ov, stop_, moved);
  }

  UniqueHandle pipe_;
  HANDLE stop_;
  const AutomationPipe::RequestFunc& onRequest_;
  UniqueHandle io_ = newEvent();
  std::string buffered_;
};

class PipeListener final : public AutomationPipe {
 public:
  PipeListener(std::wstring name, RequestFunc onRequest) : name_(std::move(name)), onRequest_(std::move(onRequest)) {}

  Error start() {
    auto user = win::CurrentUser();
    if (!user) return user.error();
    user_ = std::move(*user);
    if (Error err = security_.init(user_)) return err;
    stop_ = newEvent();
    stopAccepting_ = newEvent();
    if (!stop_ || !stopAccepting_) return windowsError("create an event", GetLastError());
    // The first instance claims the name; a name already taken is refused here.
    UniqueHandle first = createInstance(true);
    if (!first) return windowsError("create the automation pipe", GetLastError());
    acceptor_ = std::thread([this, first = std::move(first)]() mutable { accept(std::move(first)); });
    return {};
  }

  // Listening ends before the connections do: a client that saw its connection end and connects
  // again then reaches whoever listens next at the name, never this listener on its way out.
  ~PipeListener() override {
    if (stopAccepting_) SetEvent(stopAccepting_.get());
    if (acceptor_.joinable()) acceptor_.join();
    if (stop_) SetEvent(stop_.get());
    for (auto& w : workers_) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  UniqueHandle createInstance(bool first) {
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return UniqueHandle(CreateNamedPipeW(name_.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer,
                                         0, security_.attributes()));
  }

  void accept(UniqueHandle pipe) {
    UniqueHandle connected = newEvent();
    while (pipe && connected) {
      OVERLAPPED ov{};
      ov.hEvent = connected.get();
      ResetEvent(connected.get());
      BOOL ok = ConnectNamedPipe(pipe.get(), &ov);
      DWORD err = ok ? ERROR_SUCCESS : GetLastError();
      if (err == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        bool done = finish(pipe.get(), ov, stopAccepting_.get(), ignored);
        if (WaitForSingleObject(stopAccepting_.get(), 0) == WAIT_OBJECT_0) return;
        err = done ? ERROR_SUCCESS : ERROR_BROKEN_PIPE;  // a client that left at once
      }
      // The next instance listens while this client is served.
      UniqueHandle next = createInstance(false);
      if (err == ERROR_SUCCESS || err == ERROR_PIPE_CONNECTED) spawn(std::move(pipe));
      pipe = std::move(next);
      reap();
    }
    // No instance to listen on: nothing more connects; the connections go on until stopped.
    WaitForSingleObject(stopAccepting_.get(), INFINITE);
  }

  void spawn(UniqueHandle pipe) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto connection = std::make_unique<Connection>(std::move(pipe), stop_.get(), onRequest_);
    std::thread thread([this, done, connection = std::move(connection)] {
      connection->serve(user_);
      done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
  }

  // Joins the connections that have ended, so that a long run does not gather threads.
  void reap() {
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  }

  std::wstring name_;
  RequestFunc onRequest_;
  win::Sid user_;
  win::OwnerOnlySecurity security_;
  UniqueHandle stop_;           // ends the connections
  UniqueHandle stopAccepting_;  // ends the acceptor, first
  std::vector<Worker> workers_;  // the acceptor's, and after it has ended the destructor's
  std::thread acceptor_;
};

}  // namespace

Result<std::unique_ptr<AutomationPipe>> AutomationPipe::Listen(const std::string& pipeName, RequestFunc onRequest) {
  auto pipe = std::make_unique<PipeListener>(Utf8ToWide(pipeName), std::move(onRequest));
  if (Error err = pipe->start()) return Fail(err);
  return std::unique_ptr<AutomationPipe>(std::move(pipe));
}

}  // namespace vimo::shell
