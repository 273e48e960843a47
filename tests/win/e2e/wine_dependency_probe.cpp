// A stand-in program for the planting test under Wine: it imports the KnownDLLs VimoSetup.exe
// imports, locks the search order and loads, from the system directory, the DLLs named on its
// command line, as the program does at first use (for WinHTTP, with one request), then ends. What it
// loads from its own folder comes from Wine's builtin system DLLs, which import DLLs by name that
// Windows takes from the system directory; the test gives those names Wine's builtin copies.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/program_arguments.h"
#include "base/system_library_win.h"
#include "base/utf16_win.h"
#include "net/winhttp_api_win.h"

namespace {

// One plain request to VIMO_TEST_API_URL (http://127.0.0.1:PORT), for which WinHTTP loads more.
void Request() {
  wchar_t url[256];
  const DWORD n = GetEnvironmentVariableW(L"VIMO_TEST_API_URL", url, 256);
  const std::wstring text(url, n < 256 ? n : 0);
  const std::size_t colon = text.rfind(L':');
  const auto& api = vimo::net::WinHttp();
  if (api.error || colon == std::wstring::npos) return;
  const auto port = INTERNET_PORT(std::stoi(text.substr(colon + 1)));
  HINTERNET session = api.WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connect = session ? api.WinHttpConnect(session, L"127.0.0.1", port, 0) : nullptr;
  HINTERNET request = connect ? api.WinHttpOpenRequest(connect, L"GET", L"/installer/index.html", nullptr,
                                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                              : nullptr;
  if (!request || !api.WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !api.WinHttpReceiveResponse(request, nullptr))
    std::printf("request failed: %lu\n", GetLastError());
  for (HINTERNET h : {request, connect, session})
    if (h) api.WinHttpCloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
  vimo::LockDllSearch();
  const auto names = vimo::ProgramArguments(argc, argv);
  // One call into each imported DLL, so the linker keeps the imports.
  int count = 0;
  LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
  DeleteObject(CreateSolidBrush(0));
  GetSystemMetrics(SM_CXSCREEN);
  SysFreeString(SysAllocString(L"probe"));
  CoTaskMemFree(nullptr);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  for (const auto& name : names) {
    if (!vimo::LoadSystemLibrary(vimo::Utf8ToWide(name).c_str())) std::printf("not loaded: %s\n", name.c_str());
    if (name == "winhttp.dll") Request();
  }
  return 0;
}
