#include "support/test_ca.h"

#include <cstdlib>
#include <stdexcept>

namespace vimo::test {
namespace {
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}
}  // namespace

TestCA::TestCA() {
  std::string d = dir_.path().string();
  caFile_ = d + "/ca.pem";
  certFile_ = d + "/server.pem";
  keyFile_ = d + "/server.key";
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vimo-test-ca -keyout " + d + "/ca.key -out " +
      caFile_);
  Run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + keyFile_ + " -out " + d + "/server.csr");
  WriteFile(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:origin.vimo.test\nbasicConstraints=CA:FALSE\n");
  Run("openssl x509 -req -in " + d + "/server.csr -CA " + caFile_ + " -CAkey " + d +
      "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + certFile_);
}

}  // namespace vimo::test
