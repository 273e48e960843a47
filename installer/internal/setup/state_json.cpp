#include "setup/state_json.h"

#include "base/outside_text.h"

namespace vimo::setup {

nlohmann::ordered_json ToJson(const Installation& installation) {
  nlohmann::ordered_json j;
  j["version"] = ValidUtf8(installation.Version);
  j["directory"] = ValidUtf8(installation.Directory);
  return j;
}

nlohmann::ordered_json ToJson(const OperationProgress& progress) {
  nlohmann::ordered_json j;
  j["percent"] = progress.Percent;
  j["known"] = progress.Known;
  j["action"] = ValidUtf8(progress.Action);
  return j;
}

// Texts that can hold outside bytes (an error quoting a server's answer, a package's names)
// are made valid UTF-8, so that no dump of the state can throw.
nlohmann::ordered_json ToJson(const State& s) {
  nlohmann::ordered_json j;
  j["phase"] = s.Phase;
  j["mode"] = s.Mode;
  j["locale"] = s.Locale;
  j["autoUpdate"] = s.AutoUpdate;
  j["installed"] = s.Installed ? ToJson(*s.Installed) : nlohmann::ordered_json(nullptr);
  j["latest"] = ValidUtf8(s.Latest);
  j["received"] = s.Received;
  j["total"] = s.Total;
  j["rate"] = s.Rate;
  j["route"] = ValidUtf8(s.Route);
  j["error"] = ValidUtf8(s.Error);
  j["log"] = ValidUtf8(s.Log);
  j["busy"] = s.Busy;
  j["reboot"] = s.Reboot;
  j["keepData"] = s.KeepData;
  j["outcome"] = s.Outcome;
  j["healthy"] = s.Healthy;
  j["progress"] = s.Progress ? ToJson(*s.Progress) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace vimo::setup
