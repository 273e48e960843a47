// The one way the program loads a DLL of Windows: from the system directory, by its full path,
// after the DLL search order has been locked. Only KnownDLLs are imported at load time (Windows
// takes those from the system directory whatever the folder holds); every other system DLL is
// loaded through here at first use, so a DLL planted beside the executable (a Downloads folder)
// is never loaded.
#pragma once

#include <windows.h>

#include <functional>

namespace vimo {

// Looks up FUNCTION of the system DLL MODULE (L"kernel32.dll"); null when either is missing.
// Seams that look up a function Windows may lack take one, so tests can take it away.
using SystemFunctionLookup = std::function<FARPROC(const wchar_t* module, const char* function)>;

// The host's lookup: LoadSystemLibrary, then GetProcAddress.
FARPROC SystemFunction(const wchar_t* module, const char* function);

// FUNCTION of MODULE through LOOKUP, as the function pointer type F; null when missing.
template <class F>
F LookUpAs(const SystemFunctionLookup& lookup, const wchar_t* module, const char* function) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(lookup(module, function)));
}

// Loads the system DLL NAME (L"winhttp.dll") from the system directory by its full path; the
// DLLs it needs in turn are searched from there too. A DLL the program's manifest redirects to
// a side-by-side assembly (version 6 of the common controls) is loaded by name, so Windows
// takes it from that assembly. Null, with the last error set, when it cannot be loaded. Modules
// stay loaded for the program's life.
HMODULE LoadSystemLibrary(const wchar_t* name);

// How the search order was locked.
enum class DllSearch {
  SystemDirectoryOnly,    // SetDefaultDllDirectories (Windows 8; Windows 7 with KB2533623)
  NoCurrentDirectory,     // without it: SetDllDirectoryW(L""), and full paths for every load
};

// The first thing the program does: later loads by name search the system directory only
// where Windows can be told so, and never the current directory. SetDefaultDllDirectories is
// looked up through LOOKUP, as Windows 7 without its update lacks it.
DllSearch LockDllSearch(const SystemFunctionLookup& lookup = SystemFunction);

// The functions of one system DLL, resolved by name. `error` is the first failure (0: all found).
class SystemModule {
 public:
  explicit SystemModule(const wchar_t* name);

  // Sets F to the function NAME, or to null (recording the failure).
  template <class F>
  void resolve(const char* name, F& f) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(module_ ? GetProcAddress(module_, name) : nullptr));
    if (!f && !error_) error_ = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
  }
  DWORD error() const { return error_; }

 private:
  HMODULE module_;
  DWORD error_ = 0;
};

}  // namespace vimo
