// The api-server command line.
#include "tools/api-server/command_line.h"

#include <gtest/gtest.h>

namespace vimo::api_server {
namespace {

TEST(ParseCommandLine, DefaultsListenOnLoopback) {
  auto cl = ParseCommandLine({});
  // ASSERT stops the test here, since the lines below dereference the result.
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->options.host, "127.0.0.1");
  EXPECT_EQ(cl->options.port, 8080);
  EXPECT_FALSE(cl->help);
  EXPECT_FALSE(cl->options.quiet);
}

TEST(ParseCommandLine, ReadsEveryOption) {
  // The list mixes the two spellings, "--name value" and "--name=value", and repeats --mirror and
  // --fault to show that repeated options add up.
  auto cl = ParseCommandLine({"--listen", "localhost:0", "--tls-cert", "c.pem", "--tls-key=k.pem", "--origin",
                              "https://127.0.0.1:8443/", "--packages", "pk", "--installer=web", "--mirror",
                              "http://127.0.0.1:1", "--mirror=http://localhost:2/m/", "--fault", "*:status=503",
                              "--fault=/packages/:drop-after=5", "--quiet"});
  ASSERT_TRUE(cl) << cl.error().message();
  const auto& o = cl->options;
  EXPECT_EQ(o.host, "localhost");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.tlsCert, "c.pem");
  EXPECT_EQ(o.tlsKey, "k.pem");
  // The trailing slash given on the command line is dropped. The second mirror loses its slash too
  // but keeps its path, so "/m/" becomes "/m".
  EXPECT_EQ(o.origin, "https://127.0.0.1:8443");
  EXPECT_EQ(o.packagesDir, "pk");
  EXPECT_EQ(o.installerDir, "web");
  EXPECT_EQ(o.mirrors, (std::vector<std::string>{"http://127.0.0.1:1", "http://localhost:2/m"}));
  // The count is asserted first because the next lines index into the vector. Rules keep the order
  // they were given in, which decides between rules of the same kind.
  ASSERT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.faults[0].kind, FaultKind::Status);
  EXPECT_EQ(o.faults[1].pathPrefix, "/packages/");
  EXPECT_TRUE(o.quiet);
}

// The brackets around an IPv6 address separate its colons from the one before the port, and they
// are not part of the host. Both ends of the port range, 0 and 65535, are accepted.
TEST(ParseCommandLine, ListenAddresses) {
  struct Case {
    const char* listen;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"[::1]:0", "::1", 0},
  };
  for (const auto& c : cases) {
    auto cl = ParseCommandLine({"--listen", c.listen});
    ASSERT_TRUE(cl) << c.listen;
    EXPECT_EQ(cl->options.host, c.host);
    EXPECT_EQ(cl->options.port, c.port);
  }
}

TEST(ParseCommandLine, Help) {
  auto cl = ParseCommandLine({"--help"});
  ASSERT_TRUE(cl);
  EXPECT_TRUE(cl->help);
}

TEST(ParseCommandLine, RefusesBadArguments) {
  using Args = std::vector<std::string>;
  // A certificate without a key is refused, and so is a key without a certificate. An option that
  // needs a value fails when it is last in the list, and a flag fails when given one.
  for (const auto& args : {
           Args{"--nope"},
           Args{"packages"},
           Args{"--listen"},
           Args{"--listen", "8080"},
           Args{"--listen", ":8080"},
           Args{"--listen", "127.0.0.1:"},
           Args{"--listen", "127.0.0.1:65536"},
           Args{"--listen", "127.0.0.1:-1"},
           Args{"--listen", "127.0.0.1:80x"},
           Args{"--tls-cert", "c.pem"},
           Args{"--tls-key", "k.pem"},
           Args{"--origin", "127.0.0.1:8080"},
           Args{"--origin", "ftp://127.0.0.1/"},
           Args{"--mirror", "http://127.0.0.1/#x"},
           Args{"--mirror", "http://user@127.0.0.1/"},
           Args{"--fault", "*:teapot"},
           Args{"--fault"},
           Args{"--quiet=yes"},
           Args{"--help=1"},
       }) {
    auto cl = ParseCommandLine(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(cl) << joined;
    // The error is read only after a refusal, because a result that parsed holds no error.
    if (!cl) {
      EXPECT_FALSE(cl.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace vimo::api_server
