#include "vimosetup_process_win.h"

#include <tlhelp32.h>

#include "app/windows_command_line.h"
#include "base/path_text.h"
#include "base/utf16_win.h"
#include "shell/webview2_runtime.h"
#include "support/test_env.h"

namespace vimo::test {

namespace fs = std::filesystem;

fs::path TestProgramFolder() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  return fs::path(self).parent_path();
}

fs::path VimoSetupProgram() { return TestProgramFolder().parent_path() / L"installer" / L"VimoSetup.exe"; }

VimoSetupProcess::VimoSetupProcess(const std::vector<std::string>& arguments, const std::string& directory,
                                   const std::string& output, const fs::path& program) {
  std::string line = app::QuoteWindowsArgument(PathToUtf8(program));
  for (const auto& a : arguments) line += " " + app::QuoteWindowsArgument(a);
  std::wstring command = Utf8ToWide(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out = CreateFileW(Utf8ToWide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
  }
  PROCESS_INFORMATION pi{};
  const std::wstring dir = Utf8ToWide(directory);
  if (CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                     CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  } else {
    ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

VimoSetupProcess::~VimoSetupProcess() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "VimoSetup.exe still runs at the end of the test";
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  CloseHandle(process_);
}

long VimoSetupProcess::exitCode() {
  DWORD code = 0;
  if (!process_ || WaitForSingleObject(process_, kVimoSetupHangGuardMs) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process_, &code))
    return -1;
  return long(code);
}

bool VimoSetupProcess::running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void VimoSetupProcess::end() {
  if (!running()) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, kVimoSetupHangGuardMs);
}

namespace {

// Whether PATH lies inside FOLDER, compared as Windows does (case-insensitive).
bool Inside(const std::wstring& path, std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return path.size() > folder.size() &&
         CompareStringOrdinal(path.c_str(), int(folder.size()), folder.c_str(), int(folder.size()), TRUE) ==
             CSTR_EQUAL;
}

}  // namespace

std::vector<std::unique_ptr<VimoSetupProcess>> ProcessesUnder(const fs::path& folder) {
  std::vector<std::unique_ptr<VimoSetupProcess>> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                           entry.th32ProcessID);
    if (!p) continue;
    std::wstring image(32768, L'\0');
    DWORD n = DWORD(image.size());
    if (QueryFullProcessImageNameW(p, 0, image.data(), &n) && Inside(image.substr(0, n), folder.wstring()))
      found.push_back(std::make_unique<VimoSetupProcess>(p));
    else
      CloseHandle(p);
  }
  CloseHandle(snapshot);
  return found;
}

void VimoSetupFixture::SetUp() {
  server_ = RequiredEnv("VIMO_TEST_SETUP_URL");
  pageFolder_ = RequiredEnv("VIMO_TEST_SETUP_PAGE_DIR");
  ASSERT_FALSE(server_.empty() || pageFolder_.empty());
  ASSERT_TRUE(fs::exists(VimoSetupProgram())) << PathToUtf8(VimoSetupProgram());
  const fs::path dll = PathFromUtf8(webview2::JoinWindowsPath(runtime_.utf8(), webview2::kClientDllInFolder));
  fs::create_directories(dll.parent_path());
  fs::copy_file(TestProgramFolder().parent_path() / L"win-test-helpers" / L"fake_webview2_browser.dll", dll);
  fs::create_directories(PathFromUtf8(localAppData()));
}

std::vector<std::string> VimoSetupFixture::serverArguments() const {
  return {"--ui-url=" + server_ + "/installer/", "--config-url=" + server_ + "/config"};
}

std::vector<std::string> VimoSetupFixture::runtimeArguments() const {
  std::vector<std::string> arguments = {"--runtime"};
  for (auto& a : serverArguments()) arguments.push_back(a);
  return arguments;
}

}  // namespace vimo::test
