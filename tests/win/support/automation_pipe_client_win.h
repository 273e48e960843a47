// A client of the shell's automation pipe (shell/automation_protocol.h) in another process:
// one JSON request a line, one JSON answer a line.
#pragma once

#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

namespace vimo::test {

class AutomationPipeClient {
 public:
  // Connects to `pipeName` once `process` listens there; fails when the process ends first or
  // after `guardMs`. Every answer is also waited for at most `guardMs`: the guard only keeps a
  // broken program from hanging the test.
  // `process` may be this process's own pseudo handle, for a shell running in the test.
  AutomationPipeClient(const std::string& pipeName, HANDLE process, DWORD guardMs = 120000);
  ~AutomationPipeClient();
  AutomationPipeClient(const AutomationPipeClient&) = delete;
  AutomationPipeClient& operator=(const AutomationPipeClient&) = delete;

  bool open() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // The answer to `request`; the text "no answer" when the channel is gone or silent.
  nlohmann::json ask(const nlohmann::json& request);

 private:
  // One overlapped transfer, waited for within the guard; false when it did not complete.
  bool transfer(bool write, char* data, DWORD size, DWORD& moved);

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  DWORD guardMs_;
};

}  // namespace vimo::test
