// UTF-8 text at the Windows boundary: paths through the path helpers, environment variables
// through the UTF-16 environment. A user named 张三 and a folder with a blank must reach the
// file system and come back unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/environment_variable.h"
#include "base/path_text.h"
#include "support/temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;

// "C:\Users\张三\AppData\Local\Vimo Launcher\é.exe"
const std::string kLauncher =
    "C:\\Users\\\xe5\xbc\xa0\xe4\xb8\x89\\AppData\\Local\\Vimo Launcher\\\xc3\xa9.exe";
const std::wstring kLauncherWide = L"C:\\Users\\\u5f20\u4e09\\AppData\\Local\\Vimo Launcher\\\u00e9.exe";

TEST(PathText, ConvertsThroughUtf16NotTheCodePage) {
  const fs::path path = PathFromUtf8(kLauncher);
  EXPECT_EQ(path.native(), kLauncherWide);
  EXPECT_EQ(PathToUtf8(path), kLauncher);
  EXPECT_EQ(PathToUtf8(path.filename()), "\xc3\xa9.exe");
  EXPECT_EQ(PathToUtf8(path.parent_path().filename()), "Vimo Launcher");
  EXPECT_EQ(PathToUtf8(PathFromUtf8("")), "");
}

TEST(PathText, RoundTripThroughTheFileSystem) {
  test::TempDir temp;
  // The same path with the drive swapped for the temporary folder.
  const std::string path = temp.utf8() + kLauncher.substr(2);
  const fs::path file = PathFromUtf8(path);
  std::error_code ec;
  ASSERT_TRUE(fs::create_directories(file.parent_path(), ec)) << ec.message();
  { std::ofstream(file, std::ios::binary) << "launcher"; }
  EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(path)));
  EXPECT_EQ(test::ReadFile(path), "launcher");

  // The system's own view: the wide API finds it under the name the helpers produced.
  const std::wstring wide = L"\\\\?\\" + PathFromUtf8(path).native();
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(PathToUtf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"\xc3\xa9.exe"});
  std::vector<std::string> users;
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(temp.utf8() + "\\Users")))
    users.push_back(PathToUtf8(entry.path()));
  EXPECT_EQ(users, std::vector<std::string>{temp.utf8() + "\\Users\\\xe5\xbc\xa0\xe4\xb8\x89"});
}

TEST(EnvironmentVariable, ReadsTheUtf16Environment) {
  const struct {
    const wchar_t* value;  // nullptr: unset
    std::string want;
  } cases[] = {
      {L"C:\\Users\\\u5f20\u4e09\\AppData\\Local", "C:\\Users\\\xe5\xbc\xa0\xe4\xb8\x89\\AppData\\Local"},
      {L"with blank \u00e9", "with blank \xc3\xa9"},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"VIMO_TEST_TEXT", c.value));
    EXPECT_EQ(EnvironmentVariable("VIMO_TEST_TEXT"), c.want);
  }
  // Longer than a first guess at the buffer.
  const std::wstring lengthy(5000, L'\u4e09');
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "\xe4\xb8\x89";
  ASSERT_TRUE(SetEnvironmentVariableW(L"VIMO_TEST_TEXT", lengthy.c_str()));
  EXPECT_EQ(EnvironmentVariable("VIMO_TEST_TEXT"), want);
  SetEnvironmentVariableW(L"VIMO_TEST_TEXT", nullptr);
  EXPECT_EQ(EnvironmentVariable(std::string("VIMO_TEST_TEXT\0x", 16)), "");
}

}  // namespace
}  // namespace vimo
