/*
 * Runs Locale and SetLocale against a real launcher/locale.json below a temporary root. Whatever
 * is wrong with the file, reading is expected to give "en", while a failed write must return an
 * Error that tests true. The LocaleFile fixture gives each test its own folder; a test plants a
 * file there or leaves it out, calls one of the two functions, and checks the value, the exact
 * bytes or the file's metadata.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "preferences/locale.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace vimo::preferences {
namespace {

using vimo::test::ReadFile;
using vimo::test::TempDir;
using vimo::test::WriteFile;

class LocaleFile : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }
  // Must be the path Locale derives from root(); otherwise planted files would go unread and the
  // "en" cases would pass for the wrong reason.
  std::string file() const { return (dir_.path() / "launcher" / "locale.json").string(); }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir_.path() / "launcher");
    WriteFile(file(), text);
  }

 private:
  TempDir dir_;
};

TEST_F(LocaleFile, MissingFileOrFolderReadsEnglish) {
  EXPECT_EQ(Locale(root()), "en");
  EXPECT_EQ(Locale(root() + "/nowhere"), "en");
}

TEST_F(LocaleFile, ReadsOnlyOneOfTheFiveAsAString) {
  struct Case {
    const char* content;
    const char* want;
  };
  // Matching is exact and case-sensitive, so "EN" and "zh-hans" fall back. The last case lacks its
  // closing brace: a readable "ko" does not count in a malformed document.
  for (const Case& c : {
           Case{R"({"locale":"ja"})", "ja"},
           Case{R"({"theme":"dark","locale":"zh-Hant","size":3})", "zh-Hant"},
           Case{R"({"locale":"fr"})", "en"},
           Case{R"({"locale":"EN"})", "en"},
           Case{R"({"locale":"zh-hans"})", "en"},
           Case{R"({"locale":7})", "en"},
           Case{R"({"locale":null})", "en"},
           Case{R"(["ja"])", "en"},
           Case{R"("ja")", "en"},
           Case{"", "en"},
           Case{R"({"locale":"ko")", "en"},
       }) {
    write(c.content);
    EXPECT_EQ(Locale(root()), c.want) << c.content;
  }
}

TEST_F(LocaleFile, WriteCreatesOwnerOnlyFoldersAndACompactFile) {
  std::string rootDir = root() + "/fresh/root";
  // A set Error converts to true, so false means success. Neither fresh nor root exists yet, so
  // the whole chain of folders has to be created.
  ASSERT_FALSE(SetLocale(rootDir, "ja"));
  EXPECT_EQ(ReadFile(rootDir + "/launcher/locale.json"), R"({"locale":"ja"})");
  struct stat st{};
  ASSERT_EQ(::stat((rootDir + "/launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((rootDir + "/launcher/locale.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Locale(rootDir), "ja");
}

TEST_F(LocaleFile, WriteRewritesInPlaceDroppingOtherMembers) {
  // The old text is longer on purpose: a write in place that did not truncate would leave its tail
  // after the new object.
  write(R"({"locale":"zh-Hant","theme":"a long value that makes the old file longer than the new one"})");
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_FALSE(SetLocale(root(), "ko"));
  EXPECT_EQ(ReadFile(file()), R"({"locale":"ko"})");
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a renamed replacement
}

TEST_F(LocaleFile, InvalidLocaleIsRefusedAndTouchesNothing) {
  write(R"({"locale":"ja"})");
  for (const char* bad : {"zh-hant", "", "fr", "EN"}) {
    auto err = SetLocale(root(), bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.message(), "invalid argument");
    EXPECT_TRUE(err.is(InvalidArgument()));
  }
  EXPECT_EQ(ReadFile(file()), R"({"locale":"ja"})");
  // The value is refused before any folder is made for it.
  EXPECT_TRUE(SetLocale(root() + "/other", "fr"));
  EXPECT_FALSE(std::filesystem::exists(root() + "/other"));
}

TEST_F(LocaleFile, WriteFailureIsReturned) {
  WriteFile(root() + "/plain", "a file where a folder should be");
  EXPECT_TRUE(SetLocale(root() + "/plain", "en"));
}

// Another program may leave a FIFO where the file belongs; opening one waits for a writer that
// never comes. Reading still gives "en", writing says what is there, and neither waits.
TEST_F(LocaleFile, FifoInPlaceOfTheFileIsNeverWaitedFor) {
  std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
  test::Fifo fifo(file());
  std::string read;
  EXPECT_TRUE(fifo.returnsByItself([&] { read = Locale(root()); }));
  EXPECT_EQ(read, "en");
  Error written;
  EXPECT_TRUE(fifo.returnsByItself([&] { written = SetLocale(root(), "ja"); }));
  EXPECT_EQ(written.message(), "open " + file() + ": not a regular file");
  // The refused write must neither replace nor remove what it found.
  EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

}  // namespace
}  // namespace vimo::preferences
