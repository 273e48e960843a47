// Writes the setup page tests' fixture to FILE: `blank`, the state with nothing set; `idle`, the
// state after a refresh on a machine with nothing installed, which the tests' states start from;
// `full`, the state with every member set; and the words of its phases, modes and outcome codes.
// The page's tests build their states from it, so they meet every key the record has.
#include <fstream>
#include <iostream>

#include "setup/state_json.h"
#include "setup/testing/sample_state.h"
#include "setup/vocabulary.h"

int main(int argc, char** argv) {
  using namespace vimo::setup;
  if (argc != 2) {
    std::cerr << "usage: write_state_fixture FILE\n";
    return 2;
  }
  nlohmann::ordered_json fixture;
  fixture["blank"] = ToJson(State{});
  State idle;
  idle.Phase = phase::kReady;
  idle.Mode = mode::kAuto;
  idle.Locale = "en";
  idle.KeepData = true;
  fixture["idle"] = ToJson(idle);
  fixture["full"] = ToJson(SampleState());
  fixture["phases"] = kPhases;
  fixture["modes"] = kModes;
  fixture["outcomes"] = kOutcomes;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << fixture.dump(2) << '\n';
  out.close();
  if (!out) {
    std::cerr << "write_state_fixture: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
