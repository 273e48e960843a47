#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "setup/state_json.h"
#include "setup/testing/sample_state.h"
#include "setup/vocabulary.h"
#include "support/json_keys.h"

namespace vimo::setup {
namespace {

using vimo::test::KeysOf;

// null, "", false or 0: what a member holds when nothing has set it.
bool Empty(const nlohmann::ordered_json& value) {
  return value.is_null() || value == "" || value == false || (value.is_number() && value == 0);
}

TEST(StateJson, EmptyStateHasEveryKeyInOrderWithNulls) {
  State s;
  s.Phase = "loading";
  s.Mode = "auto";
  s.Locale = "en";
  auto j = ToJson(s);
  EXPECT_EQ(KeysOf(j), StateKeys());
  // The keys' order is the record's: each key's member lies after the one before.
  EXPECT_TRUE(std::ranges::is_sorted(stateMemberAddresses(s), std::less<>{}));
  EXPECT_EQ(j["phase"], "loading");
  EXPECT_EQ(j["mode"], "auto");
  EXPECT_EQ(j["locale"], "en");
  for (const auto& [key, value] : j.items()) {
    if (key != "phase" && key != "mode" && key != "locale") {
      EXPECT_TRUE(Empty(value)) << key << ": " << value;
    }
  }
  EXPECT_TRUE(j["installed"].is_null());
  EXPECT_TRUE(j["progress"].is_null());
  EXPECT_TRUE(j["received"].is_number_integer());
  EXPECT_TRUE(j["total"].is_number_integer());
  EXPECT_EQ(j["rate"].dump(), "0.0");
}

// The page's fixture is written from the sample: a member it leaves empty would reach the
// page's tests only in its empty form.
TEST(StateJson, TheSampleStateSetsEveryMember) {
  auto blank = ToJson(State{});
  auto full = ToJson(SampleState());
  ASSERT_EQ(KeysOf(full), StateKeys());
  for (const auto& [key, value] : full.items()) {
    EXPECT_FALSE(Empty(value)) << key;
    if (!blank[key].is_null()) {
      EXPECT_EQ(value.type(), blank[key].type()) << key;
    }
    if (value.is_object()) {
      for (const auto& [inner, innerValue] : value.items()) EXPECT_FALSE(Empty(innerValue)) << key << "." << inner;
    }
  }
}

TEST(StateJson, RecordsAreObjectsAndTheProductCodeStaysOut) {
  State s;
  s.Installed = std::make_shared<const Installation>(Installation{"1.0.0", "C:\\Vimo", "{SECRET-CODE}"});
  s.Progress = std::make_shared<const OperationProgress>(OperationProgress{42, true, "Copying files"});
  s.Received = 5000000000;
  s.Total = 6000000000;
  s.Rate = 1536.5;
  auto j = ToJson(s);
  EXPECT_EQ(j["installed"].dump(), R"({"version":"1.0.0","directory":"C:\\Vimo"})");
  EXPECT_EQ(j["progress"].dump(), R"({"percent":42,"known":true,"action":"Copying files"})");
  EXPECT_TRUE(j["received"].is_number_integer());
  EXPECT_EQ(j["received"].get<std::int64_t>(), 5000000000);
  EXPECT_EQ(j["rate"].get<double>(), 1536.5);
  EXPECT_EQ(j.dump().find("SECRET"), std::string::npos);
}

// An error can quote a server's bytes; the strict dump the tools use must not throw.
TEST(StateJson, OutsideBytesThatAreNotUtf8AreReplaced) {
  State s;
  s.Error = "GET \"http://127.0.0.1:9/\xFF\": connection closed";
  s.Log = "\xC3";
  s.Latest = "1.0.\x80";
  s.Installed = std::make_shared<const Installation>(Installation{"1.0.0", "C:\\\xFE", "{P}"});
  s.Progress = std::make_shared<const OperationProgress>(OperationProgress{1, true, "Copying \xFF"});
  std::string text;
  ASSERT_NO_THROW(text = ToJson(s).dump());
  auto j = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(j["error"], "GET \"http://127.0.0.1:9/\xEF\xBF\xBD\": connection closed");
  EXPECT_EQ(j["log"], "\xEF\xBF\xBD");
  EXPECT_EQ(j["latest"], "1.0.\xEF\xBF\xBD");
  EXPECT_EQ(j["installed"]["directory"], "C:\\\xEF\xBF\xBD");
  EXPECT_EQ(j["progress"]["action"], "Copying \xEF\xBF\xBD");
}

TEST(StateJson, CopiesShareRecordsThatNeverChange) {
  State live;
  live.Installed = std::make_shared<const Installation>(Installation{"1.0.0", "/a", "{P}"});
  State copy = live;
  live.Installed = std::make_shared<const Installation>(Installation{"2.0.0", "/b", "{P}"});
  EXPECT_EQ(copy.Installed->Version, "1.0.0");
}

TEST(Vocabulary, ExactMembershipCaseIncluded) {
  struct Case {
    const char* text;
    bool mode, operation, insideInstaller;
  };
  for (const Case& c : {Case{"auto", true, false, false}, Case{"install", true, true, false},
                        Case{"update", true, true, false}, Case{"repair", true, true, false},
                        Case{"uninstall", true, true, false}, Case{"Update", false, false, false},
                        Case{"", false, false, false}, Case{"installing", false, false, true},
                        Case{"uninstalling", false, false, true}, Case{"cleaning", false, false, true},
                        Case{"checking", false, false, true}, Case{"waiting", false, false, false},
                        Case{"downloading", false, false, false}}) {
    EXPECT_EQ(IsMode(c.text), c.mode) << c.text;
    EXPECT_EQ(IsOperation(c.text), c.operation) << c.text;
    EXPECT_EQ(InsideInstaller(c.text), c.insideInstaller) << c.text;
  }
}

}  // namespace
}  // namespace vimo::setup
