#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/maintenance_copy.h"
#include "base/path_text.h"
#include "base/utf16_win.h"
#include "support/temp_dir.h"

namespace vimo::app {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recorder sits beside the test program.
std::string recorderPath() {
  wchar_t exe[32768];
  DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
  return WideToUtf8((fs::path(std::wstring(exe, n)).parent_path() / VIMO_TEST_RECORDER).wstring());
}

// Starts the recorder through the real layer and returns the arguments it received.
std::string launchAndRecord(const fs::path& cache, const std::vector<std::string>& args) {
  const std::wstring eventName = L"Local\\vimo-test-recorder-" + std::to_wstring(GetCurrentProcessId());
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  EXPECT_NE(done, nullptr);
  SetEnvironmentVariableW(L"VIMO_RECORDER_EVENT", eventName.c_str());
  auto layer = HostMaintenanceLayer(recorderPath());
  Error err = LaunchRuntime(*layer, WideToUtf8(cache.wstring()), args);
  EXPECT_FALSE(err) << err.message();
  // The deadline only keeps a broken start from hanging the run.
  EXPECT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
  return readAll(cache / "argv.txt");
}

TEST(MaintenanceCopyWin, StartsTheCopyWithRuntimeFirst) {
  test::TempDir tmp;
  const fs::path cache = tmp.path() / "VimoInstaller";
  EXPECT_EQ(launchAndRecord(cache, {"--mode=update", "--wait-pid=42"}), "--runtime\n--mode=update\n--wait-pid=42\n");

  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(cache / "runtime")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(PathToUtf8(runs[0].filename()).starts_with("run-"));
  EXPECT_EQ(readAll(runs[0] / "VimoSetup.exe"), readAll(fs::path(Utf8ToWide(recorderPath()))));
}

TEST(MaintenanceCopyWin, BlanksQuotesAndBackslashesSurvive) {
  test::TempDir tmp;
  const fs::path cache = tmp.path() / "VimoInstaller";
  const std::vector<std::string> args = {"with blank", "\"quoted\"", "", "trailing\\", "in\\\"side", "ünï 安装"};
  std::string expected = "--runtime\n";
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(launchAndRecord(cache, args), expected);
}

TEST(MaintenanceCopyWin, FinishedCopiesAreClearedOnTheNextStart) {
  test::TempDir tmp;
  const fs::path cache = tmp.path() / "VimoInstaller";
  fs::create_directories(cache / "runtime" / "run-1");
  std::ofstream(cache / "runtime" / "run-1" / "VimoSetup.exe") << "old";
  std::ofstream(cache / "runtime" / "run-2") << "a file named like a run directory";
  launchAndRecord(cache, {});
  EXPECT_FALSE(fs::exists(cache / "runtime" / "run-1"));
  EXPECT_TRUE(fs::is_regular_file(cache / "runtime" / "run-2"));
}

}  // namespace
}  // namespace vimo::app
