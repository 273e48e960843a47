#include "support/root_store_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "support/temp_dir.h"

namespace vimo::test {

Error AddRootCertificate(const std::string& pemFile) {
  std::string pem = ReadFile(pemFile);
  if (pem.empty()) return Error::New("cannot read " + pemFile);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    return Error::New("not a PEM certificate: " + pemFile);
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                       nullptr, nullptr);
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size))
    return Error::New("adding the certificate to the Root store failed: error " + std::to_string(GetLastError()));
  return {};
}

}  // namespace vimo::test
