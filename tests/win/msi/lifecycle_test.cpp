// The sample launcher's real packages through msi.dll: install per user into a chosen folder,
// detection, upgrade, repair, the refused downgrade, uninstall, progress, and opening the
// installed launcher.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <vector>

#include "base/path_text.h"
#include "msi/build_files.h"
#include "msi/detect.h"
#include "msi/healthy.h"
#include "msi/install.h"
#include "msi/layer_win.h"
#include "msi/open.h"
#include "setup/versions.h"
#include "support/temp_dir.h"

namespace vimo::msi {
namespace {

namespace fs = std::filesystem;
using test::SamplePackage;

const std::string kDefault = "C:\\default\\Vimo Launcher";

// Handles of Windows Installer still open on this thread (MsiCloseAllHandles closes them
// and says how many there were).
UINT OpenInstallerHandles() {
  auto closeAll = reinterpret_cast<UINT(WINAPI*)()>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"msi.dll"), "MsiCloseAllHandles")));
  return closeAll ? closeAll() : 0;
}

// A user's machine: the chosen application folder, logs beside it.
struct Machine {
  vimo::test::TempDir temp;
  std::string directory = PathToUtf8(temp.path() / "Programs" / "Vimo Launcher");
  WindowsLayer layer;

  // A failed test leaves nothing installed for the next one.
  ~Machine() {
    auto r = Detect(layer, kDefault, setup::CompareVersions);
    for (; r && *r; r = Detect(layer, kDefault, setup::CompareVersions))
      if (!Uninstall(layer, (*r)->ProductCode, (*r)->Directory, log("leftover"), nullptr)) break;
  }

  std::string log(const std::string& name) const { return PathToUtf8(temp.path() / PathFromUtf8(name + ".log")); }

  std::optional<Installation> detected() {
    auto r = Detect(layer, kDefault, setup::CompareVersions);
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ(OpenInstallerHandles(), 0u) << "detection left handles open";
    return r ? *r : std::nullopt;
  }

  Result<bool> install(const std::string& variant, bool repair = false, OperationProgressFunc progress = nullptr,
                       SteadyClock now = SteadyNow) {
    return installMSI(layer, SamplePackage(variant), directory, log(variant), repair, std::move(progress),
                      std::move(now));
  }

  Result<bool> uninstall(const Installation& i, OperationProgressFunc progress = nullptr, SteadyClock now = SteadyNow) {
    return Uninstall(layer, i.ProductCode, i.Directory, log("uninstall"), std::move(progress), std::move(now));
  }
};

bool SamePath(const fs::path& a, const fs::path& b) {
  return ::CompareStringOrdinal(a.wstring().c_str(), -1, b.wstring().c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The process running `program`, found through a snapshot; null when none runs it.
HANDLE FindProcess(const fs::path& program) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry)) {
    HANDLE p = ::OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!p) continue;
    wchar_t image[32768];
    DWORD n = 32768;
    if (::QueryFullProcessImageNameW(p, 0, image, &n) && SamePath(fs::path(std::wstring(image, n)), program))
      found = p;
    else
      ::CloseHandle(p);
  }
  ::CloseHandle(snapshot);
  return found;
}

// Asks every top-level window of process `pid` to close.
void CloseWindowsOf(DWORD pid) {
  struct Target {
    DWORD pid;
    int posted = 0;
  } target{pid};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* t = reinterpret_cast<Target*>(p);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == t->pid && ::PostMessageW(w, WM_CLOSE, 0, 0)) ++t->posted;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&target));
  EXPECT_GT(target.posted, 0) << "the launcher has no window";
}

TEST(MsiWindowsLifecycleTest, TheHandleCheckSeesAHandleLeftOpen) {
  WindowsLayer layer;
  Handle database = 0;
  ASSERT_EQ(layer.OpenDatabase(SamplePackage("1.0.0"), database), kSuccess);
  EXPECT_EQ(OpenInstallerHandles(), 1u);
  EXPECT_EQ(OpenInstallerHandles(), 0u);
}

TEST(MsiWindowsLifecycleTest, InstallUpgradeRepairDowngradeUninstall) {
  Machine m;
  ASSERT_EQ(m.detected(), std::nullopt);

  auto r = m.install("1.0.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  auto first = m.detected();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Version, "1.0.0");
  EXPECT_TRUE(SamePath(first->Directory, m.directory)) << first->Directory;
  EXPECT_EQ(first->ProductCode.size(), 38u);
  EXPECT_EQ(first->ProductCode.front(), '{');
  EXPECT_EQ(first->ProductCode.back(), '}');
  EXPECT_TRUE(Healthy(first->Directory));
  EXPECT_NE(vimo::test::ReadFile(m.log("1.0.0")), "");

  ASSERT_TRUE(r = m.install("1.1.0")) << r.error().message();
  auto second = m.detected();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Version, "1.1.0");
  EXPECT_NE(second->ProductCode, first->ProductCode);
  EXPECT_TRUE(SamePath(second->Directory, m.directory)) << second->Directory;
  EXPECT_TRUE(Healthy(second->Directory));

  const fs::path bridge = PathFromUtf8(m.directory) / "resources" / "bridges" / "nimbra.exe";
  fs::remove(bridge);
  EXPECT_FALSE(Healthy(m.directory));
  ASSERT_TRUE(r = m.install("1.1.0", true)) << r.error().message();
  EXPECT_TRUE(fs::is_regular_file(bridge));
  EXPECT_TRUE(Healthy(m.directory));
  EXPECT_EQ(m.detected(), second);

  r = m.install("1.0.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Windows Installer error 1603", 0), 0u) << r.error().message();
  EXPECT_EQ(m.detected(), second);
  EXPECT_TRUE(Healthy(m.directory));

  ASSERT_TRUE(r = m.uninstall(*second)) << r.error().message();
  EXPECT_EQ(m.detected(), std::nullopt);
  EXPECT_FALSE(fs::exists(PathFromUtf8(m.directory) / "Vimo Launcher.exe"));
}

