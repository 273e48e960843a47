// Every layer call, on success and on each kind of failure, gives back the handles it took.
#include <windows.h>

#include <gtest/gtest.h>

#include "maintenance/signal.h"
#include "platform/lock.h"
#include "platform/parent_wait.h"
#include "platform/preflight.h"
#include "platform/processes.h"
#include "platform/shortcuts.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

void UseEveryLayer(const test::TempDir& dir) {
  FileSystem& files = HostFileSystem();
  const std::string nul("a\0b", 3);
  const std::string missing = dir.file("missing\\x");
  for (const std::string& path : {dir.file("operation.lock"), missing, nul}) {
    if (auto held = Lock(path)) (*held)->Close();
    (void)files.isDirectory(path);
    (void)files.attributes(path);
    (void)files.openDirectory(path);
    (void)files.volume(path);
    (void)files.freeBytes(path);
    if (auto made = files.createNew(path + ".new")) (*made)->Close();
    (void)files.removeFile(path + ".new");
  }
  if (auto opened = files.openDirectory(dir.utf8())) {
    (void)(*opened)->names();
    (void)(*opened)->attributes("operation.lock");
    (void)(*opened)->attributes("missing");
    (void)(*opened)->open("operation.lock");
    (void)(*opened)->clearReadOnly("operation.lock");
    (void)(*opened)->remove("missing", false);
  }
  (void)Preflight(dir.file("cache"), dir.file("install"), 1);
  (void)HostProcessLayer().list();
  for (auto access : {ProcessLayer::Access::Wait, ProcessLayer::Access::Stop}) {
    (void)HostProcessLayer().open(0x7FFFFFFCu, access);
    if (auto self = HostProcessLayer().open(GetCurrentProcessId(), access)) {
      (void)(*self)->image();
      (void)(*self)->created();
      (void)(*self)->waitOrDone(Context::Background(), std::chrono::milliseconds(0));
    }
  }
  (void)WaitParent(Context::Background(), 0x7FFFFFFCu);
  if (auto held = maintenance::Signal(dir.file("VimoLauncher"))) (*held)->Close();
  (void)maintenance::IsSignalled(dir.file("VimoLauncher"));
  if (auto reader = HostShortcutShell().open()) (void)(*reader)->target(dir.file("none.lnk"));
}

TEST(WinLayers, NoHandleOutlivesItsCall) {
  test::TempDir dir;
  // The first round loads libraries and starts COM, which keep handles for the process.
  UseEveryLayer(dir);
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int round = 0; round < 3; ++round) UseEveryLayer(dir);
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vimo::platform
