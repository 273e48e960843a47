#include <windows.h>

#include <memory>
#include <type_traits>

#include "base/utf16_win.h"
#include "msi/launch.h"

namespace vimo::msi {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return WideToUtf8(message);
}

Error failure(const std::string& program, DWORD code) {
  return Error::New("start " + program + ": " + systemMessage(code));
}

}  // namespace

Error StartDetached(const std::string& program, const std::string& workingDirectory) {
  if (program.find('\0') != std::string::npos || workingDirectory.find('\0') != std::string::npos)
    return Error::New("invalid argument");
  std::wstring application = Utf8ToWide(program);
  std::wstring directory = Utf8ToWide(workingDirectory);
  // A path cannot hold a double quote, so quoting it is enough for a path with blanks.
  std::wstring commandLine = L"\"" + application + L"\"";

  // The null device for all three standard streams, the only handle the child inherits.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  OwnedHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null.get() == INVALID_HANDLE_VALUE) {
    null.release();
    return failure(program, ::GetLastError());
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  AttributeList attributes(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]));
  if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
    DWORD code = ::GetLastError();
    delete[] reinterpret_cast<char*>(attributes.release());
    return failure(program, code);
  }
  HANDLE inherited[] = {null.get()};
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
    return failure(program, ::GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, directory.c_str(), &startup.StartupInfo, &started))
    return failure(program, ::GetLastError());
  // Nothing of ours waits for the launcher: its handles are released at once, which never stops it.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace vimo::msi
