// Stands in for the installer in the Windows maintenance copy test: writes its arguments,
// as CommandLineToArgvW splits them, one per line in UTF-8, to the end of "argv.txt" two
// levels above its own directory (the cache directory), then sets the event the test names.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/utf16_win.h"

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return 1;
  std::string record;
  for (int i = 1; i < count; ++i) record += vimo::WideToUtf8(args[i]) + "\n";
  LocalFree(args);

  wchar_t exe[32768];
  DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
  std::wstring dir(exe, n);
  for (int up = 0; up < 3; ++up) dir.resize(dir.rfind(L'\\'));
  // Appended in one write, so that copies started together each leave their whole record.
  HANDLE file = CreateFileW((dir + L"\\argv.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);

  wchar_t eventName[256];
  if (GetEnvironmentVariableW(L"VIMO_RECORDER_EVENT", eventName, 256) == 0) return 1;
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
  if (!done) return 1;
  SetEvent(done);
  CloseHandle(done);
  return 0;
}
