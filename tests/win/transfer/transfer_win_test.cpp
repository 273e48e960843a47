// Resumable downloads and their verification on Windows: transfer::File over the WinHTTP
// transport into a real file, then Verify with BCrypt's SHA-256.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/path_text.h"
#include "base/sha256.h"
#include "support/blob.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "transfer/client.h"
#include "transfer/file.h"
#include "transfer/local_file.h"
#include "transfer/verify.h"

namespace vimo::transfer {
namespace {

using test::BlobBytes;
using test::kBlobSize;

class TransferWin : public testing::Test {
 protected:
  std::string base_ = test::RequiredEnv("VIMO_TEST_API_URL");
  test::TempDir dir_;
  std::string path_ = dir_.file("blob.part");
  std::string digest_ = Sha256Hex(BlobBytes(0, kBlobSize));
};

TEST_F(TransferWin, DownloadsAndVerifies) {
  std::int64_t last = 0;
  auto progress = [&](const TransferProgress& p) { last = p.received; };
  ASSERT_FALSE(File(Context::Background(), Client(), base_ + "/installer/blob.bin", path_, kBlobSize, progress));
  EXPECT_EQ(last, kBlobSize);
  EXPECT_FALSE(Verify(Context::Background(), path_, kBlobSize, digest_));
}

TEST_F(TransferWin, ResumesWhatAnInterruptedDownloadLeft) {
  // drop.bin is the same bytes, cut off after 100000.
  Error cut = File(Context::Background(), Client(), base_ + "/installer/drop.bin", path_, kBlobSize);
  ASSERT_TRUE(cut);
  std::string partial = test::ReadFile(path_);
  ASSERT_GT(partial.size(), 0u);
  ASSERT_LE(partial.size(), 100000u);
  EXPECT_TRUE(partial == BlobBytes(0, static_cast<std::int64_t>(partial.size())));

  ASSERT_FALSE(File(Context::Background(), Client(), base_ + "/installer/blob.bin", path_, kBlobSize));
  EXPECT_FALSE(Verify(Context::Background(), path_, kBlobSize, digest_));
}

TEST_F(TransferWin, VerifyRejectsAWrongDigestOrLength) {
  test::WriteFile(path_, BlobBytes(0, 4096));
  std::string good = Sha256Hex(BlobBytes(0, 4096));
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::int64_t size;
    std::string digest;
    bool ok;
  } cases[] = {
      {4096, good, true}, {4096, upper, true}, {0, good, true}, {4096, "", true},
      {4097, good, false}, {4096, digest_, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!Verify(Context::Background(), path_, c.size, c.digest), c.ok) << c.size << " " << c.digest;
}

// The cache and data folders: every missing level is made, in any spelling of the path, and
// the path must end as a directory.
TEST(LocalFileWin, CreateDirectoriesEndsInADirectory) {
  test::TempDir dir;
  const std::string root = dir.utf8();
  // "张三\Vimo Launcher" below the temporary folder.
  const std::string nested = root + "\\\xe5\xbc\xa0\xe4\xb8\x89\\Vimo Launcher";
  test::WriteFile(dir.file("plain"), "x");
  const struct {
    std::string path;
    std::string made;  // the directory that must exist afterwards; empty: an error is expected
  } cases[] = {
      {nested + "\\cache", nested + "\\cache"},
      {nested + "\\cache", nested + "\\cache"},  // again: an existing directory is fine
      {root + "/forward/slashes\\", root + "\\forward\\slashes"},
      {"\\\\?\\" + root + "\\long\\form", root + "\\long\\form"},
      {"\\\\?\\" + root + "\\long\\trailing\\", root + "\\long\\trailing"},
      {dir.file("plain"), ""},
      {"\\\\?\\" + dir.file("plain"), ""},
      {dir.file("plain\\below"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = LocalFile::CreateDirectories(c.path);
    if (c.made.empty()) {
      EXPECT_TRUE(err.message().starts_with("mkdir ")) << err.message();
      continue;
    }
    EXPECT_FALSE(err) << err.message();
    const DWORD attributes = GetFileAttributesW(PathFromUtf8(c.made).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  }
  EXPECT_EQ(test::ReadFile(dir.file("plain")), "x");
}

}  // namespace
}  // namespace vimo::transfer
