/*
 * Starts programs as real child processes, watches their windows from outside, and sets up and
 * clears the surroundings the tests need. A VimoSetupProcess owns one process handle, whether it
 * started the process itself or ProcessesUnder found it running, and its waits, message box search
 * and forced end go through that handle. The fixtures steer the program through environment
 * variables, which a child takes over when it is created, so they must be set before a
 * VimoSetupProcess is constructed. A process has to have ended, by itself or through end(), before
 * its object goes, or the test fails.
 */
#include "vimosetup_process_win.h"

#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include "app/base_tag.h"
#include "app/windows_command_line.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf16_win.h"
#include "platform/user_folders.h"
#include "shell/webview2_runtime.h"
#include "shell/win/webview2_loader_win.h"
#include "support/test_env.h"

namespace vimo::test {

namespace fs = std::filesystem;

namespace {

// Deleted with all its subkeys before and after each test without a runtime, which is why those
// tests keep to Wine.
constexpr wchar_t kUserRuntimeKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Gives an empty string when the window is already gone, since GetClassNameW then returns 0;
// callers simply see a class that does not match.
std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  return std::wstring(name, GetClassNameW(window, name, 64));
}

// The text of another process's window, asked of that process.
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  // GetWindowTextW does not fetch the text of a control in another process, so the messages are
  // sent directly. The timeout keeps a hung window from blocking the test; the result is then
  // empty.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kVimoSetupHangGuardMs, &length))
    return {};
  // WM_GETTEXT counts the terminating null in the size it is given but not in the count it
  // returns: for "Error" the buffer has 6 characters, 5 are reported, and the resize below drops
  // the null.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           kVimoSetupHangGuardMs, &copied))
    return {};
  text.resize(copied);
  return WideToUtf8(text);
}

struct BoxSearch {
  DWORD process;
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration at the first progress bar; the flag behind the LPARAM stays
// false if there is none.
BOOL CALLBACK HasProgressBar(HWND child, LPARAM any) {
  if (ClassOf(child) != L"msctls_progress32") return TRUE;
  *reinterpret_cast<bool*>(any) = true;
  return FALSE;
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM search) {
  auto* s = reinterpret_cast<BoxSearch*>(search);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // #32770 is the window class of every standard dialog, so the class alone does not tell a
  // message box; the OK button and the missing progress bar narrow it down. TRUE moves on to the
  // next window.
  if (owner != s->process || !IsWindowVisible(window) || ClassOf(window) != L"#32770" || !GetDlgItem(window, IDOK))
    return TRUE;
  bool progress = false;
  EnumChildWindows(window, HasProgressBar, reinterpret_cast<LPARAM>(&progress));
  if (progress) return TRUE;
  s->found = window;
  return FALSE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM text) {
  if (ClassOf(child) != L"Static") return TRUE;
  const std::string line = TextOf(child);
  auto& all = *reinterpret_cast<std::string*>(text);
  // Joins the texts with line breaks and leaves out empty ones, such as a static control that only
  // shows an icon: "A", "" and "B" give "A\nB".
  if (!line.empty()) all += all.empty() ? line : "\n" + line;
  return TRUE;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // Only text closed by a line break counts as a line: "a\nb\n" gives two lines, "a\nb" gives just
  // "a".
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

}  // namespace

fs::path TestProgramFolder() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  return fs::path(self).parent_path();
}

fs::path VimoSetupProgram() { return TestProgramFolder().parent_path() / L"installer" / L"VimoSetup.exe"; }

fs::path VimoSetupProgramWithStandIn() {
  return TestProgramFolder().parent_path() / L"win-test-helpers" / L"with-stand-in" / L"VimoSetup.exe";
}

VimoSetupProcess::VimoSetupProcess(const std::vector<std::string>& arguments, const std::string& directory,
                                   const std::string& output, const fs::path& program) {
  std::string line = app::QuoteWindowsArgument(PathToUtf8(program));
  for (const auto& a : arguments) line += " " + app::QuoteWindowsArgument(a);
  // CreateProcessW may write into its command line, so it needs a modifiable buffer of its own.
  std::wstring command = Utf8ToWide(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out = CreateFileW(Utf8ToWide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot create " << output << ": " << GetLastError();
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
  }
  PROCESS_INFORMATION pi{};
  const std::wstring dir = Utf8ToWide(directory);
  // Handles are inherited only when an output file was opened. The null environment hands the
  // child this process's variables as they are now.
  if (CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                     CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  } else {
    ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
  }
  // The child has its own inherited handle, so closing this one does not cut off its output.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

VimoSetupProcess::~VimoSetupProcess() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "VimoSetup.exe still runs at the end of the test";
    TerminateProcess(process_, 1);
    // TerminateProcess only begins the end; waiting makes sure the process is gone before the test
    // cleans up.
    WaitForSingleObject(process_, INFINITE);
  }
  CloseHandle(process_);
}

