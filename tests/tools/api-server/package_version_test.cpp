// Versions taken from package file names.
#include "tools/api-server/package_version.h"

#include <gtest/gtest.h>

namespace vimo::api_server {
namespace {

// The version is what lies between the last dash and ".msi", and must be exactly three numbers. In
// "App-1.2.3-rc1.msi" that part is "rc1", so the name is refused. 18446744073709551615 is the
// largest 64-bit value, and one more is refused.
TEST(VersionFromFileName, ReadsTheLastDashedPart) {
  struct Case {
    const char* name;
    const char* version;  // nullptr: not a package
  } cases[] = {
      {"VimoLauncher-1.3.0.msi", "1.3.0"},
      {"Vimo-Launcher-beta-10.20.30.msi", "10.20.30"},
      {"-1.2.3.msi", "1.2.3"},
      {"App-01.002.0003.msi", "1.2.3"},
      {"App-18446744073709551615.0.0.msi", "18446744073709551615.0.0"},
      {"App-1.2.3.MSI", nullptr},
      {"App-1.2.msi", nullptr},
      {"App-1.2.3.4.msi", nullptr},
      {"App-1..3.msi", nullptr},
      {"App-1.2.3-rc1.msi", nullptr},
      {"App-1.2.x.msi", nullptr},
      {"App-+1.2.3.msi", nullptr},
      {"App-1.2.-3.msi", nullptr},
      {"App1.2.3.msi", nullptr},
      {"App-1.2.3.msi.part", nullptr},
      {"App-18446744073709551616.0.0.msi", nullptr},
      {".msi", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto version = VersionFromFileName(c.name);
    if (c.version) {
      ASSERT_TRUE(version) << c.name;
      // The text is rebuilt from the numbers, so "01.002.0003" comes back as "1.2.3".
      EXPECT_EQ(version->str(), c.version) << c.name;
    } else {
      EXPECT_FALSE(version) << c.name;
    }
  }
}

TEST(PackageVersion, ComparesPartsAsNumbers) {
  // The result is dereferenced unchecked, so names passed here must hold a valid version.
  auto v = [](const char* name) { return *VersionFromFileName(name); };
  // Compared as text, "1.10.0" would sort before "1.9.0".
  EXPECT_LT(v("a-1.9.0.msi"), v("a-1.10.0.msi"));
  EXPECT_LT(v("a-1.10.9.msi"), v("a-2.0.0.msi"));
  EXPECT_LT(v("a-1.2.3.msi"), v("a-1.2.4.msi"));
  // Neither leading zeros nor the name before the dash count towards equality.
  EXPECT_EQ(v("a-1.02.3.msi"), v("b-1.2.3.msi"));
}

}  // namespace
}  // namespace vimo::api_server
