// The start-up message box on Windows: MessageBoxW of user32 from the system directory only.
#include <windows.h>

#include "app/startup_error.h"
#include "base/utf16_win.h"

namespace vimo::app {

void ShowStartupError(const Error& err) {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32) return;
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  auto messageBox = reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (messageBox) messageBox(nullptr, Utf8ToWide(err.message()).c_str(), L"Vimo", MB_OK | MB_ICONERROR);  // 16
  FreeLibrary(user32);
}

}  // namespace vimo::app
