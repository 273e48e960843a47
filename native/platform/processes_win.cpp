// Windows process layer: the tool-help snapshot for the listing, image path and creation time
// read through a process handle (together they tell a reused id apart), WM_CLOSE posted to the
// program's top-level windows, TerminateProcess with exit code 0. Every handle is owned.
#include <windows.h>
#include <tlhelp32.h>

#include <memory>

#include "platform/handle_win.h"
#include "platform/os_errors.h"
#include "platform/processes.h"
#include "platform/system_error_win.h"

namespace vimo::platform {
namespace {

// Windows paths reach at most about 32,767 UTF-16 units, so with the terminator one buffer of this
// size always does and no retry with a larger one is needed.
constexpr DWORD kPathUnits = 32768;
// One handle carries the right to wait, to read image and times, and to terminate, so the identity
// check and the termination act on the same process object.
constexpr DWORD kStopAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

Result<std::string> ImagePath(HANDLE process, const std::string& what) {
  std::wstring buffer(kPathUnits, L'\0');
  DWORD n = kPathUnits;
  // `n` goes in as the buffer's capacity and comes back as the path length without the terminator,
  // which is why the buffer is cut to `n` afterwards.
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &n)) return Fail(SystemError("image of", what, GetLastError()));
  buffer.resize(n);
  return NarrowText(buffer);
}

Result<std::uint64_t> Created(HANDLE process, const std::string& what) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
    return Fail(SystemError("times of", what, GetLastError()));
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Turns a duration into a Win32 timeout. Zero or less becomes 0, a plain poll. INFINITE is the
// largest DWORD and means an endless wait, so a duration that reaches it is capped one below and
// the wait stays finite; 5000 ms passes through unchanged.
DWORD Milliseconds(std::chrono::milliseconds d) {
  if (d.count() <= 0) return 0;
  return d.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(d.count());
}

struct CloseRequest {
  DWORD pid;
  bool posted = false;
};

// Called by EnumWindows for each top-level window. Returning TRUE keeps the enumeration going
// after a match, so a program with several windows gets the message in each of them.
BOOL CALLBACK PostClose(HWND window, LPARAM param) {
  auto* request = reinterpret_cast<CloseRequest*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Posting only queues the message and does not wait for the program, so `posted` says that a
  // request was delivered, not that the program will obey it.
  if (owner == request->pid && PostMessageW(window, WM_CLOSE, 0, 0)) request->posted = true;
  return TRUE;
}

// Signals an event when a context ends; the event outlives the hook in either order.
struct DoneEvent {
  std::shared_ptr<UniqueHandle> event;
  DoneHook hook;
};

Result<DoneEvent> WatchContext(const Context& ctx) {
  // Manual reset and initially unset: once signalled the event stays so, and a context that ends
  // before the wait begins is still noticed.
  auto event = std::make_shared<UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!*event) return Fail(SystemError("create event", "", GetLastError()));
  // The callback copies the shared pointer, so moving `event` into the result below does not take
  // the handle away from it.
  DoneHook hook = ctx.onDone([event] { SetEvent(event->get()); });
  return DoneEvent{std::move(event), std::move(hook)};
}

class WinProcess final : public ProcessHandle {
 public:
  WinProcess(UniqueHandle h, DWORD pid) : h_(std::move(h)), pid_(pid), what_("process " + std::to_string(pid)) {}

  Result<std::string> image() override { return ImagePath(h_.get(), what_); }
  Result<std::uint64_t> created() override { return Created(h_.get(), what_); }

  Result<bool> wait(std::chrono::milliseconds timeout) override {
    switch (WaitForSingleObject(h_.get(), Milliseconds(timeout))) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      default:
        return Fail(SystemError("wait for", what_, GetLastError()));
    }
  }

  Result<bool> waitOrDone(const Context& ctx, std::chrono::milliseconds timeout) override {
    auto done = WatchContext(ctx);
    if (!done) return Fail(done.error());
    // The process comes first because the wait reports the lowest signalled index: if the program
    // has ended and the context is done too, the answer is true.
    HANDLE handles[] = {h_.get(), done->event->get()};
    switch (WaitForMultipleObjects(2, handles, FALSE, Milliseconds(timeout))) {
      case WAIT_OBJECT_0:
        return true;
      // A done context and a timeout both give false; a caller that must tell them apart has to
      // look at the context.
      case WAIT_OBJECT_0 + 1:
      case WAIT_TIMEOUT:
        return false;
      default:
        return Fail(SystemError("wait for", what_, GetLastError()));
    }
  }

  // False when no window took the message, as for a program without top-level windows; stopProcess
  // then terminates without waiting for a polite exit.
  bool requestClose() override {
    CloseRequest request{pid_};
    EnumWindows(PostClose, reinterpret_cast<LPARAM>(&request));
    return request.posted;
  }

  Error terminate() override {
    if (TerminateProcess(h_.get(), 0)) return {};
    // The code is saved first because the wait below may overwrite the thread's last error.
    DWORD e = GetLastError();
    // A process that has already ended refuses termination; it is gone all the same.
    if (WaitForSingleObject(h_.get(), 0) == WAIT_OBJECT_0) return {};
    return SystemError("terminate", what_, e);
  }

 private:
  UniqueHandle h_;
  DWORD pid_;
  std::string what_;
};

class WinProcesses final : public ProcessLayer {
 public:
  Result<std::vector<RunningProcess>> list() override {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return Fail(SystemError("process snapshot", "", GetLastError()));
    std::vector<RunningProcess> out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      // Protected and vanished processes cannot be opened; they are not ours to stop anyway.
      UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (!process) continue;
      std::string what = "process " + std::to_string(entry.th32ProcessID);
      auto image = ImagePath(process.get(), what);
      auto created = Created(process.get(), what);
      // Image and creation time together identify the process later in stopProcess, so an entry
      // lacking either is left out.
      if (!image || !created) continue;
      out.push_back({entry.th32ProcessID, std::move(*image), *created});
    }
    // The handles opened in the loop body are closed before each Process32NextW call, so this code
    // belongs to the snapshot call that ended the loop. Anything but ERROR_NO_MORE_FILES means the
    // walk broke off, and an error is returned instead of a partial list.
    DWORD e = GetLastError();
    if (e != ERROR_NO_MORE_FILES) return Fail(SystemError("process snapshot", "", e));
    return out;
  }

  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, Access access) override {
    std::string what = "process " + std::to_string(pid);
    // Without Access::Stop the handle can only be waited on; image(), created() and terminate()
    // need rights it does not have.
    DWORD rights = access == Access::Stop ? kStopAccess : SYNCHRONIZE;
    UniqueHandle h(OpenProcess(rights, FALSE, pid));
    if (!h) {
      DWORD e = GetLastError();
      // What Windows answers for an id that belongs to no process.
      if (e == ERROR_INVALID_PARAMETER) return Fail(Error::Wrap("open " + what, errors::NoProcess()));
      return Fail(SystemError("open", what, e));
    }
    return std::make_unique<WinProcess>(std::move(h), pid);
  }
};

}  // namespace

ProcessLayer& HostProcessLayer() {
  static WinProcesses p;
  return p;
}

}  // namespace vimo::platform
