// The stand-in's reading of property strings, Windows Installer's quoting included.
#include <gtest/gtest.h>

#include "msi/property_string_linux.h"

namespace vimo::msi::standin {
namespace {

TEST(PropertyStringTest, Cases) {
  using Map = std::map<std::string, std::string>;
  struct {
    std::string text;
    bool ok;
    Map props;
  } cases[] = {
      {"", true, {}},
      {"REBOOT=ReallySuppress ALLUSERS=\"\" MSIINSTALLPERUSER=1 APPLICATIONFOLDER=\"/home/u/Vimo Launcher\"", true,
       {{"REBOOT", "ReallySuppress"}, {"ALLUSERS", ""}, {"MSIINSTALLPERUSER", "1"}, {"APPLICATIONFOLDER", "/home/u/Vimo Launcher"}}},
      {"  A=1   B=2 ", true, {{"A", "1"}, {"B", "2"}}},
      {"A=\"say \"\"hi\"\"\"", true, {{"A", "say \"hi\""}}},
      // A doubled quote stays inside the value: it cannot end it and start a new property.
      {"APPLICATIONFOLDER=\"/x\"\" ALLUSERS=\"\"1\"", true, {{"APPLICATIONFOLDER", "/x\" ALLUSERS=\"1"}}},
      {"A=\"/x\" ALLUSERS=1\"", false, {}},
      {"A=\"unclosed", false, {}},
      {"A=\"x\"B=1", false, {}},
      {"=1", false, {}},
      {"A", false, {}},
      {"1A=2", false, {}},
      {"A=x\"y", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseProperties(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok)
      EXPECT_EQ(*r, c.props);
    else
      EXPECT_EQ(r.error().message(), "invalid property string");
  }
}

}  // namespace
}  // namespace vimo::msi::standin
