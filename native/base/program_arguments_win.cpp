#include <windows.h>
#include <shellapi.h>

#include "base/program_arguments.h"
#include "base/utf16_win.h"

namespace vimo {

// The narrow argv is in the code page; the UTF-16 command line is the real one.
std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vimo
