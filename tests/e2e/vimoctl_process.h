// vimoctl run as a real process of a test user of its own: its environment holds only that
// user's directories, and its JSON state lines are read as it prints them.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vimo::e2e {

using Json = nlohmann::ordered_json;

class VimoctlProcess {
 public:
  // Runs VIMOCTL_EXE with `args` and exactly the variables of `env` (plus PATH).
  VimoctlProcess(const std::map<std::string, std::string>& env, const std::vector<std::string>& args);
  ~VimoctlProcess();
  VimoctlProcess(const VimoctlProcess&) = delete;
  VimoctlProcess& operator=(const VimoctlProcess&) = delete;

  // The next line printed, without its line feed; none at the end of the output.
  std::optional<std::string> readLine();
  // The next state line, parsed; none at the end of the output.
  std::optional<Json> nextState();
  // Reads the states that remain and reaps the process; its exit status (-1: killed).
  int finish();

  std::vector<Json> states;  // every state read so far

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

// A run of vimoctl to its end: the exit status and every state it printed.
struct VimoctlRun {
  int status = -1;
  std::vector<Json> states;

  const Json& last() const { return states.back(); }
  // Whether any state had `phase`.
  bool saw(const std::string& phase) const;
  // The last state's text member `key`; "(none)" when there is none.
  std::string field(const char* key) const;
};
std::ostream& operator<<(std::ostream& os, const VimoctlRun& run);

// Runs vimoctl with `args` and exactly the variables of `env` (plus PATH) to its end.
VimoctlRun RunVimoctl(const std::map<std::string, std::string>& env, const std::vector<std::string>& args);

}  // namespace vimo::e2e
