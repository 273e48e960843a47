/*
 * Checks a JSON argument list in three steps, first that it is an array, then its length, then
 * each value's type, and returns at the first mismatch with a message that starts with the
 * operation's name. An empty Error means the call fits.
 */
#include "app/binding_arguments.h"

namespace vimo::app {
namespace {

bool Fits(const nlohmann::json& value, Parameter::Type type) {
  return type == Parameter::Type::String ? value.is_string() : value.is_boolean();
}

const char* TypeName(Parameter::Type type) { return type == Parameter::Type::String ? "a string" : "a boolean"; }

}  // namespace

Error CheckArguments(const std::string& operation, const nlohmann::json& arguments,
                     const std::vector<Parameter>& parameters) {
  if (!arguments.is_array()) return Error::New(operation + ": arguments must be an array");
  if (arguments.size() != parameters.size())
    return Error::New(operation + " takes " + std::to_string(parameters.size()) + " argument" +
                      (parameters.size() == 1 ? "" : "s") + ", got " + std::to_string(arguments.size()));
  // The length check above keeps arguments[i] in range; JSON null fits neither type.
  for (size_t i = 0; i < parameters.size(); ++i)
    if (!Fits(arguments[i], parameters[i].type))
      return Error::New(operation + ": " + parameters[i].name + " must be " + TypeName(parameters[i].type));
  return {};
}

}  // namespace vimo::app
