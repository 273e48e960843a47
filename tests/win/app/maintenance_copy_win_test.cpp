#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/maintenance_copy.h"
#include "base/path_text.h"
#include "base/utf16_win.h"
#include "app/interleaved_maintenance_layer.h"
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

// The event a recorder sets once it has recorded, for the recorders started after `use`.
class RecorderDone {
 public:
  explicit RecorderDone(const std::string& name)
      : name_(L"Local\\vimo-test-recorder-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Utf8ToWide(name)),
        done_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {
    EXPECT_NE(done_, nullptr);
  }
  ~RecorderDone() { CloseHandle(done_); }
  void use() { SetEnvironmentVariableW(L"VIMO_RECORDER_EVENT", name_.c_str()); }
  // The deadline only keeps a broken start from hanging the run.
  void wait() { EXPECT_EQ(WaitForSingleObject(done_, 60000), WAIT_OBJECT_0); }

 private:
  std::wstring name_;
  HANDLE done_;
};

// Starts the recorder through the real layer and returns the arguments it received.
std::string launchAndRecord(const fs::path& cache, const std::vector<std::string>& args) {
  RecorderDone done("launch");
  done.use();
  auto layer = HostMaintenanceLayer(recorderPath());
  Error err = LaunchRuntime(*layer, WideToUtf8(cache.wstring()), args);
  EXPECT_FALSE(err) << err.message();
  done.wait();
  return readAll(cache / "argv.txt");
}

TEST(MaintenanceCopyWin, StartsTheCopyWithRuntimeFirst) {
  test::TempDir tmp;
  const fs::path cache = tmp.path() / "VimoInstaller";
  EXPECT_EQ(launchAndRecord(cache, {"--mode=update", "--wait-pid=42"}), "--runtime\n--mode=update\n--wait-pid=42\n");

  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(cache / "runtime"))
    if (e.path().filename() != "setup.lock") runs.push_back(e.path());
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

// Two first starts at the same moment: the second one clears the cache while the first has
// made its run directory but not yet copied into it. Each keeps its own directory and starts
// its own copy.
TEST(MaintenanceCopyWin, AStartClearingWhileAnotherSetsUpLeavesItsRunDirectoryAlone) {
  test::TempDir tmp;
  const fs::path cache = tmp.path() / "VimoInstaller";
  const std::string cacheText = WideToUtf8(cache.wstring());
  RecorderDone firstDone("first"), secondDone("second");
  Error second;
  test::InterleavedMaintenanceLayer first(HostMaintenanceLayer(recorderPath()), [&] {
    secondDone.use();
    auto layer = HostMaintenanceLayer(recorderPath());
    second = LaunchRuntime(*layer, cacheText, {"--mode=repair"});
    if (!second) secondDone.wait();  // so its record comes first
    firstDone.use();
  });
  firstDone.use();
  Error err = LaunchRuntime(first, cacheText, {"--mode=update"});
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(second) << second.message();
  if (!err) firstDone.wait();
  const std::string records = readAll(cache / "argv.txt");
  EXPECT_TRUE(records == "--runtime\n--mode=repair\n--runtime\n--mode=update\n") << records;

  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(cache / "runtime"))
    if (PathToUtf8(e.path().filename()).starts_with("run-")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) EXPECT_TRUE(fs::exists(run / "VimoSetup.exe")) << PathToUtf8(run);
}

}  // namespace
}  // namespace vimo::app
