// Holds a Windows Installer session of the sample launcher's "held" package until the test lets
// it go: the package runs this program from a custom action when VIMO_TEST_MSI_HOLD names it.
// It sets the event "<VIMO_TEST_MSI_HOLD_EVENT>-held" and waits for "<...>-release".
#include <windows.h>

#include <string>

int main() {
  wchar_t base[256];
  const DWORD n = GetEnvironmentVariableW(L"VIMO_TEST_MSI_HOLD_EVENT", base, 256);
  if (n == 0 || n >= 256) return 2;
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(base, n) + L"-held").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(base, n) + L"-release").c_str());
  if (!held || !release) return 3;
  SetEvent(held);
  // The guard only keeps a lost test from holding Windows Installer for ever.
  const DWORD waited = WaitForSingleObject(release, 300000);
  CloseHandle(release);
  CloseHandle(held);
  return waited == WAIT_OBJECT_0 ? 0 : 4;
}
