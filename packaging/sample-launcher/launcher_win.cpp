// The sample Vimo Launcher for Windows: a top-level window that stays until it is asked to
// close (WM_CLOSE); with "--update" it hands over to its own copy of the installer, as the
// real launcher does, and exits.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kWindowClass[] = L"VimoSampleLauncher";

// Starts resources\VimoSetup.exe beside this program to update us once we have exited.
int handOverToInstaller() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return 1;
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::wstring setup = self.substr(0, self.find_last_of(L'\\') + 1) + L"resources\\VimoSetup.exe";
  std::wstring commandLine =
      L"\"" + setup + L"\" --mode=update --wait-pid=" + std::to_wstring(::GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(setup.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
    return 1;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return 0;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
  if (std::wstring(commandLine) == L"--update") return handOverToInstaller();

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassW(&windowClass)) return 1;
  HWND window = ::CreateWindowExW(0, kWindowClass, L"Vimo Launcher", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ::ShowWindow(window, show);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
