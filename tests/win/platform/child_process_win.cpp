#include "platform/child_process_win.h"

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

WinChild::WinChild(const std::string& image, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &in_, &inherit, 0) || !CreatePipe(&out_, &childOut, &inherit, 0))
    throw std::runtime_error("CreatePipe");
  SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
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
  BOOL ok = CreateProcessW(wideImage.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!ok) throw std::runtime_error("CreateProcessW " + image + ": " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
}

WinChild::~WinChild() {
  if (running()) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  closeInput();
  CloseHandle(out_);
  CloseHandle(process_);
}

std::string WinChild::readLine() {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
    if (c != '\r') line += c;
  return line;
}

void WinChild::closeInput() {
  if (in_) CloseHandle(in_);
  in_ = nullptr;
}

unsigned long WinChild::wait() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

bool WinChild::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::string HelperImage() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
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
