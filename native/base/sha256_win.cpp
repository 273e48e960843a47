#include <windows.h>
#include <bcrypt.h>

#include <exception>

#include "base/sha256.h"

namespace vimo {
namespace {

class BCryptSha256 final : public Sha256 {
 public:
  BCryptSha256() {
    if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
        BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) < 0)
      std::terminate();
  }
  ~BCryptSha256() override {
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  void update(const void* data, std::size_t len) override {
    // BCryptHashData takes a 32-bit length.
    auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
      ULONG chunk = len > 0x40000000 ? 0x40000000 : static_cast<ULONG>(len);
      BCryptHashData(hash_, const_cast<PUCHAR>(p), chunk, 0);
      p += chunk;
      len -= chunk;
    }
  }
  Digest finish() override {
    Digest d{};
    BCryptFinishHash(hash_, d.data(), static_cast<ULONG>(d.size()), 0);
    return d;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256> Sha256::New() { return std::make_unique<BCryptSha256>(); }

}  // namespace vimo