TEST(MsiWindowsLifecycleTest, ProgressStaysBelow100) {
  Machine m;
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "uninstall" : "install");
    std::vector<OperationProgress> seen;
    SteadyTime now{};
    auto record = [&](const OperationProgress& v) { seen.push_back(v); };
    auto tick = [&] { return now += std::chrono::seconds(1); };  // no value is held back
    std::optional<Installation> installed;
    if (uninstall) {
      ASSERT_TRUE(installed = m.detected());
    }
    auto r = uninstall ? m.uninstall(*installed, record, tick) : m.install("1.0.0", false, record, tick);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_FALSE(seen.empty());
    std::int64_t last = 0;
    bool known = false;
    for (const auto& v : seen) {
      EXPECT_LE(v.Percent, 99) << v.Action;
      if (!v.Known) continue;
      EXPECT_GE(v.Percent, last) << v.Action;
      last = v.Percent;
      known = true;
    }
    EXPECT_TRUE(known);
    // Wine's ticks overrun the total its reset announced; the full bar still reads 99.
    EXPECT_EQ(last, 99);
  }
  EXPECT_EQ(m.detected(), std::nullopt);
}

TEST(MsiWindowsLifecycleTest, OpensTheInstalledLauncher) {
  Machine m;
  auto r = m.install("1.0.0");
  ASSERT_TRUE(r) << r.error().message();
  auto installed = m.detected();
  ASSERT_TRUE(installed);

  ASSERT_FALSE(Open(installed->Directory));
  HANDLE launcher = FindProcess(PathFromUtf8(installed->Directory) / "Vimo Launcher.exe");
  ASSERT_NE(launcher, nullptr) << "the launcher is not running";
  ASSERT_EQ(::WaitForInputIdle(launcher, 60000), 0u);
  CloseWindowsOf(::GetProcessId(launcher));
  EXPECT_EQ(::WaitForSingleObject(launcher, 60000), WAIT_OBJECT_0) << "the launcher did not close";
  DWORD code = 1;
  ::GetExitCodeProcess(launcher, &code);
  EXPECT_EQ(code, 0u);
  ::CloseHandle(launcher);

  ASSERT_TRUE(r = m.uninstall(*installed)) << r.error().message();
}

TEST(MsiWindowsLifecycleTest, UnsafeInputNeverReachesWindowsInstaller) {
  Machine m;
  struct {
    const char* name;
    std::string code, directory;
    std::string message;
  } cases[] = {
      {"quote", "", m.directory + "\" ALLUSERS=\"1", "invalid installation directory"},
      {"carriage return", "", m.directory + "\rx", "invalid installation directory"},
      {"line feed", "", m.directory + "\nx", "invalid installation directory"},
      {"NUL", "", m.directory + std::string(1, '\0') + "x", "invalid installation directory"},
      {"relative", "", "Programs\\Vimo Launcher", "invalid installation directory"},
      {"short code", "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A}", m.directory, "invalid product code"},
      {"code without braces", "6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6AB", m.directory, "invalid product code"},
      {"code with a quote", "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A\"}x", m.directory, "invalid product code"},
      {"uninstall into a bad folder", "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6}", m.directory + "\"",
       "invalid installation directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = m.log(c.name);
    auto r = c.code.empty()
                 ? installMSI(m.layer, SamplePackage("1.0.0"), c.directory, log, false, nullptr)
                 : Uninstall(m.layer, c.code, c.directory, log, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(fs::exists(log)) << "Windows Installer was entered";
  }
  EXPECT_EQ(m.detected(), std::nullopt);

  // The layer itself refuses text it cannot pass whole.
  const std::string withNul("a\0b", 3);
  std::string out;
  Handle h = 0;
  EXPECT_EQ(m.layer.InstallProduct(SamplePackage("1.0.0"), "APPLICATIONFOLDER=" + withNul), kInvalidParameter);
  EXPECT_EQ(m.layer.InstallProduct(SamplePackage("1.0.0") + withNul, ""), kInvalidParameter);
  EXPECT_EQ(m.layer.ConfigureProduct(std::string(kUpgradeCode) + withNul, 0, 2, ""), kInvalidParameter);
  EXPECT_EQ(m.layer.EnumRelatedProducts(withNul, 0, out), kInvalidParameter);
  EXPECT_EQ(m.layer.GetProductInfo(withNul, "VersionString", out), kInvalidParameter);
  EXPECT_EQ(m.layer.OpenDatabase(withNul, h), kInvalidParameter);
  EXPECT_EQ(m.layer.GetComponentPath(withNul, withNul, out), kStateInvalidArg);
  EXPECT_EQ(m.detected(), std::nullopt);
}

TEST(MsiWindowsLifecycleTest, BrokenPackageInstallsUnhealthy) {
  Machine m;
  auto r = m.install("1.1.0-broken");
  ASSERT_TRUE(r) << r.error().message();
  auto installed = m.detected();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->Version, "1.1.0");
  EXPECT_FALSE(Healthy(installed->Directory));
  ASSERT_TRUE(r = m.uninstall(*installed)) << r.error().message();
}

}  // namespace
}  // namespace vimo::msi
