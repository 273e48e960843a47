// The JSON form of the setup state sent to the page: every key always present, in the
// record's order; null for no installation or progress; never the product code. Texts are
// valid UTF-8 whatever bytes came in, so any dump of it succeeds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/state.h"

namespace vimo::setup {

nlohmann::ordered_json ToJson(const Installation& installation);
nlohmann::ordered_json ToJson(const OperationProgress& progress);
nlohmann::ordered_json ToJson(const State& state);

// The keys of ToJson(State), in their order: what the page and the tests expect to find.
std::vector<std::string> StateKeys();

// Where the member behind each of StateKeys() lies in `state`, in the keys' order; for the
// test that holds the keys to the record's own order.
std::vector<const void*> stateMemberAddresses(const State& state);

}  // namespace vimo::setup
