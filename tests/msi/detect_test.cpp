// Detection rules over a scripted layer: enumeration order and failures, versions, and the
// directory fallbacks.
#include <gtest/gtest.h>

#include "msi/detect.h"
#include "msi/fake_layer.h"
#include "setup/versions.h"

namespace vimo::msi {
namespace {

using test::FakeLayer;

const std::string kA = "{11111111-1111-1111-1111-111111111111}";
const std::string kB = "{22222222-2222-2222-2222-222222222222}";
const std::string kDefault = "/home/u/.local/Programs/Vimo Launcher";
const std::string kComponent = "{3F0CF933-8A3C-52B8-B80A-326D523A5762}";

Result<std::optional<Installation>> DetectWith(FakeLayer& layer) {
  auto r = Detect(layer, kDefault, setup::CompareVersions);
  EXPECT_EQ(layer.open, 0) << "handles left open";
  return r;
}

TEST(MsiDetectTest, HighestVersionWinsWhicheverComesFirst) {
  for (auto order : {std::vector<std::string>{kA, kB}, std::vector<std::string>{kB, kA}}) {
    FakeLayer layer;
    layer.related = order;
    layer.products[kA] = {{"VersionString", "1.2.0"}, {"InstallLocation", "/a"}};
    layer.products[kB] = {{"VersionString", "1.10.0"}, {"InstallLocation", "/b"}};
    auto r = DetectWith(layer);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, (Installation{"1.10.0", "/b", kB}));
  }
}

TEST(MsiDetectTest, EqualVersionsKeepTheFirstEnumerated) {
  FakeLayer layer;
  layer.related = {kB, kA};
  layer.products[kA] = {{"VersionString", "1.2.0"}, {"InstallLocation", "/a"}};
  layer.products[kB] = {{"VersionString", "1.2.0"}, {"InstallLocation", "/b"}};
  auto r = DetectWith(layer);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->ProductCode, kB);
}

TEST(MsiDetectTest, ProductsWithoutVersionAreIgnored) {
  struct {
    const char* name;
    std::map<std::string, std::string> a;
  } cases[] = {{"empty version", {{"VersionString", ""}, {"InstallLocation", "/a"}}},
               {"unreadable version", {{"InstallLocation", "/a"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayer layer;
    layer.related = {kA};
    layer.products[kA] = c.a;
    auto r = DetectWith(layer);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST(MsiDetectTest, NothingInstalled) {
  FakeLayer layer;
  auto r = DetectWith(layer);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(MsiDetectTest, EnumerationFailure) {
  FakeLayer layer;
  layer.related = {kA, kB};
  layer.products[kA] = {{"VersionString", "1.0.0"}};
  layer.failAt = 1;
  layer.failCode = 1610;
  auto r = DetectWith(layer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer lookup at 1: 1610");
}

TEST(MsiDetectTest, DirectoryRules) {
  struct {
    const char* name;
    std::map<std::string, std::string> props;
    std::vector<std::pair<std::string, std::string>> rows;  // the cached package's File/Component rows
    std::map<std::string, std::pair<int, std::string>> components;
    std::string directory;
  } cases[] = {
      {"install location without trailing separators", {{"InstallLocation", "/opt/vimo\\/\\"}}, {}, {}, "/opt/vimo"},
      {"launcher's component path", {{"LocalPackage", "/cache/p.msi"}},
       {{"emblem.ico", "{C0000000-0000-0000-0000-000000000000}"}, {"VIMOLA~1.EXE|vimo launcher.exe", kComponent}},
       {{kComponent, {kStateLocal, "/home/u/Vimo Launcher/Vimo Launcher.exe"}}}, "/home/u/Vimo Launcher"},
      {"short name only", {{"LocalPackage", "/cache/p.msi"}}, {{"Vimo Launcher.exe", kComponent}},
       {{kComponent, {kStateLocal, "/x/Vimo Launcher.exe"}}}, "/x"},
      {"component not installed locally: later rows are not examined", {{"LocalPackage", "/cache/p.msi"}},
       {{"Vimo Launcher.exe", kComponent}, {"Vimo Launcher.exe", "{D0000000-0000-0000-0000-000000000000}"}},
       {{kComponent, {kStateAbsent, "/x/Vimo Launcher.exe"}},
        {"{D0000000-0000-0000-0000-000000000000}", {kStateLocal, "/y/Vimo Launcher.exe"}}},
       kDefault},
      {"no launcher in the package", {{"LocalPackage", "/cache/p.msi"}}, {{"emblem.ico", kComponent}}, {}, kDefault},
      {"cached package cannot be opened", {{"LocalPackage", "/cache/missing.msi"}}, {}, {}, kDefault},
      {"no install location and no cached package", {}, {}, {}, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayer layer;
    layer.related = {kA};
    layer.products[kA] = c.props;
    layer.products[kA]["VersionString"] = "1.0.0";
    if (!c.rows.empty()) layer.packages["/cache/p.msi"] = c.rows;
    layer.componentPaths = c.components;
    auto r = DetectWith(layer);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Directory, c.directory);
  }
}

}  // namespace
}  // namespace vimo::msi
