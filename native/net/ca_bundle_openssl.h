// Certificates from a PEM file, trusted by TLS connections in addition to the system store.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::net {

class CaBundle {
 public:
  // Reads every certificate of the file; fails when it cannot be read or holds none.
  static Result<std::shared_ptr<const CaBundle>> Load(const std::string& path);
  ~CaBundle();
  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;

  // Adds the certificates to the trust store of `ctx`, keeping what it already trusts.
  bool addTo(SSL_CTX* ctx) const;

 private:
  CaBundle() = default;
  std::vector<X509*> certs_;
};

}  // namespace vimo::net
