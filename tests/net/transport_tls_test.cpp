// HTTPS: trust through the extra CA file, and HTTP/2 where the server offers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "body_pattern.h"
#include "support/child_process.h"
#include "free_port.h"
#include "loopback_server.h"
#include "net/http.h"
#include "net/transport_settings.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "transport_test_helpers.h"

namespace vimo::net {
namespace {

using test::Get;
using test::LoopbackServer;
using test::ReadAll;
using ::testing::HasSubstr;

// Each TEST_F gets a fresh fixture, so each test has its own CA. The same `ca_` gives the server
// its certificate and the client its trust file, so a request succeeds only if `extraCaFile` took
// effect.
class TransportTls : public ::testing::Test {
 protected:
  test::TestCA ca_;
};

TEST_F(TransportTls, TrustsExtraCaFile) {
  LoopbackServer server(
      [](httplib::Server& s) {
        s.Get("/hello",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
      },
      ca_);
  auto settings = test::LocalSettings();
  settings.extraCaFile = ca_.caFile();
  auto transport = NewTransport(settings);
  for (int i = 0; i < 2; ++i) {  // the second may reuse the first one's connection
    auto resp = transport->RoundTrip(Get(server.url("/hello")));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ((*resp)->status, 200);
    EXPECT_EQ(ReadAll(*(*resp)->body), "secure");
  }

  // The same server and URL, now without the extra CA file. The refusal shows that the success
  // above came from `extraCaFile` and not from skipped verification.
  auto untrusted = NewTransport(test::LocalSettings())->RoundTrip(Get(server.url("/hello")));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().message(), HasSubstr("certificate"));
}

TEST_F(TransportTls, UnusableCaFileFailsEveryRequest) {
  test::TempDir dir;
  test::WriteFile(dir.file("empty.pem"), "no certificates here\n");
  // One path does not exist, the other can be read but holds no certificate. Both must be reported
  // with the path.
  for (const std::string& path : {dir.file("missing.pem"), dir.file("empty.pem")}) {
    SCOPED_TRACE(path);
    auto settings = test::LocalSettings();
    settings.extraCaFile = path;
    auto transport = NewTransport(settings);
    // No server is started for these URLs. The error has to name the CA file, so a mere refused
    // connection would not satisfy the check. Plain http fails as well, although it needs no
    // certificate.
    for (const char* url : {"https://127.0.0.1:1/", "http://127.0.0.1:1/"}) {
      auto resp = transport->RoundTrip(Get(url));
      ASSERT_FALSE(resp.has_value());
      EXPECT_THAT(resp.error().message(), HasSubstr(path));
    }
  }
}

TEST_F(TransportTls, NegotiatesHttp2) {
  // 4,194,304 bytes, far more than HTTP/2's default flow-control window of 65,535, so the body
  // cannot arrive under one default window.
  constexpr std::size_t kSize = 4 << 20;
  test::TempDir docs;
  test::WriteFile(docs.file("big.bin"), test::Pattern(0, kSize));
  test::WriteFile(docs.file("small.txt"), "over h2");
  std::string port = std::to_string(test::FreeLoopbackPort());
  // nghttpd speaks nothing but HTTP/2 over TLS: any answer from it came over HTTP/2.
  auto nghttpd = test::ChildProcess::Start({.argv = {"/usr/sbin/nghttpd", "-v", "-a", "127.0.0.1", "-d",
                                                     docs.path().string(), port, ca_.keyFile(), ca_.certFile()},
                                            .env = {},
         .keepFd = -1,
         .quiet = false,
         .collectOutput = true});
  ASSERT_TRUE(nghttpd) << nghttpd.error().message();
  // A request sent before nghttpd listens could be refused, so its collected output is watched for
  // this line first.
  ASSERT_TRUE((*nghttpd)->waitForOutput("listen 127.0.0.1:" + port)) << (*nghttpd)->output();

  auto settings = test::LocalSettings();
  settings.extraCaFile = ca_.caFile();
  auto transport = NewTransport(settings);
  std::string base = "https://127.0.0.1:" + port;

  auto big = transport->RoundTrip(Get(base + "/big.bin"));
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ((*big)->status, 200);
  EXPECT_EQ((*big)->contentLength, static_cast<std::int64_t>(kSize));
  // HTTP/2 field names travel in lower case.
  EXPECT_TRUE(std::any_of((*big)->headers.fields().begin(), (*big)->headers.fields().end(),
                          [](const auto& f) { return f.first == "content-length"; }));
  std::string data;
  char buf[1000];
  // Stops at 0 bytes, the end of the body, or at an error. An error leaves `data` short, which the
  // comparison below catches.
  for (Result<std::size_t> n; (n = (*big)->body->read(buf, sizeof buf)) && *n > 0;) data.append(buf, *n);
  // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both 4 MiB strings on a mismatch.
  EXPECT_TRUE(data == test::Pattern(0, kSize)) << "body differs, " << data.size() << " bytes";

  // Sent on the same transport once the big body has been read to its end.
  auto small = transport->RoundTrip(Get(base + "/small.txt"));
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_EQ(ReadAll(*(*small)->body), "over h2");
}

}  // namespace
}  // namespace vimo::net
