// DLL planting: VimoSetup.exe and vimoctl.exe started from the user's Downloads folder, beside
// DLLs a page could have dropped there under the names of every DLL the program imports and of
// the system DLLs commonly hijacked. Each planted DLL leaves a marker when loaded
// (support/planted_dll.c); no run may leave one, and each run must still do its job.
//
// Wine prefers its own builtin DLLs, so the planted names get Windows's order (native first) for
// the program through Wine's per-program DLL overrides in the registry (WINEDLLOVERRIDES would
// not reach a child process). Wine has no KnownDLLs, and its builtin system DLLs import DLLs by
// name from the program's folder that Windows takes from the system directory: those names get
// Wine's builtin copies here (PlantedDownloads::wineOrder). That the executables import nothing
// but KnownDLLs is scripts/check-imports.py's part.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf16_win.h"
#include "support/blob.h"
#include "support/test_env.h"
#include "vimosetup_process_win.h"

namespace vimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// System DLLs that installers have been attacked through: loaded by name by Windows's own DLLs
// (the shell, COM, networking, crypto, themes) or by programs at first use.
const std::vector<std::string> kCommonlyHijacked = {
    "bcrypt",  "comctl32", "cryptbase", "cryptsp", "dbghelp",  "dhcpcsvc", "dnsapi",  "dwmapi",
    "iphlpapi", "mpr",     "msi",       "ncrypt",  "netapi32", "ntmarta",  "profapi", "propsys",
    "rsaenh",  "secur32",  "shcore",    "sspicli", "textshaping", "urlmon", "userenv", "uxtheme",
    "version", "webio",    "windowscodecs", "winhttp", "wininet", "winmm",  "wtsapi32"};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The DLLs the executable's import directory names (lower case, without ".dll"), read from the
// file's PE headers.
std::vector<std::string> ImportedDlls(const fs::path& exe) {
  const std::string file = ReadBytes(exe);
  auto at = [&](std::size_t offset, auto& value) {
    if (offset + sizeof value > file.size()) return false;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return true;
  };
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS64 nt{};
  if (!at(0, dos) || !at(std::size_t(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE) return {};
  const std::size_t sections = std::size_t(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER s{};
      if (!at(sections + i * sizeof s, s)) break;
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return file.size();
  };
  std::vector<std::string> names;
  const DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (std::size_t d = fileOffset(directory);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor{};
    if (!at(d, descriptor) || descriptor.Name == 0) break;
    const std::size_t name = fileOffset(descriptor.Name);
    if (name >= file.size()) break;
    std::string dll = Lower(file.c_str() + name);
    if (dll.ends_with(".dll")) dll.resize(dll.size() - 4);
    names.push_back(dll);
  }
  return names;
}

// The KnownDLLs of the table of load-time imports (its "known-dlls" line), which the build puts
// beside the helpers.
std::set<std::string> KnownDlls() {
  std::istringstream table(ReadBytes(TestProgramFolder().parent_path() / L"win-test-helpers" /
                                     L"load_time_imports.txt"));
  std::set<std::string> known;
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string first, name;
    if (!(words >> first) || first != "known-dlls") continue;
    while (words >> name) known.insert(Lower(name));
  }
  return known;
}

// KnownDLLs of Windows 8.1 and later that the table leaves out, since Windows 7 lacks them or
// does not list them. Wine's own builtin KnownDLLs import them by name (its shell32 forwards to
// shcore), which Windows resolves from its KnownDLLs; so they too are Wine's builtin ones here.
const std::set<std::string> kKnownOnLaterWindows = {"combase", "coml2", "gdiplus", "shcore"};

// The system DLLs the programs load at first use, from the system directory.
const std::vector<std::string> kLoadedAtFirstUse = {"bcrypt.dll", "comctl32.dll", "msi.dll",
                                                    "shcore.dll", "version.dll",  "winhttp.dll"};

fs::path Helper(const wchar_t* name) { return TestProgramFolder().parent_path() / L"win-test-helpers" / name; }

// Wine's per-program DLL load order: NAME=ORDER values under its AppDefaults key, removed again
// with the object.
class WineLoadOrder {
 public:
  WineLoadOrder(const fs::path& program, const std::map<std::string, std::wstring>& orders)
      : key_(L"Software\\Wine\\AppDefaults\\" + program.filename().wstring()) {
    HKEY overrides = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &overrides, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, order] : orders)
      RegSetValueExW(overrides, Utf8ToWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                     DWORD((order.size() + 1) * sizeof(wchar_t)));
    if (overrides) RegCloseKey(overrides);
  }
  ~WineLoadOrder() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  WineLoadOrder(const WineLoadOrder&) = delete;
  WineLoadOrder& operator=(const WineLoadOrder&) = delete;

 private:
  std::wstring key_;
};

