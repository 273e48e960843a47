/*
 * Starts a child with CreateProcessW, its standard input and output joined to pipes, and keeps the
 * process handle until destruction. Through that handle the child can be waited for and asked for
 * its exit code repeatedly, even after it has ended, so no reaped state is needed. The destructor
 * terminates a child that still runs before it closes the handles.
 */
#include "platform/piped_child.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "base/utf16_win.h"

namespace vimo::test {
namespace {

// Quoted for CommandLineToArgvW: backslashes before a quote doubled, quotes escaped.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

}  // namespace

struct PipedChild::System {
  HANDLE process = nullptr;
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  std::uint32_t pid = 0;
};

PipedChild::PipedChild(const std::string& image, const std::vector<std::string>& args)
    : system_(std::make_unique<System>()) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &system_->in, &inherit, 0) || !CreatePipe(&system_->out, &childOut, &inherit, 0))
    throw std::runtime_error("CreatePipe");
  // Both pipes were created inheritable. Without this the child would inherit the write end of its
  // own input and would not see it end when closeInput closes the copy here.
  SetHandleInformation(system_->in, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(system_->out, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = Quote(Utf8ToWide(image));
  for (const auto& a : args) command += L" " + Quote(Utf8ToWide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring wideImage = Utf8ToWide(image);
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
  // inheritance must be on for the child to receive its pipe ends.
  BOOL ok = CreateProcessW(wideImage.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child has its own copies now. If the write end of its output stayed open here, readLine
  // would block after the child's end instead of returning.
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!ok) throw std::runtime_error("CreateProcessW " + image + ": " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  system_->process = pi.hProcess;
  system_->pid = pi.dwProcessId;
}

PipedChild::~PipedChild() {
  if (running()) {
    TerminateProcess(system_->process, 1);
    WaitForSingleObject(system_->process, INFINITE);
  }
  closeInput();
  CloseHandle(system_->out);
  CloseHandle(system_->process);
}

std::uint32_t PipedChild::pid() const { return system_->pid; }

std::string PipedChild::readLine() {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(system_->out, &c, 1, &n, nullptr) && n == 1 && c != '\n')
    if (c != '\r') line += c;
  return line;
}

void PipedChild::closeInput() {
  if (system_->in) CloseHandle(system_->in);
  system_->in = nullptr;
}

int PipedChild::wait() {
  WaitForSingleObject(system_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(system_->process, &code);
  return static_cast<int>(code);
}

// A zero timeout asks without waiting: the handle is signalled once the process has ended.
bool PipedChild::running() const { return WaitForSingleObject(system_->process, 0) == WAIT_TIMEOUT; }

std::string HelperImage() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  // Starts from the running test program: for out\tests\t.exe this is
  // out\win-test-helpers\platform_win_helper.exe.
  auto helper = std::filesystem::path(self).parent_path().parent_path() / L"win-test-helpers" / L"platform_win_helper.exe";
  return WideToUtf8(helper.wstring());
}

void InstallHelper(const std::string& path) {
  std::filesystem::path target(Utf8ToWide(path));
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(std::filesystem::path(Utf8ToWide(HelperImage())), target,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace vimo::test
