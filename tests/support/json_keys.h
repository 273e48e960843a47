// The keys of a JSON object in their order, for tests that compare a record's JSON form with
// the keys the installer gives it (setup::StateKeys(), or the JSON form of a nested record).
#pragma once

#include <string>
#include <vector>

namespace vimo::test {

template <class Json>
std::vector<std::string> KeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace vimo::test
