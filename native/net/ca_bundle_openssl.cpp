#include "net/ca_bundle_openssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vimo::net {

Result<std::shared_ptr<const CaBundle>> CaBundle::Load(const std::string& path) {
  auto fail = [&](const std::string& why) { return Fail("CA file \"" + path + "\": " + why); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read error");

  std::shared_ptr<CaBundle> bundle(new CaBundle);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail("out of memory");
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) {
    char why[256];
    ERR_error_string_n(ERR_get_error(), why, sizeof why);
    ERR_clear_error();
    return fail(why);
  }
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_up_ref(info->x509) == 1) bundle->certs_.push_back(info->x509);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (bundle->certs_.empty()) return fail("no certificates");
  return bundle;
}

CaBundle::~CaBundle() {
  for (X509* cert : certs_) X509_free(cert);
}

bool CaBundle::addTo(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* cert : certs_)
    if (X509_STORE_add_cert(store, cert) != 1) return false;
  return true;
}

}  // namespace vimo::net
