/*
 * Turns Windows error codes into error values and converts text between UTF-8 and the wide strings
 * Windows calls take. SystemError wraps a shared sentinel for the kinds callers test for and falls
 * back to the system's message for the rest. WidePath also normalises paths, while WideText and
 * NarrowText convert plain text.
 */
#include "platform/system_error_win.h"

#include <windows.h>

#include "platform/os_errors.h"
#include "platform/paths.h"

namespace vimo::platform {
namespace {

std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and stores its address through the
  // cast pointer, so LocalFree must release it. On failure the length is 0 and the text stays
  // empty.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  // System messages usually end in a full stop and a line break, which would sit badly before the
  // code in brackets.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  auto narrow = NarrowText(text);
  std::string out = narrow && !narrow->empty() ? *narrow : "Windows error";
  return out + " (" + std::to_string(code) + ")";
}

// wchar_t has 16 bits on Windows, so units are copied one by one and surrogate pairs stay intact.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

Error SystemError(const std::string& op, const std::string& path, unsigned long code) {
  std::string context = path.empty() ? op : op + " " + path;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error::Wrap(context, errors::NotExist());
    case ERROR_ACCESS_DENIED:
      return Error::Wrap(context, errors::AccessDenied());
    case ERROR_SHARING_VIOLATION:
      return Error::Wrap(context, errors::Busy());
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Error::Wrap(context, errors::Exists());
    default:
      return Error::New(context + ": " + SystemText(code));
  }
}

Result<std::wstring> WidePath(const std::string& path) {
  const PathStyle& paths = PathStyle::Windows();
  // The extended-length form takes the path literally: no "." or ".." and no "/" in it.
  bool literal = path.starts_with("\\\\?\\");
  // Only absolute paths without the literal prefix are cleaned; relative ones are passed on as
  // given.
  auto pointer = filePointer(!literal && paths.isAbsolute(path) ? paths.clean(path) : path);
  if (!pointer) return Fail(pointer.error());
  return Wide(*pointer);
}

Result<std::wstring> WideText(std::string_view text) {
  auto wide = ToUtf16(text);
  if (!wide) return Fail(wide.error());
  return Wide(*wide);
}

Result<std::string> NarrowText(std::wstring_view text) {
  return ToUtf8(std::u16string(text.begin(), text.end()));
}

}  // namespace vimo::platform
