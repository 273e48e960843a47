// A stand-in for Microsoft's WebView2 bootstrapper, carried by the tests as the real one is by
// the product. Scripted through its inherited environment:
//   FAKE_WEBVIEW2_BOOTSTRAPPER_LOG      a file it appends its command line to
//   FAKE_WEBVIEW2_BOOTSTRAPPER_INSTALL  a fake runtime DLL: with "/silent /install" it installs
//                                       it per user as version FAKE_WEBVIEW2_BOOTSTRAPPER_VERSION
//                                       (default 120.0.1.5): the registry's "pv" and the DLL
//                                       under LOCALAPPDATA\Microsoft\EdgeWebView\Application
//   FAKE_WEBVIEW2_BOOTSTRAPPER_EXIT     its exit code in hex (default 0)
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Setting(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), DWORD(value.size())));
  return value;
}

void Log(const std::wstring& file, const std::wstring& line) {
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string utf8(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), utf8.data(), int(utf8.size()), nullptr, nullptr);
  utf8 += '\n';
  DWORD written = 0;
  WriteFile(h, utf8.data(), DWORD(utf8.size()), &written, nullptr);
  CloseHandle(h);
}

bool Install(const std::wstring& dll, const std::wstring& version) {
  const std::wstring root = Setting(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application\\" + version;
  std::wstring folder;
  for (const std::wstring& part : {root, root + L"\\EBWebView", root + L"\\EBWebView\\x64"}) {
    folder = part;
    // Every level of the root too: LOCALAPPDATA's own children may not exist yet.
    for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
      CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  // A copy already there may be loaded by the host, which then cannot be overwritten.
  const std::wstring target = folder + L"\\EmbeddedBrowserWebView.dll";
  if (!CopyFileW(dll.c_str(), target.c_str(), FALSE) && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LSTATUS rc = RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                    DWORD((version.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

int main() {
  const std::wstring command = GetCommandLineW();
  if (const std::wstring log = Setting(L"FAKE_WEBVIEW2_BOOTSTRAPPER_LOG"); !log.empty()) Log(log, command);
  const std::wstring dll = Setting(L"FAKE_WEBVIEW2_BOOTSTRAPPER_INSTALL");
  const bool asked = command.find(L" /silent /install") != std::wstring::npos;
  if (asked && !dll.empty()) {
    std::wstring version = Setting(L"FAKE_WEBVIEW2_BOOTSTRAPPER_VERSION");
    if (!Install(dll, version.empty() ? L"120.0.1.5" : version)) return 0x70;
  }
  const std::wstring code = Setting(L"FAKE_WEBVIEW2_BOOTSTRAPPER_EXIT");
  return code.empty() ? 0 : int(std::wcstoul(code.c_str(), nullptr, 16));
}
