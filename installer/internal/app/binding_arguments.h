// Checks the JSON arguments the page passed to a bound operation against the types the
// operation takes, so that a wrong call is refused with a message naming the mistake.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vimo::app {

struct Parameter {
  enum class Type { String, Bool };
  const char* name;
  Type type;
};

// Exactly one argument per parameter, each of its parameter's type.
Error CheckArguments(const std::string& operation, const nlohmann::json& arguments,
                     const std::vector<Parameter>& parameters);

}  // namespace vimo::app
