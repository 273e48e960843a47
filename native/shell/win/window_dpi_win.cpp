#include "shell/win/window_dpi_win.h"

namespace vimo::shell::win {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
// MONITOR_DPI_TYPE 0 (MDT_EFFECTIVE_DPI) is the one to scale by.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;

}  // namespace

UINT WindowDpi(HWND window, const SystemFunctionLookup& lookup) {
  if (auto forWindow = LookUpAs<GetDpiForWindowFn>(lookup, L"user32.dll", "GetDpiForWindow")) {
    if (UINT dpi = forWindow(window)) return dpi;
  }
  if (auto forMonitor = LookUpAs<GetDpiForMonitorFn>(lookup, L"shcore.dll", "GetDpiForMonitor")) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(forMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)) && x)
      return x;
  }
  UINT dpi = 0;
  if (HDC dc = GetDC(window)) {
    dpi = UINT(GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(window, dc);
  }
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace vimo::shell::win
