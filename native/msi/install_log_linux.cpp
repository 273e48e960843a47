#include "msi/install_log_linux.h"

#include <ctime>
#include <sys/time.h>

namespace vimo::msi::standin {

InstallLog::InstallLog(const std::string& path, bool append) {
  if (!path.empty()) file_ = std::fopen(path.c_str(), append ? "ae" : "we");
}

InstallLog::~InstallLog() {
  if (file_) std::fclose(file_);
}

void InstallLog::line(const std::string& text) {
  if (!file_) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  std::fprintf(file_, "MSI (s) [%02d:%02d:%02d:%03d]: %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<int>(tv.tv_usec / 1000), text.c_str());
  std::fflush(file_);
}

}  // namespace vimo::msi::standin
