/*
 * Checks how paths are converted for Windows calls, compared, cleaned and split, and how the
 * user's folders are derived from one base folder. The Windows and POSIX rules are chosen by the
 * call and not by the system, so both are tested everywhere. The cases work on text, and the
 * folders they name need not exist.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/os_errors.h"
#include "platform/user_folders.h"

namespace vimo::platform {
namespace {

// Widens char by char, which gives the right UTF-16 for ASCII text and nothing else.
std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(FilePointer, AddsTheExtendedLengthPrefixToAbsolutePathsOnly) {
  // A drive path gets the prefix in front, while a share's two leading backslashes give way to the
  // UNC form. A path that has the prefix already is left alone, and so are C:a and \a, which
  // depend on the current directory or drive.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a", "\\\\?\\C:\\a"},
      {"c:/a/b", "\\\\?\\c:/a/b"},
      {"\\\\srv\\share\\a", "\\\\?\\UNC\\srv\\share\\a"},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
      {"a\\b", "a\\b"},
      {"C:a", "C:a"},
      {"\\a", "\\a"},
  };
  for (const auto& c : cases) {
    auto p = filePointer(c.in);
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(*p, U(c.out)) << c.in;
    EXPECT_EQ(p->c_str()[p->size()], u'\0');
  }
}

TEST(FilePointer, RefusesNulAndInvalidUtf8) {
  // A NUL would cut the path short at C:\a, the byte ff never occurs in UTF-8, and c0 af is an
  // overlong form of the slash. Each must be refused, not replaced or passed on.
  for (std::string bad : {std::string("C:\\a\0b", 6), std::string("C:\\\xff"), std::string("C:\\\xc0\xaf")}) {
    auto p = filePointer(bad);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(errors::InvalidPath()));
  }
}

TEST(FilePointer, ConvertsNonAsciiToUtf16) {
  auto p = filePointer("C:\\\xe6\x95\xb0\xe6\x8d\xae\\\xf0\x9f\x98\x80");  // 数据, an emoji
  ASSERT_TRUE(p);
  // The emoji lies beyond 16 bits and takes two UTF-16 units, which the way back must join into
  // the same four bytes.
  EXPECT_EQ(*p, u"\\\\?\\C:\\\u6570\u636e\\\U0001F600");
  EXPECT_EQ(ToUtf8(*p).value(), "\\\\?\\C:\\\xe6\x95\xb0\xe6\x8d\xae\\\xf0\x9f\x98\x80");
}

TEST(Inside, WindowsRules) {
  // Inside means strictly below: the root itself does not count, with or without a trailing
  // separator. Dot-dot parts are resolved before comparing, so Data\..\y falls outside, and a
  // match must end at a separator, so DataX is not below Data. An empty or relative root gives
  // false.
  const struct {
    const char* root;
    const char* path;
    bool inside;
  } cases[] = {
      {"C:\\Data", "c:\\data\\tools\\x.exe", true},
      {"C:\\Data", "C:\\Data", false},
      {"C:\\Data", "c:\\data\\", false},
      {"C:\\Data", "C:\\DataX\\y", false},
      {"C:\\Data", "C:\\Data\\..\\y", false},
      {"C:\\Data", "C:\\Data\\a\\..\\..\\Data\\b", true},
      {"C:\\Data", "D:\\Data\\y", false},
      {"", "C:\\Data\\y", false},
      {"Data", "Data\\y", false},
      {"C:\\Data", "Data\\y", false},
      {"C:\\Data\\", "C:/Data//y", true},
      {"C:\\", "C:\\y", true},
      {"\\\\srv\\share", "\\\\SRV\\Share\\a", true},
      {"\\\\srv\\share\\a", "\\\\srv\\share\\ab", false},
      {"C:\\Users\\ÉMILE\\AppData", "c:\\users\\émile\\appdata\\x", true},
      {"C:\\Users\\ЖЕНЯ", "c:\\users\\женя\\x", true},
      {"C:\\Users\\É", "C:\\Users\\E\\x", false},
  };
  // Case is ignored beyond ASCII too, but accents count: É matches é and not E.
  for (const auto& c : cases) EXPECT_EQ(inside(c.root, c.path), c.inside) << c.root << " | " << c.path;
}

TEST(Inside, PosixRulesCompareIgnoringCase) {
  const auto& p = PathStyle::Posix();
  EXPECT_TRUE(p.inside("/home/u/Data", "/HOME/u/data/tools/x"));
  EXPECT_FALSE(p.inside("/home/u/Data", "/home/u/Data/"));
  EXPECT_FALSE(p.inside("/home/u/Data", "/home/u/DataX/y"));
  EXPECT_FALSE(p.inside("/home/u/Data", "/home/u/Data/../y"));
  EXPECT_FALSE(p.inside("home/u", "home/u/y"));
  // This root already ends in its separator; a comparison that appended another would miss /y.
  EXPECT_TRUE(p.inside("/", "/y"));
}

TEST(PathStyle, CleanParentAndBaseName) {
  const auto& w = PathStyle::Windows();
  // Parent and base name are those of the cleaned path. Dot-dot cannot climb above a drive, so
  // C:\..\a becomes C:\a, while a relative path keeps the rest: a\..\..\b becomes ..\b. A root is
  // its own parent, so a loop that climbs must stop when the path no longer changes.
  const struct {
    const char* in;
    const char* clean;
    const char* parent;
    const char* base;
  } windows[] = {
      {"C:\\a\\b\\", "C:\\a\\b", "C:\\a", "b"},
      {"C:/a//./b/../c", "C:\\a\\c", "C:\\a", "c"},
      {"C:\\", "C:\\", "C:\\", ""},
      {"C:\\..\\a", "C:\\a", "C:\\", "a"},
      {"\\\\srv\\share\\a\\", "\\\\srv\\share\\a", "\\\\srv\\share\\", "a"},
      {"a\\..\\..\\b", "..\\b", "..", "b"},
  };
  for (const auto& c : windows) {
    EXPECT_EQ(w.clean(c.in), c.clean) << c.in;
    EXPECT_EQ(w.parent(c.in), c.parent) << c.in;
    EXPECT_EQ(w.baseName(c.in), c.base) << c.in;
  }
  EXPECT_TRUE(w.isAbsolute("C:\\a"));
  EXPECT_TRUE(w.isAbsolute("\\\\srv\\share"));
  EXPECT_FALSE(w.isAbsolute("C:a"));
  EXPECT_FALSE(w.isAbsolute("\\a"));
  EXPECT_EQ(w.join("", "x"), "x");
  EXPECT_EQ(w.join("C:\\a", "b/c"), "C:\\a\\b\\c");

  const auto& p = PathStyle::Posix();
  EXPECT_EQ(p.clean("/a//b/./../c/"), "/a/c");
  EXPECT_EQ(p.clean("/../a"), "/a");
  EXPECT_EQ(p.parent("/a"), "/");
  EXPECT_EQ(p.parent("/"), "/");
  EXPECT_EQ(p.baseName("/a/b.exe"), "b.exe");
  EXPECT_EQ(p.join("", "Microsoft"), "Microsoft");
}

// The launcher, the installer and the guards all find their folders here.
TEST(UserFolders, LaidOutUnderLocalAppDataInEitherStyle) {
  const struct {
    const char* name;
    const PathStyle& paths;
    std::string local;
    UserFolders want;
  } cases[] = {
      {"Windows, trailing separator", PathStyle::Windows(), "C:\\Users\\\u5f20\u4e09\\AppData\\Local\\",
       {"C:\\Users\\\u5f20\u4e09\\AppData\\Local", "C:\\Users\\\u5f20\u4e09\\AppData\\Local\\Programs\\Vimo Launcher",
        "C:\\Users\\\u5f20\u4e09\\AppData\\Local\\VimoInstaller", "C:\\Users\\\u5f20\u4e09\\AppData\\Local\\VimoLauncher",
        "C:\\Users\\\u5f20\u4e09\\AppData\\Local\\VimoInstaller\\webview"}},
      {"POSIX, doubled separator", PathStyle::Posix(), "/home/u//local",
       {"/home/u/local", "/home/u/local/Programs/Vimo Launcher", "/home/u/local/VimoInstaller",
        "/home/u/local/VimoLauncher", "/home/u/local/VimoInstaller/webview"}},
      // Relative names, which preflight and cleanup refuse as not absolute.
      {"unset", PathStyle::Posix(), "", {"", "Programs/Vimo Launcher", "VimoInstaller", "VimoLauncher",
                                         "VimoInstaller/webview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserFolders got = UserFoldersUnder(c.local, c.paths);
    EXPECT_EQ(got.localAppData, c.want.localAppData);
    EXPECT_EQ(got.installation, c.want.installation);
    EXPECT_EQ(got.cache, c.want.cache);
    EXPECT_EQ(got.dataRoot, c.want.dataRoot);
    EXPECT_EQ(got.webview, c.want.webview);
    EXPECT_EQ(c.paths.baseName(got.cache), kCacheFolderName);
  }
}

}  // namespace
}  // namespace vimo::platform
