#include "setup/state_json.h"

#include <cstddef>
#include <iterator>

#include "base/outside_text.h"

namespace vimo::setup {
namespace {

using Json = nlohmann::ordered_json;

// Texts can hold outside bytes (an error quoting a server's answer, a package's names): they
// are made valid UTF-8, so that no dump of the state can throw.
Json Value(const std::string& text) { return ValidUtf8(text); }
Json Value(bool flag) { return flag; }
Json Value(std::int64_t number) { return number; }
Json Value(double number) { return number; }
template <class Record>
Json Value(const std::shared_ptr<const Record>& record) {
  return record ? ToJson(*record) : Json(nullptr);
}

// One member of State under its JSON key.
struct Member {
  const char* key;
  Json (*value)(const State&);
  const void* (*address)(const State&);
};

template <auto member>
constexpr Member At(const char* key) {
  return {key, [](const State& s) { return Value(s.*member); },
          [](const State& s) -> const void* { return &(s.*member); }};
}

// The one list of the state's keys: the JSON form and StateKeys() are both made from it.
constexpr Member kMembers[] = {
    At<&State::Phase>("phase"),
    At<&State::Mode>("mode"),
    At<&State::Locale>("locale"),
    At<&State::AutoUpdate>("autoUpdate"),
    At<&State::Installed>("installed"),
    At<&State::Latest>("latest"),
    At<&State::Received>("received"),
    At<&State::Total>("total"),
    At<&State::Rate>("rate"),
    At<&State::Route>("route"),
    At<&State::Error>("error"),
    At<&State::Log>("log"),
    At<&State::Busy>("busy"),
    At<&State::Reboot>("reboot"),
    At<&State::KeepData>("keepData"),
    At<&State::Outcome>("outcome"),
    At<&State::Healthy>("healthy"),
    At<&State::Progress>("progress"),
};

// Converts to any member's type, so that brace-initialising an aggregate with n of these
// compiles exactly when it has at least n members.
struct AnyMember {
  template <class T>
  operator T() const;
};

template <class Aggregate, class... Given>
consteval std::size_t MemberCount() {
  if constexpr (requires { Aggregate{Given{}..., AnyMember{}}; }) {
    return MemberCount<Aggregate, Given..., AnyMember>();
  } else {
    return sizeof...(Given);
  }
}

static_assert(std::size(kMembers) == MemberCount<State>(), "every member of State needs its row in kMembers");

}  // namespace

Json ToJson(const Installation& installation) {
  Json j;
  j["version"] = ValidUtf8(installation.Version);
  j["directory"] = ValidUtf8(installation.Directory);
  return j;
}

Json ToJson(const OperationProgress& progress) {
  Json j;
  j["percent"] = progress.Percent;
  j["known"] = progress.Known;
  j["action"] = ValidUtf8(progress.Action);
  return j;
}

Json ToJson(const State& s) {
  Json j;
  for (const Member& m : kMembers) j[m.key] = m.value(s);
  return j;
}

std::vector<std::string> StateKeys() {
  std::vector<std::string> keys;
  for (const Member& m : kMembers) keys.emplace_back(m.key);
  return keys;
}

std::vector<const void*> stateMemberAddresses(const State& s) {
  std::vector<const void*> addresses;
  for (const Member& m : kMembers) addresses.push_back(m.address(s));
  return addresses;
}

}  // namespace vimo::setup
