#include "setup/testing/sample_state.h"

#include "setup/vocabulary.h"

namespace vimo::setup {

// An update of 1.2.0 to 1.3.0 half-way through its download, which also carries what earlier
// steps left: a failure's text and code, a restart and the session's last progress.
State SampleState() {
  State s;
  s.Phase = phase::kDownloading;
  s.Mode = mode::kUpdate;
  s.Locale = "zh-Hans";
  s.AutoUpdate = true;
  s.Installed = std::make_shared<const Installation>(
      Installation{"1.2.0", "C:\\Users\\张三\\AppData\\Local\\Programs\\Vimo Launcher", "{8E0C5A42-0D2B-4C64-9B7A-3F1D2E6A9C10}"});
  s.Latest = "1.3.0";
  s.Received = 38000000;
  s.Total = 96500000;
  s.Rate = 4200000.5;
  s.Route = "mirror-2.example.com:8443";
  s.Error = "fetch package: all routes failed: mirror-1.example.com: size mismatch";
  s.Log = "C:\\Users\\张三\\AppData\\Local\\VimoInstaller\\update-1765790000000.log";
  s.Busy = true;
  s.Reboot = true;
  s.KeepData = true;
  s.Outcome = outcome::kDownloadFailed;
  s.Healthy = true;
  s.Progress = std::make_shared<const OperationProgress>(OperationProgress{63, true, "Copying new files"});
  return s;
}

}  // namespace vimo::setup
