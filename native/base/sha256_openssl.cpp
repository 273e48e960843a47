#include <openssl/evp.h>

#include <exception>

#include "base/sha256.h"

namespace vimo {
namespace {

class OpenSslSha256 final : public Sha256 {
 public:
  OpenSslSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::terminate();
  }
  ~OpenSslSha256() override { EVP_MD_CTX_free(ctx_); }
  void update(const void* data, std::size_t len) override { EVP_DigestUpdate(ctx_, data, len); }
  Digest finish() override {
    Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d.data(), &n);
    return d;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Sha256> Sha256::New() { return std::make_unique<OpenSslSha256>(); }

}  // namespace vimo
