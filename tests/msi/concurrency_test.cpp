// Sessions and detections from several threads at once: sessions take turns, the library
// calls are serialised, and messages from a thread of Windows Installer's own reach the session.
#include <gtest/gtest.h>

#include <thread>

#include "msi/detect.h"
#include "msi/fake_layer.h"
#include "msi/healthy.h"
#include "msi/install.h"
#include "msi/sample_packages.h"
#include "setup/versions.h"

namespace vimo::msi {
namespace {

using test::Profile;
using test::SamplePackage;

TEST(MsiConcurrencyTest, SessionsAndDetectionsInParallel) {
  Profile a, b, c;
  ASSERT_TRUE(installMSI(c.layer, SamplePackage("1.0.0"), c.directory, c.log("c"), false, nullptr));
  std::vector<OperationProgress> seenA, seenB;
  auto install = [](Profile& p, std::vector<OperationProgress>& seen) {
    for (const char* variant : {"1.0.0", "1.1.0"}) {
      auto r = installMSI(p.layer, SamplePackage(variant), p.directory, p.log(variant), false,
                          [&](const OperationProgress& v) { seen.push_back(v); });
      EXPECT_TRUE(r) << r.error().message();
    }
  };
  std::thread ta(install, std::ref(a), std::ref(seenA));
  std::thread tb(install, std::ref(b), std::ref(seenB));
  for (int i = 0; i < 20; ++i) {
    auto r = Detect(c.layer, "/default", setup::CompareVersions);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Directory, c.directory);
  }
  ta.join();
  tb.join();
  for (Profile* p : {&a, &b}) {
    auto r = Detect(p->layer, "/default", setup::CompareVersions);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Version, "1.1.0");
    EXPECT_TRUE(Healthy(p->directory));
  }
  EXPECT_FALSE(seenA.empty());
  EXPECT_FALSE(seenB.empty());
}

TEST(MsiConcurrencyTest, MessagesFromAnotherThread) {
  test::FakeLayer layer;
  std::vector<OperationProgress> seen;
  layer.onInstall = [&] {
    std::thread installerThread([&] {
      layer.deliver(kMessageActionStart, {std::monostate{}, std::string("InstallFiles")});
      layer.deliver(kMessageProgress, {std::monostate{}, 0, 100, 0, 0});
      layer.deliver(kMessageError, {std::string("disk full")});
    });
    installerThread.join();
    return 1603u;
  };
  auto r = installMSI(layer, "/p.msi", "/home/u/Vimo", "/l.log", false, [&](const OperationProgress& v) { seen.push_back(v); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer error 1603: disk full");
  EXPECT_EQ(seen.back(), (OperationProgress{0, true, "InstallFiles"}));
}

}  // namespace
}  // namespace vimo::msi
