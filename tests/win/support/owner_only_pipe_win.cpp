#include "support/owner_only_pipe_win.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "base/utf16_win.h"

namespace vimo::test {
namespace {

// The current user's SID, copied.
std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
}

}  // namespace

::testing::AssertionResult AdmitsOnlyTheCurrentUser(const std::string& pipeName) {
  HANDLE pipe = CreateFileW(Utf8ToWide(pipeName).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "cannot open: " << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD err = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor);
  CloseHandle(pipe);
  if (err != ERROR_SUCCESS) return ::testing::AssertionFailure() << "GetSecurityInfo: " << err;
  auto verdict = [&]() -> ::testing::AssertionResult {
    if (!dacl) return ::testing::AssertionFailure() << "no access list: everyone may open it";
    if (dacl->AceCount != 1) return ::testing::AssertionFailure() << dacl->AceCount << " entries, not 1";
    void* ace = nullptr;
    if (!GetAce(dacl, 0, &ace)) return ::testing::AssertionFailure() << "GetAce: " << GetLastError();
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      return ::testing::AssertionFailure() << "entry type " << int(allowed->Header.AceType);
    const std::vector<BYTE> user = CurrentUser();
    if (user.empty() || !EqualSid(&allowed->SidStart, const_cast<BYTE*>(user.data())))
      return ::testing::AssertionFailure() << "the entry is for another account";
    return ::testing::AssertionSuccess();
  }();
  LocalFree(descriptor);
  return verdict;
}

}  // namespace vimo::test
