#include "setup/state_json.h"

namespace vimo::setup {

nlohmann::ordered_json ToJson(const Installation& installation) {
  nlohmann::ordered_json j;
  j["version"] = installation.Version;
  j["directory"] = installation.Directory;
  return j;
}

nlohmann::ordered_json ToJson(const OperationProgress& progress) {
  nlohmann::ordered_json j;
  j["percent"] = progress.Percent;
  j["known"] = progress.Known;
  j["action"] = progress.Action;
  return j;
}

nlohmann::ordered_json ToJson(const State& s) {
  nlohmann::ordered_json j;
  j["phase"] = s.Phase;
  j["mode"] = s.Mode;
  j["locale"] = s.Locale;
  j["autoUpdate"] = s.AutoUpdate;
  j["installed"] = s.Installed ? ToJson(*s.Installed) : nlohmann::ordered_json(nullptr);
  j["latest"] = s.Latest;
  j["received"] = s.Received;
  j["total"] = s.Total;
  j["rate"] = s.Rate;
  j["route"] = s.Route;
  j["error"] = s.Error;
  j["log"] = s.Log;
  j["busy"] = s.Busy;
  j["reboot"] = s.Reboot;
  j["keepData"] = s.KeepData;
  j["outcome"] = s.Outcome;
  j["healthy"] = s.Healthy;
  j["progress"] = s.Progress ? ToJson(*s.Progress) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace vimo::setup
