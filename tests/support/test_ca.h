// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the openssl tool, so that tests speak real HTTPS on loopback.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace vimo::test {

class TestCA {
 public:
  TestCA();
  const std::string& caFile() const { return caFile_; }       // PEM of the authority
  const std::string& certFile() const { return certFile_; }   // server certificate, PEM
  const std::string& keyFile() const { return keyFile_; }     // server key, PEM

 private:
  TempDir dir_;
  std::string caFile_, certFile_, keyFile_;
};

}  // namespace vimo::test
