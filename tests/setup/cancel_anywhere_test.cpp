// Cancel at a random moment of an install or an uninstall: the moment is a number of published
// states and platform calls to let pass, so every point of the operation is met without sleeps.
// The seed is printed; VIMO_CANCEL_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "setup/service_fixture.h"
#include "setup/refusals.h"

namespace vimo::setup::test {
namespace {

constexpr int kRuns = 200;
constexpr unsigned kDefaultSeed = 20261215;

bool InsideWindowsInstaller(const std::string& phase) {
  return phase == "installing" || phase == "uninstalling" || phase == "cleaning" || phase == "checking";
}

// What one run saw; shared with the callbacks by reference count, so a callback that ran late
// could never reach a dead local.
struct Shot {
  std::mutex mu;
  int target = 0;       // events to let pass before cancelling
  int seen = 0;
  bool otherThread = false;
  bool fired = false;
  bool insideInstaller = false;  // a Windows Installer phase was published before the cancel
  std::string phaseAtCancel;
  bool busyAtCancel = false;
  Error result;
};

// Counts one event; cancels when it is the chosen one. Runs on the task that made the event,
// which waits here until the cancel has returned, so the moment is exact.
void Event(Service& service, const std::shared_ptr<Shot>& shot, const std::string* phase) {
  bool otherThread = false;
  {
    std::lock_guard lock(shot->mu);
    if (phase && InsideWindowsInstaller(*phase)) shot->insideInstaller = true;
    if (shot->fired || shot->seen++ != shot->target) return;
    shot->fired = true;
    State now = service.Snapshot();
    shot->phaseAtCancel = now.Phase;
    shot->busyAtCancel = now.Busy;
    otherThread = shot->otherThread;
  }
  Error result;
  if (otherThread) {
    std::thread canceller([&] { result = service.Cancel(); });
    canceller.join();
  } else {
    result = service.Cancel();
  }
  std::lock_guard lock(shot->mu);
  shot->result = std::move(result);
}

unsigned Seed() {
  const std::string text = platform::HostEnvironment().variable("VIMO_CANCEL_SEED");
  return text.empty() ? kDefaultSeed : static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

TEST_F(ServiceTest, CancelAtAnyMomentEndsCancelledOrIsRefusedInsideWindowsInstaller) {
  const unsigned seed = Seed();
  std::printf("cancel-anywhere seed %u (VIMO_CANCEL_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  int cancelled = 0, refused = 0, untouched = 0;

  for (int run = 0; run < kRuns; ++run) {
    const bool uninstall = random() % 2 == 0;
    auto shot = std::make_shared<Shot>();
    // A whole install makes about twenty events (the final state among them), an uninstall fewer: some runs end untouched.
    shot->target = static_cast<int>(random() % 20);
    shot->otherThread = random() % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": " +
                 (uninstall ? "uninstall" : "install") + ", cancel after " + std::to_string(shot->target) +
                 " events" + (shot->otherThread ? " from another thread" : ""));

    fake = std::make_shared<FakePlatform>();
    if (uninstall) fake->setInstalled(Installation{"1.0.0", directory(), "{P}"});
    fake->setRunning({"Vimo Launcher.exe"});
    fake->setSessionProgress({{10, true, "CopyFiles"}, {50, true, "CopyFiles"}, {99, true, "RegisterProduct"}});
    auto c = config();
    c.ConfirmStop = [](const std::vector<std::string>&) { return true; };
    Service& svc = make(c);
    refreshed();

    // Healthy is left out: the final change calls it under the service's lock.
    const char* counted[] = {"Lock", "Detect", "Preflight", "Quiesce", "Install", "Repair", "Uninstall", "Cleanup"};
    for (const char* op : counted) fake->onCall(op, [&svc, shot] { Event(svc, shot, nullptr); });
    onState = [&svc, shot](const State& s) { Event(svc, shot, &s.Phase); };

    ASSERT_FALSE(svc.StartOptions(uninstall ? "uninstall" : "install", false));
    svc.wait();
    onState = nullptr;
    for (const char* op : counted) fake->onCall(op, nullptr);

    const State end = svc.Snapshot();
    EXPECT_FALSE(end.Busy);
    EXPECT_FALSE(last().Busy);
    std::unique_lock lock(shot->mu);
    if (!shot->fired || !shot->busyAtCancel) {
      // Not cancelled, or only once the final state was out: nothing was left to cancel.
      ++untouched;
      EXPECT_FALSE(shot->result) << shot->result.message();
      EXPECT_EQ(end.Phase, "completed") << end.Error;
    } else if (shot->insideInstaller) {
      ++refused;
      EXPECT_TRUE(shot->result.is(refusal::InstallerRunning())) << shot->phaseAtCancel;
      EXPECT_EQ(shot->result.message(), "Windows Installer is running");
      EXPECT_EQ(end.Phase, "completed") << end.Error;
    } else {
      ++cancelled;
      EXPECT_FALSE(shot->result) << shot->result.message() << " in " << shot->phaseAtCancel;
      EXPECT_EQ(end.Phase, "cancelled") << shot->phaseAtCancel << ": " << end.Error;
      EXPECT_EQ(end.Error, "");
      EXPECT_FALSE(fake->called(uninstall ? "Uninstall" : "Install")) << shot->phaseAtCancel;
    }

    lock.unlock();
    // The operation lock is free again.
    auto held = fake->Lock(cache() + "/operation.lock");
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE((*held)->Close());
  }
  std::printf("cancel-anywhere: %d cancelled, %d refused inside Windows Installer, %d ran to the end\n", cancelled,
              refused, untouched);
  // The draw covers both sides of the door to Windows Installer.
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vimo::setup::test
