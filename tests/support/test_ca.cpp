/*
 * Builds a certificate authority and a server certificate by running the openssl tool in a
 * temporary folder owned by the object. The order counts: the authority's key and certificate and
 * the server's request must exist before the last command signs. The files go when the object
 * does.
 */
#include "support/test_ca.h"

#include <cstdlib>
#include <stdexcept>

namespace vimo::test {
namespace {
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// One word for the shell, whatever the path holds (temporary folders have blanks).
std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A quote closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

TestCA::TestCA() {
  std::string d = dir_.path().string();
  caFile_ = d + "/ca.pem";
  certFile_ = d + "/server.pem";
  keyFile_ = d + "/server.key";
  const std::string caKey = Quoted(d + "/ca.key"), csr = Quoted(d + "/server.csr");
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vimo-test-ca -keyout " + caKey + " -out " +
      Quoted(caFile_));
  Run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + Quoted(keyFile_) + " -out " + csr);
  WriteFile(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:origin.vimo.test\nbasicConstraints=CA:FALSE\n");
  Run("openssl x509 -req -in " + csr + " -CA " + Quoted(caFile_) + " -CAkey " + caKey +
      " -CAcreateserial -days 2 -extfile " + Quoted(d + "/ext.cnf") + " -out " + Quoted(certFile_));
}

}  // namespace vimo::test
