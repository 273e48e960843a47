// The setup state the page sees: the phase, what is installed and published, download and
// Windows Installer progress, and how the last task ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msi/installation.h"
#include "msi/progress.h"

namespace vimo::setup {

// The records of the Windows Installer layer. Never changed once stored, so copies of the
// state share them. The JSON form leaves out the installation's ProductCode; the progress
// reaches percent 100 only when the operation has completed.
using msi::Installation;
using msi::OperationProgress;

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
