#include <windows.h>
#include <shellapi.h>

#include "app/process_start.h"
#include "base/utf16_win.h"

namespace vimo::app {

std::vector<std::string> ProcessStart(int, char**) {
  // No DLL from the download folder the installer was started in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vimo::app
