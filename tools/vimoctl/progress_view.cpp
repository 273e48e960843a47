#include "tools/vimoctl/progress_view.h"

#include <cmath>

namespace vimo::ctl {

// Dividing stops at TiB, which keeps the index inside kUnits: 1536 gives "1.5 KiB", and 5000 TiB
// stays in TiB.
std::string HumanBytes(double bytes) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return buf;
}

void ProgressView::progress(const transfer::TransferProgress& p) {
  const auto& [received, total, route, rate] = p;
  if (json_) {
    print({{"event", "progress"}, {"received", received}, {"total", total}, {"route", route}, {"rate", rate}});
    return;
  }
  constexpr int kWidth = 30;
  double fraction = total > 0 ? std::min(1.0, static_cast<double>(received) / static_cast<double>(total)) : 0;
  int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '-');
  std::string eta = "--:--";
  if (rate > 0 && total > 0) {
    long long seconds = std::llround(static_cast<double>(total - received) / rate);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    eta = buf;
  }
  std::fprintf(out_, "\r[%s] %3d%%  %s/%s  %s/s  ETA %s  %s  ", bar.c_str(), static_cast<int>(fraction * 100),
               HumanBytes(static_cast<double>(received)).c_str(),
               total > 0 ? HumanBytes(static_cast<double>(total)).c_str() : "?", HumanBytes(rate).c_str(),
               eta.c_str(), route.c_str());
  std::fflush(out_);
  barShown_ = true;
}

void ProgressView::endBar() {
  if (barShown_) std::fputc('\n', out_);
  barShown_ = false;
}

void ProgressView::verifying() {
  if (json_) return print({{"event", "verifying"}});
  endBar();
  std::fprintf(out_, "verifying...\n");
}

void ProgressView::done(const std::string& path) {
  if (json_) return print({{"event", "done"}, {"path", path}});
  endBar();
  std::fprintf(out_, "done: %s\n", path.c_str());
}

void ProgressView::print(const nlohmann::ordered_json& value) {
  endBar();
  // Paths and error texts come from outside: bytes that are not UTF-8 are replaced, not thrown.
  const std::string text = value.dump(json_ ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

}  // namespace vimo::ctl
