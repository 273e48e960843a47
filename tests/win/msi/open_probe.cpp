// Stands in for the launcher in the Open tests: waits until the test lets it finish starting,
// then reports how it was started (folder, command line, standard handles) and says so.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

const char* streamKind(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) return "console";
  return ::GetFileType(h) == FILE_TYPE_CHAR ? "device" : "other";
}

std::string utf8(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main() {
  std::wstring name = env(L"VIMO_OPEN_PROBE");
  if (name.empty()) return 2;
  HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str());
  HANDLE done = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-done").c_str());
  if (!go || !done) return 3;
  if (::WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 4;

  wchar_t cwd[MAX_PATH * 4];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  std::string report = utf8(std::wstring(cwd, n)) + "\n" + utf8(::GetCommandLineW()) + "\n" +
                       streamKind(STD_INPUT_HANDLE) + " " + streamKind(STD_OUTPUT_HANDLE) + " " +
                       streamKind(STD_ERROR_HANDLE) + "\n";
  FILE* out = _wfopen(env(L"VIMO_OPEN_PROBE_REPORT").c_str(), L"wb");
  if (!out) return 5;
  std::fwrite(report.data(), 1, report.size(), out);
  std::fclose(out);
  ::SetEvent(done);
  ::CloseHandle(go);
  ::CloseHandle(done);
  return 0;
}
