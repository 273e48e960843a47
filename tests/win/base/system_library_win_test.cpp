// The program's one way to load system DLLs: the search order locked with or without
// SetDefaultDllDirectories (taken away through the lookup), and loads from the system directory
// only, whatever the current folder holds. (Wine keeps searching the current folder after
// SetDllDirectoryW(L""), so what that call changes shows only on Windows 7: scripts/real-windows.md.)
#include "base/system_library_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utf16_win.h"
#include "support/temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;

// The marker DLL of the planting tests (support/planted_dll.c), beside the test programs.
fs::path PlantedDll() {
  wchar_t exe[32768];
  const DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
  return fs::path(std::wstring(exe, n)).parent_path().parent_path() / "win-test-helpers" / "planted.dll";
}

std::wstring SystemDirectory() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n);
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[32768];
  return std::wstring(path, GetModuleFileNameW(module, path, 32768));
}

// The current folder for the length of a test.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) {
    wchar_t previous[32768];
    previous_.assign(previous, GetCurrentDirectoryW(32768, previous));
    EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  }
  ~InFolder() { SetCurrentDirectoryW(previous_.c_str()); }

 private:
  std::wstring previous_;
};

// What a stand-in SetDefaultDllDirectories was called with.
std::vector<DWORD> g_defaultDirectoriesCalls;
BOOL g_defaultDirectoriesResult = TRUE;
BOOL WINAPI RecordingSetDefaultDllDirectories(DWORD flags) {
  g_defaultDirectoriesCalls.push_back(flags);
  return g_defaultDirectoriesResult;
}

struct LockCase {
  const char* name;
  bool offered;        // the lookup finds SetDefaultDllDirectories
  BOOL result;         // what it answers
  DllSearch expected;
};

class LockDllSearchTest : public ::testing::TestWithParam<LockCase> {
 protected:
  // The process's own order again for the other tests.
  void TearDown() override { SetDllDirectoryW(nullptr); }
};

TEST_P(LockDllSearchTest, LocksTheOrderWithWhatWindowsOffers) {
  const LockCase& c = GetParam();
  g_defaultDirectoriesCalls.clear();
  g_defaultDirectoriesResult = c.result;
  std::vector<std::string> asked;
  const DllSearch search = LockDllSearch([&](const wchar_t* module, const char* function) -> FARPROC {
    asked.push_back(WideToUtf8(module) + "!" + function);
    return c.offered ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingSetDefaultDllDirectories)) : nullptr;
  });
  EXPECT_EQ(search, c.expected);
  EXPECT_EQ(asked, std::vector<std::string>{"kernel32.dll!SetDefaultDllDirectories"});
  if (c.offered) {
    EXPECT_EQ(g_defaultDirectoriesCalls, std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockDllSearchTest,
    ::testing::Values(LockCase{"SetDefaultDllDirectories", true, TRUE, DllSearch::SystemDirectoryOnly},
                      LockCase{"SetDefaultDllDirectoriesRefuses", true, FALSE, DllSearch::NoCurrentDirectory},
                      LockCase{"WithoutSetDefaultDllDirectories", false, TRUE, DllSearch::NoCurrentDirectory}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's lookup finds what kernel32 exports, and nothing a DLL lacks.
TEST(SystemFunction, FindsTheSystemDllsFunctions) {
  EXPECT_EQ(SystemFunction(L"kernel32.dll", "GetSystemDirectoryW"),
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemDirectoryW"));
  EXPECT_EQ(SystemFunction(L"kernel32.dll", "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(SystemFunction(L"vimo-no-such-library.dll", "Anything"), nullptr);
}

// A system DLL comes from the system directory; a name only the current folder holds is not
// loaded at all.
TEST(LoadSystemLibrary, LoadsFromTheSystemDirectoryOnly) {
  test::TempDir tmp;
  const fs::path folder = tmp.path() / "downloads";
  fs::create_directories(folder);
  fs::copy_file(PlantedDll(), folder / "version.dll");
  fs::copy_file(PlantedDll(), folder / "vimo_cwd_probe.dll");
  InFolder in(folder);

  HMODULE version = LoadSystemLibrary(L"version.dll");
  ASSERT_NE(version, nullptr);
  const fs::path loaded = ModulePath(version);
  EXPECT_EQ(fs::path(loaded).parent_path(), fs::path(SystemDirectory())) << WideToUtf8(loaded.wstring());
  EXPECT_NE(GetProcAddress(version, "GetFileVersionInfoW"), nullptr);

  EXPECT_EQ(LoadSystemLibrary(L"vimo_cwd_probe.dll"), nullptr);
}

// A module's table: every function found, or the first failure kept.
TEST(SystemModule, ResolvesEveryFunctionOrKeepsTheFirstFailure) {
  using GetVersionInfoSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  GetVersionInfoSizeFn size = nullptr, missing = nullptr;
  SystemModule version(L"version.dll");
  version.resolve("GetFileVersionInfoSizeW", size);
  EXPECT_NE(size, nullptr);
  EXPECT_EQ(version.error(), 0u);
  version.resolve("NoSuchFunctionAnywhere", missing);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(version.error(), DWORD(ERROR_PROC_NOT_FOUND));

  SystemModule absent(L"vimo-no-such-library.dll");
  absent.resolve("Anything", missing);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(absent.error(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
}  // namespace vimo
