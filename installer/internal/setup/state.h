// The setup state the page sees: the phase, what is installed and published, download and
// Windows Installer progress, and how the last task ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vimo::setup {

// A detected launcher installation. Never changed once stored, so copies may share it.
struct Installation {
  std::string Version;
  std::string Directory;
  std::string ProductCode;  // kept out of the JSON form
};

// Windows Installer progress. Never changed once stored, so copies may share it.
struct OperationProgress {
  std::int64_t Percent = 0;  // 0..99 while a session runs; 100 only when completed
  bool Known = false;        // the session's total is known
  std::string Action;
};

// Fields in the order of their JSON keys.
struct State {
  std::string Phase;
  std::string Mode;
  std::string Locale;
  bool AutoUpdate = false;
  std::shared_ptr<const Installation> Installed;  // null: none
  std::string Latest;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  double Rate = 0;
  std::string Route;
  std::string Error;
  std::string Log;
  bool Busy = false;
  bool Reboot = false;
  bool KeepData = false;
  std::string Outcome;
  bool Healthy = false;
  std::shared_ptr<const OperationProgress> Progress;  // null: none
};

}  // namespace vimo::setup
