// Progress arithmetic and the record handler's publication, message by message, through the
// real handler inside a session.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "msi/fake_layer.h"
#include "msi/progress_counter.h"
#include "msi/session.h"

namespace vimo::msi {
namespace {

using test::FakeLayer;
using namespace std::chrono_literals;

// One message of a session: progress (fields 1 to 4), action start, or action data.
struct Msg {
  enum Kind { Progress, ActionStart, ActionData } kind;
  int f1 = 0, f2 = 0, f3 = 0, f4 = 0;
  std::string action = "";
  std::chrono::milliseconds after = 1s;  // since the message before
};
Msg P(int kind, int ticks, int f3 = 0, int f4 = 0) { return {Msg::Progress, kind, ticks, f3, f4}; }
Msg Start(std::string action) { return {Msg::ActionStart, 0, 0, 0, 0, std::move(action)}; }
Msg Data() { return {Msg::ActionData}; }
Msg At(Msg m, std::chrono::milliseconds after) {
  m.after = after;
  return m;
}

// Runs a session whose Windows Installer call sends `messages`; returns every value sent.
std::vector<OperationProgress> Drive(const std::vector<Msg>& messages) {
  FakeLayer layer;
  SteadyTime now = SteadyTime{} + 1h;
  std::vector<OperationProgress> sent;
  auto result = runMSI(layer, "/tmp/x.log", [&](const OperationProgress& p) { sent.push_back(p); },
                       [&] {
                         for (const auto& m : messages) {
                           now += m.after;
                           switch (m.kind) {
                             case Msg::Progress:
                               EXPECT_EQ(1, layer.deliver(kMessageProgress, {std::monostate{}, m.f1, m.f2, m.f3, m.f4}));
                               break;
                             case Msg::ActionStart:
                               EXPECT_EQ(1, layer.deliver(kMessageActionStart, {std::monostate{}, m.action, "", ""}));
                               break;
                             case Msg::ActionData:
                               EXPECT_EQ(1, layer.deliver(kMessageActionData, {std::monostate{}, "file"}));
                               break;
                           }
                         }
                         return 0u;
                       },
                       [&] { return now; });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(layer.open, 0);
  return sent;
}

OperationProgress Last(const std::vector<OperationProgress>& sent) { return sent.empty() ? OperationProgress{} : sent.back(); }

struct Case {
  const char* name;
  std::vector<Msg> messages;
  std::int64_t percent;
  bool known;
};

TEST(ProgressCounterTest, MessageSequences) {
  const Case cases[] = {
      {"reports before the first reset count for nothing", {P(2, 500), P(3, 100), P(1, 10, 1), P(0, 1000)}, 0, true},
      {"only reports, no reset", {P(2, 500)}, 0, false},
      {"reset with total 0", {P(0, 0), P(2, 10), P(3, 0)}, 0, false},
      {"script creation is not known", {P(0, 100, 0, 1), P(2, 50)}, 0, false},
      {"script then execution", {P(0, 100, 0, 1), P(2, 50), P(0, 1000), P(2, 400)}, 40, true},
      {"reverse bar", {P(0, 200, 1), P(2, 50)}, 25, true},
      {"action data moves by the action ticks", {P(0, 1000), P(1, 10, 1), Data(), Data(), Data()}, 3, true},
      {"action info without field 3 moves nothing", {P(0, 1000), P(1, 10, 0), Data(), Data(), Data()}, 0, true},
      {"a new action start clears the action ticks", {P(0, 1000), P(1, 10, 1), Start("InstallFiles"), Data()}, 0, true},
      {"action data before any reset", {P(1, 10, 1), Data(), P(0, 1000), Data()}, 0, true},
      {"overshoot stays at the total, shown as 99", {P(0, 1000), P(2, 600), P(2, 600)}, 99, true},
      {"a full bar is 99, not 100", {P(0, 1000), P(2, 1000)}, 99, true},
      {"reverse below 0 stays at 0", {P(0, 100, 1), P(2, 150)}, 99, true},
      {"add to total lowers the percentage", {P(0, 1000), P(2, 500), P(3, 1000)}, 25, true},
      {"add to total in reverse keeps the forward position", {P(0, 1000, 1), P(2, 500), P(3, 1000)}, 25, true},
      {"a null tick count is ignored", {P(0, 1000), P(2, 100), P(2, kNullInteger), P(0, kNullInteger)}, 10, true},
      {"an unknown kind is ignored", {P(0, 1000), P(2, 100), P(7, 500)}, 10, true},
      {"a later reset starts over", {P(0, 1000), P(2, 900), P(0, 400), P(2, 100)}, 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationProgress last = Last(Drive(c.messages));
    EXPECT_EQ(last.Percent, c.percent);
    EXPECT_EQ(last.Known, c.known);
  }
}

TEST(ProgressCounterTest, PositionStaysWithinTheBar) {
  struct {
    const char* name;
    bool reverse;
    std::int64_t ticks;
    std::int64_t position;
  } cases[] = {{"forward overshoot", false, 1500, 1000}, {"forward backwards", false, -5, 0},
               {"reverse overshoot", true, 1500, 0},     {"reverse", true, 150, 850}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progressCounter counter;
    counter.message(0, 1000, c.reverse ? 1 : 0, 0);
    counter.advance(c.ticks);
    EXPECT_EQ(counter.position, c.position);
  }
}

TEST(ProgressCounterTest, ActionTextIsSentWithEachStart) {
  auto sent = Drive({Start("CostFinalize"), P(0, 1000), Start("InstallFiles"), P(2, 100)});
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], (OperationProgress{0, false, "CostFinalize"}));
  EXPECT_EQ(sent[1], (OperationProgress{0, true, "CostFinalize"}));
  EXPECT_EQ(sent[2], (OperationProgress{0, true, "InstallFiles"}));
  EXPECT_EQ(sent.back(), (OperationProgress{10, true, "InstallFiles"}));
}

TEST(ProgressCounterTest, PercentChangesAloneAreThrottled) {
  // The first change comes 1 s after the last sending; the second 50 ms later is dropped;
  // an action start right after always goes, carrying the current percentage.
  auto sent = Drive({Start("InstallFiles"), P(0, 1000), P(2, 100), At(P(2, 100), 50ms), At(Start("RegisterProduct"), 10ms),
                     At(P(2, 100), 50ms), At(P(2, 100), 50ms)});
  std::vector<OperationProgress> want = {{0, false, "InstallFiles"},
                                {0, true, "InstallFiles"},
                                {10, true, "InstallFiles"},
                                {20, true, "RegisterProduct"},
                                {40, true, "RegisterProduct"}};
  EXPECT_EQ(sent, want);
}

TEST(ProgressCounterTest, KnownChangesAreNeverThrottled) {
  auto sent = Drive({P(0, 1000), At(P(0, 1000, 0, 1), 1ms), At(P(0, 1000), 1ms)});
  std::vector<OperationProgress> want = {{0, true, ""}, {0, false, ""}, {0, true, ""}};
  EXPECT_EQ(sent, want);
}

TEST(ProgressCounterTest, HandlerAnswersOnlyWhileASessionRuns) {
  FakeLayer layer;
  Handle r = layer.record({std::monostate{}, 0, 100, 0, 0});
  EXPECT_EQ(msiRecordHandler(nullptr, kMessageProgress, r), 0);
  layer.CloseHandle(r);
  auto result = runMSI(layer, "/tmp/x.log", nullptr, [&] {
    EXPECT_EQ(layer.deliver(kMessageProgress, {std::monostate{}, 0, 100, 0, 0}), 1);  // no emit: still handled
    EXPECT_EQ(layer.deliver(kMessageInfo, {std::string("info")}), 0);                 // a type it does not take
    return 0u;
  });
  EXPECT_TRUE(result.has_value());
}

}  // namespace
}  // namespace vimo::msi