// The user's Downloads folder with a copy of PROGRAM and the planted DLLs beside it, for the
// length of a test; the markers go to a folder of the test's own.
class PlantedDownloads {
 public:
  PlantedDownloads(const fs::path& program, const fs::path& markers)
      : folder_(fs::path(Utf8ToWide(RequiredEnv("USERPROFILE"))) / L"Downloads"),
        program_(folder_ / program.filename()),
        markers_(markers),
        markersVariable_(L"VIMO_PLANTED_MARKERS", PathToUtf8(markers)) {
    fs::create_directories(folder_);
    fs::create_directories(markers_);
    std::set<std::string> names(kCommonlyHijacked.begin(), kCommonlyHijacked.end());
    for (const auto& dll : ImportedDlls(program)) names.insert(dll);
    for (const auto& name : names) {
      fs::copy_file(Helper(L"planted.dll"), folder_ / Utf8ToWide(name + ".dll"), fs::copy_options::overwrite_existing);
      planted_.push_back(name);
    }
    if (UnderWine()) order_.emplace(program_, wineOrder());
    fs::copy_file(program, program_, fs::copy_options::overwrite_existing);
  }
  ~PlantedDownloads() {
    std::error_code ignored;
    fs::remove(program_, ignored);
    for (const auto& name : planted_) fs::remove(folder_ / Utf8ToWide(name + ".dll"), ignored);
  }

  const fs::path& folder() const { return folder_; }
  const fs::path& program() const { return program_; }
  const std::vector<std::string>& planted() const { return planted_; }
  // The planted names Wine's own system DLLs import, which Windows would never take from here.
  const std::vector<std::string>& wineImports() const { return wineImports_; }

  // The planted DLLs some process loaded.
  std::vector<std::string> loaded() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(markers_)) found.push_back(PathToUtf8(e.path().filename()));
    return found;
  }

 private:
  // Native first for every planted name, as Windows searches the program's folder first, but
  // the system's copy for the KnownDLLs, and for what Wine's builtin system DLLs import by name:
  // a stand-in program (wine_dependency_probe.cpp) that imports the KnownDLLs and loads the
  // first-use DLLs shows those.
  std::map<std::string, std::wstring> wineOrder() {
    const std::set<std::string> known = KnownDlls();
    EXPECT_FALSE(known.empty()) << "no known-dlls line in load_time_imports.txt";
    std::map<std::string, std::wstring> orders;
    for (const auto& name : planted_)
      orders[name] = known.contains(name) || kKnownOnLaterWindows.contains(name) ? L"builtin" : L"native,builtin";
    const fs::path probe = folder_ / L"wine_dependency_probe.exe";
    fs::copy_file(Helper(L"wine_dependency_probe.exe"), probe, fs::copy_options::overwrite_existing);
    {
      // One process for each, so no DLL is there already when another one imports it.
      WineLoadOrder order(probe, orders);
      for (const auto& dll : kLoadedAtFirstUse) {
        VimoSetupProcess run({dll}, PathToUtf8(folder_), PathToUtf8(markers_.parent_path() / ("probe " + dll + ".log")),
                             probe);
        EXPECT_EQ(run.exitCode(), 0) << dll;
      }
    }
    fs::remove(probe);
    for (const auto& e : fs::directory_iterator(markers_)) {
      std::string name = PathToUtf8(e.path().filename());
      name.resize(name.size() - std::strlen(".dll.loaded"));
      wineImports_.push_back(Lower(name));
      orders[Lower(name)] = L"builtin";
      fs::remove(e.path());
    }
    return orders;
  }

  fs::path folder_, program_, markers_;
  ScopedVariable markersVariable_;
  std::vector<std::string> planted_, wineImports_;
  std::optional<WineLoadOrder> order_;
};

class VimoSetupPlantingWinTest : public VimoSetupFixture {
 protected:
  fs::path markers() const { return PathFromUtf8(work_.file("markers")); }
};

