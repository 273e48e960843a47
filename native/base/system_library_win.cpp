#include "base/system_library_win.h"

#include <string>

namespace vimo {
namespace {

std::wstring SystemDirectory() {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), UINT(dir.size()));
  if (n >= dir.size()) {
    dir.resize(n);
    n = GetSystemDirectoryW(dir.data(), UINT(dir.size()));
  }
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

// Whether the process's activation context (from the manifest) redirects NAME to an assembly.
bool Redirected(const wchar_t* name) {
  ACTCTX_SECTION_KEYED_DATA data{};
  data.cbSize = sizeof data;
  return FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, name, &data);
}

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (Redirected(name)) return LoadLibraryW(name);
  const std::wstring dir = SystemDirectory();
  if (dir.empty()) return nullptr;
  // The altered search order starts in the DLL's own folder, the system directory, for the
  // DLLs it imports: without SetDefaultDllDirectories, the executable's folder would come first.
  return LoadLibraryExW((dir + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC SystemFunction(const wchar_t* module, const char* function) {
  HMODULE m = LoadSystemLibrary(module);
  return m ? GetProcAddress(m, function) : nullptr;
}

DllSearch LockDllSearch(const SystemFunctionLookup& lookup) {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto setDefault = LookUpAs<SetDefaultDllDirectoriesFn>(lookup, L"kernel32.dll", "SetDefaultDllDirectories");
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return DllSearch::SystemDirectoryOnly;
  SetDllDirectoryW(L"");
  return DllSearch::NoCurrentDirectory;
}

SystemModule::SystemModule(const wchar_t* name) : module_(LoadSystemLibrary(name)) {
  if (!module_) error_ = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
}

}  // namespace vimo
