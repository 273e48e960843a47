// The fallback page: a whole document with the texts, window controls and drag area the
// frameless window depends on.
#include "app/fallback_page.h"

#include <gtest/gtest.h>

namespace vimo::app {
namespace {

TEST(FallbackPage, HoldsItsTextsAndWindowControls) {
  const std::string page(FallbackPage());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<!--"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  const char* parts[] = {
      "<html lang=\"zh-CN\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Vimo</title>",
      "CC0-1.0",
      "<h1>网络错误 · Network error</h1>",
      "无法加载安装页面 · Unable to load setup",
      ">重试 · Retry</button>",
      "onclick=\"location.reload()\"",
      "data-vimo-drag",
      "aria-label=\"Minimize\" title=\"Minimize\" data-vimo-no-drag",
      "aria-label=\"Close\" title=\"Close\" data-vimo-no-drag",
      "if (window.vimo) window.vimo.window.minimise()",
      "if (window.vimo) window.vimo.window.quit()",
      "outline: 2px solid #ff7029",
      "background: #c42b1c",
      "background: #b32c20",
      "background: #c86440",
      "right: 72px; height: 32px",
      "width: 36px; height: 32px",
  };
  for (const char* part : parts) EXPECT_NE(page.find(part), std::string::npos) << part;
  // No script or style is fetched: the page must show with the network down.
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
}

}  // namespace
}  // namespace vimo::app
