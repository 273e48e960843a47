// HTTPS through the WinHTTP transport: trusted when the server's CA is in the current user's
// Root store, refused when it is not. A program of its own, as Wine's chain engine reads the
// stores once per process: the CA goes in before the first handshake.
#include <gtest/gtest.h>

#include "net/transport_settings.h"
#include "support/blob.h"
#include "support/root_store_win.h"
#include "support/test_env.h"

namespace vimo::net {
namespace {

Result<ResponsePtr> Get(const std::string& url) {
  Request r;
  r.url = url;
  return NewTransport(TransportSettings{})->RoundTrip(r);
}

TEST(WinHttpTls, TrustsTheSystemStoreOnly) {
  ASSERT_FALSE(test::AddRootCertificate(test::RequiredEnv("VIMO_TEST_CA_FILE")));

  auto trusted = Get(test::RequiredEnv("VIMO_TEST_API_TLS_URL") + "/installer/blob.bin");
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ((*trusted)->status, 200);
  auto body = ReadAtMost(*(*trusted)->body, test::kBlobSize + 1);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_FALSE(body->truncated);
  EXPECT_TRUE(body->data == test::BlobBytes(0, test::kBlobSize));

  // A server whose CA is in no store.
  auto refused = Get(test::RequiredEnv("VIMO_TEST_API_STRANGER_URL") + "/installer/blob.bin");
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message();
  EXPECT_TRUE(message.starts_with("WinHTTP error 12157") || message.starts_with("WinHTTP error 12175")) << message;
}

}  // namespace
}  // namespace vimo::net