// The first process as the launcher starts it, and its maintenance copy, which gets a page
// address that breaks the address rule and so ends by itself without a window.
TEST_F(VimoSetupPlantingWinTest, TheLaunchersStartLoadsNoPlantedDll) {
  PlantedDownloads downloads(VimoSetupProgram(), markers());
  const std::vector<std::string> planted = downloads.planted();
  EXPECT_TRUE(std::find(planted.begin(), planted.end(), "version") != planted.end());
  std::string list, wine;
  for (const auto& name : planted) list += " " + name;
  for (const auto& name : downloads.wineImports()) wine += " " + name;
  std::printf("planted:%s\nimported by Wine's own system DLLs, so taken from them:%s\n", list.c_str(), wine.c_str());
  {
    VimoSetupProcess first({"--mode=update", "--wait-pid=" + std::to_string(GetCurrentProcessId()),
                            "--ui-url=http://setup.invalid/"},
                           PathToUtf8(downloads.folder()), work_.file("first.log"), downloads.program());
    EXPECT_EQ(first.exitCode(), 0) << ReadFile(work_.file("first.log"));
  }
  const fs::path runtime = PathFromUtf8(localAppData()) / L"VimoInstaller" / L"runtime";
  for (auto& copy : ProcessesUnder(runtime)) EXPECT_EQ(copy->exitCode(), 0);

  std::vector<fs::path> copies;
  if (fs::exists(runtime))
    for (const auto& e : fs::directory_iterator(runtime))
      if (fs::exists(e.path() / L"VimoSetup.exe")) copies.push_back(e.path() / L"VimoSetup.exe");
  ASSERT_EQ(copies.size(), 1u) << "no maintenance copy under " << PathToUtf8(runtime);
  EXPECT_EQ(ReadBytes(copies[0]), ReadBytes(VimoSetupProgram()));
  EXPECT_EQ(downloads.loaded(), std::vector<std::string>{});
}

// The window itself started from the Downloads folder: the WebView2 loader reading the runtime's
// version, the page and a resource through the program's handler and WinHTTP, a call to the App
// bindings; it quits when the fake runtime's script ends.
TEST_F(VimoSetupPlantingWinTest, TheWindowFromTheDownloadsFolderLoadsNoPlantedDll) {
  PlantedDownloads downloads(VimoSetupProgram(), markers());
  const std::string log = work_.file("browser.json");
  ScopedVariable script{L"FAKE_WEBVIEW2_SCRIPT", StateAndPageScript()};
  ScopedVariable logFile{L"FAKE_WEBVIEW2_LOG", log};
  {
    VimoSetupProcess window(runtimeArguments(), PathToUtf8(downloads.folder()), work_.file("window.log"),
                            downloads.program());
    EXPECT_EQ(window.exitCode(), 0) << ReadFile(work_.file("window.log"));
  }
  const json entries = json::parse(ReadFile(log), nullptr, false);
  std::vector<int> statuses;
  if (entries.is_array())
    for (const auto& e : entries)
      if (e.contains("resource")) statuses.push_back(e.value("status", 0));
  EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << ReadFile(log);
  EXPECT_EQ(downloads.loaded(), std::vector<std::string>{});
}

// vimoctl.exe from the Downloads folder: a download through WinHTTP, checked with SHA-256
// (BCrypt).
TEST_F(VimoSetupPlantingWinTest, VimoctlFromTheDownloadsFolderLoadsNoPlantedDll) {
  const fs::path vimoctl = TestProgramFolder().parent_path() / L"tools" / L"vimoctl" / L"vimoctl.exe";
  ASSERT_TRUE(fs::exists(vimoctl)) << PathToUtf8(vimoctl);
  PlantedDownloads downloads(vimoctl, markers());
  const std::string target = work_.file("blob.bin");
  const std::string blob = BlobBytes(0, kBlobSize);
  {
    VimoSetupProcess run({"download", "--size", std::to_string(kBlobSize), "--sha256", Sha256Hex(blob),
                          RequiredEnv("VIMO_TEST_API_URL") + "/installer/blob.bin", target},
                         PathToUtf8(downloads.folder()), work_.file("vimoctl.log"), downloads.program());
    EXPECT_EQ(run.exitCode(), 0) << ReadFile(work_.file("vimoctl.log"));
  }
  EXPECT_TRUE(ReadFile(target) == blob) << "the download differs from the server's file";
  EXPECT_EQ(downloads.loaded(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vimo::test
