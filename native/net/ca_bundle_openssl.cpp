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
namespace {

// Calls `use` with each certificate of `pem`; false when the text is malformed.
template <class Use>
bool ForEachCertificate(const std::string& pem, Use use) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
    if (X509* cert = sk_X509_INFO_value(infos, i)->x509) use(cert);
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return true;
}

}  // namespace

Result<std::shared_ptr<const CaBundle>> CaBundle::Load(const std::string& path) {
  auto fail = [&](const std::string& why) { return Fail("CA file \"" + path + "\": " + why); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read error");

  int count = 0;
  if (!ForEachCertificate(pem, [&](X509*) { ++count; })) {
    char why[256] = "malformed";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, why, sizeof why);
    ERR_clear_error();
    return fail(why);
  }
  if (count == 0) return fail("no certificates");
  return std::shared_ptr<const CaBundle>(new CaBundle(std::move(pem)));
}

bool CaBundle::addTo(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  bool added = true;
  bool parsed = ForEachCertificate(pem_, [&](X509* cert) { added = X509_STORE_add_cert(store, cert) == 1 && added; });
  return parsed && added;
}

}  // namespace vimo::net
