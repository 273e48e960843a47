// The Windows sides of the single-instance claim that the shared suite cannot see: who may
// open the holder's pipe, and a start that meets a pipe of its name it may not open.
#include <windows.h>

#include <gtest/gtest.h>


#include "base/utf16_win.h"
#include "shell/instance_message.h"
#include "shell/single_instance.h"
#include "../shell/single_instance_peer.h"
#include "support/owner_only_pipe_win.h"

namespace vimo::shell {
namespace {

TEST(SingleInstanceWin, OnlyTheUserMayOpenThePipe) {
  const std::string id = test::UniqueId("owner-only");
  auto holder = ClaimInstance(id, {}, {});
  ASSERT_TRUE(holder && *holder);
  EXPECT_TRUE(vimo::test::AdmitsOnlyTheCurrentUser(InstanceAddress(id)));
}

// Another user's mutex under the claim's name (here one that admits nobody): the start can
// never hold the identity, and is not stopped either; it runs alone, hands nothing over and
// does not listen. (Wine keeps pipe DACLs without enforcing them, so the pipe's side of this
// cannot be shown here; mutex DACLs it enforces.)
TEST(SingleInstanceWin, AMutexOfTheNameThatAdmitsNobodyLeavesTheStartAlone) {
  const std::string id = test::UniqueId("squatted");
  const std::wstring pipeName = Utf8ToWide(InstanceAddress(id));
  const std::wstring prefix = L"\\\\.\\pipe\\";
  ASSERT_EQ(pipeName.rfind(prefix, 0), 0u);
  const std::wstring mutexName = L"Local\\" + pipeName.substr(prefix.size());  // the claim's mutex has the pipe's name

  SECURITY_DESCRIPTOR nobody{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION));
  ACL empty{};
  ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
  HANDLE squatter = CreateMutexW(&attributes, FALSE, mutexName.c_str());
  ASSERT_TRUE(squatter) << GetLastError();

  for (int start = 0; start < 2; ++start) {
    auto alone = ClaimInstance(id, {"--mode=update"}, [](const auto&, const auto&) { ADD_FAILURE() << "handed over"; });
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_TRUE(*alone) << start;
    HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(pipe, INVALID_HANDLE_VALUE) << "the start listens";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
  CloseHandle(squatter);
}

}  // namespace
}  // namespace vimo::shell
