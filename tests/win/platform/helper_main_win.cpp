// Helper program for the Windows platform tests: a stand-in for the launcher's programs (a
// windowed one that closes on WM_CLOSE, a console one that ignores everything), for a second
// installer process, and for the launcher's side of the maintenance event. Says "ready" (or a
// result) on its output, then waits as its mode says.
#include <windows.h>

#include <string>
#include <vector>

#include "base/program_arguments.h"

#include "maintenance/signal.h"
#include "platform/lock.h"

namespace {

// The exit code of a window that was asked to close, apart from TerminateProcess's 0.
constexpr int kClosedByRequest = 7;

void Say(const std::string& line) {
  std::string text = line + "\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

void WaitForInputEnd() {
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(kClosedByRequest);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int RunWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VimoTestWindow";
  if (!RegisterClassW(&wc)) return 3;
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Vimo test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  if (!window) return 4;
  Say("ready");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int main(int argc, char** argv) {
  // Paths arrive in UTF-8 from the UTF-16 command line; argv would hold the ANSI code page's.
  const std::vector<std::string> args = vimo::ProgramArguments(argc, argv);
  std::string mode = args.empty() ? "" : args[0];
  if (mode == "wait") {
    Say("ready");
    WaitForInputEnd();
    return 0;
  }
  if (mode == "window") return RunWindow();
  if (mode == "console") {
    // No windows, console events ignored, input ignored: only termination ends it.
    SetConsoleCtrlHandler(nullptr, TRUE);
    Say("ready");
    for (;;) Sleep(INFINITE);
  }
  if (mode == "lock" && args.size() > 1) {
    auto lock = vimo::platform::Lock(args[1]);
    Say(lock ? "locked" : "error: " + lock.error().message());
    WaitForInputEnd();
    if (lock) (*lock)->Close();
    return 0;
  }
  if (mode == "observe" && args.size() > 1) {
    auto set = vimo::maintenance::IsSignalled(args[1]);
    Say(!set ? "error: " + set.error().message() : *set ? "set" : "unset");
    return 0;
  }
  if (mode == "hold-event" && args.size() > 1) {
    auto held = vimo::maintenance::Signal(args[1]);
    Say(held ? "held" : "error: " + held.error().message());
    WaitForInputEnd();
    return 0;
  }
  Say("usage: platform_win_helper wait|window|console|lock PATH|observe DATAROOT|hold-event DATAROOT");
  return 2;
}
