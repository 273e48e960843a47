#include "platform/helper_system.h"

#include <windows.h>

namespace vimo::test::helper {
namespace {

// Whether the window refuses WM_CLOSE, as a program with unsaved work may.
bool refuseClose = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE && refuseClose) return 0;
  if (message == WM_DESTROY) {
    PostQuitMessage(kWindowClosedCode);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// A windowed program: it closes on WM_CLOSE unless it refuses.
int RunWindow(bool refuse) {
  refuseClose = refuse;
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

// A console program with no windows that ignores console events and its input: only
// termination ends it.
[[noreturn]] void RunConsole() {
  SetConsoleCtrlHandler(nullptr, TRUE);
  Say("ready");
  for (;;) Sleep(INFINITE);
}

}  // namespace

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

const char* const kSystemModes = "window|window-refusing-close|console";

std::optional<int> RunSystemMode(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "window") return RunWindow(false);
  if (args[0] == "window-refusing-close") return RunWindow(true);
  if (args[0] == "console") RunConsole();
  return std::nullopt;
}

}  // namespace vimo::test::helper
