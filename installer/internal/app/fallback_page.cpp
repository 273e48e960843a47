/*
 * Holds one self-contained HTML page as a compile-time constant and hands out a view of it.
 * Styles, icons and button actions are all inline, so showing it needs no further request.
 */
#include "app/fallback_page.h"

namespace vimo::app {

namespace {

// The html delimiter lets the page contain quotes and brackets freely; the literal ends only at a
// closing bracket followed by html and a quote. The doctype follows the opening directly, so
// nothing precedes it. The window buttons test window.vimo before use and do nothing when it is
// absent. The drag strip stops 72 pixels from the right edge, the width of the two 36-pixel
// buttons, so a change to the buttons needs a change there. Retry reloads the current address.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<!--
  Window-control symbols (the minimise line and the close cross): original artwork of the
  VimoSetup authors, dedicated to the public domain under CC0-1.0
  (https://creativecommons.org/publicdomain/zero/1.0/).
-->
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vimo</title>
<style>
html, body { margin: 0; height: 100%; }
body {
  background: #fff;
  color: #30343b;
  font: 16px system-ui, -apple-system, "Segoe UI", sans-serif;
  user-select: none;
  -webkit-user-select: none;
  display: flex;
  align-items: center;
  justify-content: center;
  min-height: 100vh;
}
.drag { position: fixed; top: 0; left: 0; right: 72px; height: 32px; }
.controls { position: fixed; top: 0; right: 0; display: flex; }
.controls button {
  width: 36px; height: 32px; padding: 0; border: 0; margin: 0;
  background: transparent; color: #30343b;
  display: flex; align-items: center; justify-content: center;
}
.controls button:hover { background: rgba(0, 0, 0, 0.06); }
.controls button:active { background: rgba(0, 0, 0, 0.12); }
.controls button.close:hover { background: #c42b1c; color: #fff; }
.controls button.close:active { background: #b32c20; color: #fff; }
button:focus-visible { outline: 2px solid #ff7029; outline-offset: -2px; }
main { text-align: center; }
h1 { font-size: 24px; font-weight: 600; margin: 0 0 12px; }
p { color: #777; margin: 0 0 24px; }
.retry {
  background: #c86440; color: #fff; border: 0; padding: 12px 36px;
  font: inherit; cursor: pointer;
}
</style>
</head>
<body>
<div class="drag" data-vimo-drag></div>
<div class="controls" data-vimo-no-drag>
  <button type="button" class="minimise" aria-label="Minimize" title="Minimize" data-vimo-no-drag
      onclick="if (window.vimo) window.vimo.window.minimise()">
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5.5h10" stroke="currentColor" stroke-width="1"/></svg>
  </button>
  <button type="button" class="close" aria-label="Close" title="Close" data-vimo-no-drag
      onclick="if (window.vimo) window.vimo.window.quit()">
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 0L10 10M10 0L0 10" stroke="currentColor" stroke-width="1"/></svg>
  </button>
</div>
<main>
  <h1>网络错误 · Network error</h1>
  <p>无法加载安装页面 · Unable to load setup</p>
  <button type="button" class="retry" onclick="location.reload()">重试 · Retry</button>
</main>
</body>
</html>
)html";

}  // namespace

// The view points at static storage, so it stays valid for the whole run and the caller owns
// nothing.
std::string_view FallbackPage() { return kPage; }

}  // namespace vimo::app
