// Opening the launcher on Windows: it starts in its folder with its path quoted and the null
// device for its standard streams, and Open returns without waiting for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "base/path_text.h"
#include "msi/build_files.h"
#include "msi/open.h"
#include "support/temp_dir.h"

namespace vimo::msi {
namespace {

namespace fs = std::filesystem;

struct Event {
  HANDLE h;
  explicit Event(const std::wstring& name) : h(::CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  ~Event() { ::CloseHandle(h); }
};

TEST(MsiOpenWinTest, StartsTheLauncherInItsFolderAndReturnsAtOnce) {
  vimo::test::TempDir temp;
  const fs::path folder = temp.path() / "Vimo Launcher";
  fs::create_directories(folder);
  fs::copy_file(test::OpenProbe(), folder / "Vimo Launcher.exe");
  const std::wstring name = L"vimo-open-probe-" + std::to_wstring(::GetCurrentProcessId());
  Event go(name + L"-go"), done(name + L"-done");
  ASSERT_TRUE(go.h && done.h);
  const fs::path report = temp.path() / "report.txt";
  ::SetEnvironmentVariableW(L"VIMO_OPEN_PROBE", name.c_str());
  ::SetEnvironmentVariableW(L"VIMO_OPEN_PROBE_REPORT", report.wstring().c_str());

  auto err = Open(PathToUtf8(folder));  // returns while the probe waits for "go"
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(fs::exists(report));

  ::SetEvent(go.h);
  ASSERT_EQ(::WaitForSingleObject(done.h, 60000), WAIT_OBJECT_0) << "the launcher did not report";
  const std::string program = PathToUtf8(folder / "Vimo Launcher.exe");
  EXPECT_EQ(vimo::test::ReadFile(PathToUtf8(report)),
            PathToUtf8(folder) + "\n\"" + program + "\"\ndevice device device\n");
}

TEST(MsiOpenWinTest, FailuresStartNothing) {
  vimo::test::TempDir temp;
  const std::string missing = PathToUtf8(temp.path() / "Vimo Launcher.exe");
  auto err = Open(temp.utf8());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("stat " + missing + ": ", 0), 0u) << err.message();

  vimo::test::WriteFile(missing, "not a program");
  err = Open(temp.utf8());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("start " + missing + ": ", 0), 0u) << err.message();
  EXPECT_GT(err.message().size(), ("start " + missing + ": ").size());
}

}  // namespace
}  // namespace vimo::msi
