// Certificates from a PEM file, trusted by TLS connections in addition to the system store.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace vimo::net {

class CaBundle {
 public:
  // Reads the file once; fails when it cannot be read, is malformed or holds no certificate.
  static Result<std::shared_ptr<const CaBundle>> Load(const std::string& path);

  // Adds the certificates to the trust store of `ctx`, keeping what it already trusts.
  bool addTo(SSL_CTX* ctx) const;

 private:
  explicit CaBundle(std::string pem) : pem_(std::move(pem)) {}
  // Kept as text: every context parses its own copies, as OpenSSL fills in certificate
  // fields lazily and one X509 object used by handshakes on several threads races.
  std::string pem_;
};

}  // namespace vimo::net