// Can be called repeatedly, as the handle stays open. It also gives -1 for a process that never
// started, and for an exit code of 0xFFFFFFFF, because long has 32 bits on Windows.
long VimoSetupProcess::exitCode() {
  DWORD code = 0;
  if (!process_ || WaitForSingleObject(process_, kVimoSetupHangGuardMs) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process_, &code))
    return -1;
  return long(code);
}

ShownMessageBox VimoSetupProcess::waitForMessageBox() {
  ShownMessageBox box;
  if (!process_) return box;
  // Wine tells no other process of a new window (SetWinEventHook stays silent), so the list is
  // looked at again every 50 ms until the box shows or the process ends.
  const DWORD pid = GetProcessId(process_);
  const ULONGLONG deadline = GetTickCount64() + kVimoSetupHangGuardMs;
  for (;;) {
    // The open handle keeps the process id from being reused, so a match belongs to this process.
    BoxSearch search{pid};
    EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
    box.window = search.found;
    if (box.window || GetTickCount64() >= deadline || WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) break;
  }
  if (box.window) {
    box.title = TextOf(box.window);
    EnumChildWindows(box.window, CollectStaticText, reinterpret_cast<LPARAM>(&box.text));
  }
  return box;
}

void VimoSetupProcess::pressOk(const ShownMessageBox& box) {
  const HWND ok = GetDlgItem(box.window, IDOK);
  // Posted rather than sent, so the call returns without waiting for the box to close. The message
  // is the one a real click on the button would give its dialog.
  PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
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
  // Without the closing backslash, C:\run would also match C:\runtime\x.exe; with it, the seven
  // characters "C:\run\" are compared with "C:\runt" and differ.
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
  // Process32FirstW fails unless the size is filled in.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // These rights cover what VimoSetupProcess does with a handle: read the exit code, wait and
    // terminate. Processes that refuse them are passed over.
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                           entry.th32ProcessID);
    if (!p) continue;
    std::wstring image(32768, L'\0');
    // Holds the buffer's size going in and the path's length coming out, so it is set anew for
    // each process.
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

std::string StateAndPageScript() {
  using nlohmann::json;
  return json::array({{{"call", "State"}, {"args", json::array()}}, {{"fetch", "/installer/app.js"}}, {{"quit", true}}})
      .dump();
}

std::string VimoSetupFixture::startPageDigest() const {
  const std::string index = ReadFile(pageFolder_ + "\\index.html");
  return Sha256Hex(app::InsertBaseTag(app::StripBaseTags(index), "/installer/"));
}

std::vector<std::string> VimoSetupFixture::serverArguments() const {
  return {"--ui-url=" + server_ + "/installer/", "--config-url=" + server_ + "/config"};
}

std::vector<std::string> VimoSetupFixture::runtimeArguments() const {
  std::vector<std::string> arguments = {"--runtime"};
  for (auto& a : serverArguments()) arguments.push_back(a);
  return arguments;
}

void VimoSetupWithoutRuntimeFixture::SetUp() {
  // GoogleTest still calls TearDown after a skip, so TearDown asks UnderWine() again before it
  // touches the registry.
  if (!UnderWine()) GTEST_SKIP() << "changes the user's WebView2 registration: Wine only";
  RegDeleteTreeW(HKEY_CURRENT_USER, kUserRuntimeKey);
  VimoSetupFixture::SetUp();
  ASSERT_TRUE(fs::exists(VimoSetupProgramWithStandIn())) << PathToUtf8(VimoSetupProgramWithStandIn());
  auto found = webview2::FindRuntime();
  ASSERT_FALSE(found) << "a WebView2 runtime is there at the start: " << found->client_dll;
}

void VimoSetupWithoutRuntimeFixture::TearDown() {
  VimoSetupFixture::TearDown();
  if (UnderWine()) RegDeleteTreeW(HKEY_CURRENT_USER, kUserRuntimeKey);
}

void VimoSetupWithoutRuntimeFixture::standIn(bool installs, const std::string& exitCode) {
  const fs::path runtime = TestProgramFolder().parent_path() / L"win-test-helpers" / L"fake_webview2_browser.dll";
  // The earlier variable object ends before its successor is made, so two never hold the same name
  // at once. Call this before starting the program.
  standInInstall_.reset();
  standInInstall_.emplace(L"FAKE_WEBVIEW2_BOOTSTRAPPER_INSTALL",
                          installs ? std::optional(PathToUtf8(runtime)) : std::nullopt);
  standInExit_.reset();
  standInExit_.emplace(L"FAKE_WEBVIEW2_BOOTSTRAPPER_EXIT", exitCode.empty() ? std::nullopt : std::optional(exitCode));
}

std::vector<std::string> VimoSetupWithoutRuntimeFixture::standInRuns() const {
  std::error_code ec;
  return fs::exists(PathFromUtf8(standInLog_), ec) ? Lines(ReadFile(standInLog_)) : std::vector<std::string>{};
}

std::string VimoSetupWithoutRuntimeFixture::cacheFolder() const {
  return platform::UserFoldersUnder(localAppData()).cache;
}

}  // namespace vimo::test
