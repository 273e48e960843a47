#include "transfer/verify.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vimo::transfer {
namespace {

// SHA-256 of "abc".
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Verify, SizeAndDigestTable) {
  test::TempDir dir;
  std::string path = dir.file("pkg.msi");
  test::WriteFile(path, "abc");
  std::string upper = kAbc;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::int64_t size;
    std::string digest;
    const char* want;
  } cases[] = {
      {3, kAbc, ""},
      {0, "", ""},
      {0, kAbc, ""},
      {3, upper, ""},
      {4, kAbc, "download size mismatch"},
      {2, "", "download size mismatch"},
      {3, std::string(kAbc).substr(0, 63), "download checksum mismatch"},
      {3, std::string(kAbc) + "00", "download checksum mismatch"},
      {3, std::string(64, '0'), "download checksum mismatch"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Verify(Context::Background(), path, c.size, c.digest).message(), c.want) << c.size << " " << c.digest;
  EXPECT_EQ(test::ReadFile(path), "abc");  // nothing changes on disk
}

TEST(Verify, MissingFileAndEndedContext) {
  test::TempDir dir;
  EXPECT_TRUE(Verify(Context::Background(), dir.file("absent.msi"), 0, ""));

  std::string path = dir.file("pkg.msi");
  test::WriteFile(path, "abc");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Verify(ctx, path, 3, kAbc).is(errors::ContextCanceled()));
}

}  // namespace
}  // namespace vimo::transfer
