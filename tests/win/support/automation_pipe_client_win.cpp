#include "support/automation_pipe_client_win.h"

#include "base/utf16_win.h"

namespace vimo::test {

AutomationPipeClient::AutomationPipeClient(const std::string& pipeName, HANDLE process, DWORD guardMs)
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), guardMs_(guardMs) {
  const std::wstring wide = Utf8ToWide(pipeName);
  const ULONGLONG deadline = GetTickCount64() + guardMs;
  while (GetTickCount64() < deadline) {
    pipe_ = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) return;
    if (GetLastError() == ERROR_PIPE_BUSY) {
      // Every instance is taken until the pipe makes its next one.
      WaitNamedPipeW(wide.c_str(), 1000);
    } else if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
      return;  // the process ended without listening; the pause between looks ends with it too
    }
  }
}

AutomationPipeClient::~AutomationPipeClient() {
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  if (event_) CloseHandle(event_);
}

bool AutomationPipeClient::transfer(bool write, char* data, DWORD size, DWORD& moved) {
  OVERLAPPED ov{};
  ov.hEvent = event_;
  ResetEvent(event_);
  moved = 0;
  BOOL ok = write ? WriteFile(pipe_, data, size, nullptr, &ov) : ReadFile(pipe_, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(event_, guardMs_) != WAIT_OBJECT_0) {
    CancelIoEx(pipe_, &ov);
    GetOverlappedResult(pipe_, &ov, &moved, TRUE);  // the buffer is ours again only after this
    return false;
  }
  return GetOverlappedResult(pipe_, &ov, &moved, FALSE) && moved > 0;
}

nlohmann::json AutomationPipeClient::ask(const nlohmann::json& request) {
  std::string line = request.dump() + "\n";
  DWORD n = 0;
  if (pipe_ == INVALID_HANDLE_VALUE || !transfer(true, line.data(), DWORD(line.size()), n) || n != line.size())
    return "no answer";
  std::string answer;
  char c = 0;
  while (transfer(false, &c, 1, n) && c != '\n') answer += c;
  if (c != '\n') return "no answer";
  return nlohmann::json::parse(answer, nullptr, false);
}

}  // namespace vimo::test
