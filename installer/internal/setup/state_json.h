// The JSON form of the setup state sent to the page: every key always present, in the
// record's order; null for no installation or progress; never the product code. Texts are
// valid UTF-8 whatever bytes came in, so any dump of it succeeds.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "setup/state.h"

namespace vimo::setup {

nlohmann::ordered_json ToJson(const Installation& installation);
nlohmann::ordered_json ToJson(const OperationProgress& progress);
nlohmann::ordered_json ToJson(const State& state);

}  // namespace vimo::setup
