// The connection steps each have their own time limit, on either system's transport: a server
// that never takes the connection runs out the connect limit, one that takes it and then says
// nothing runs out the TLS handshake limit, however much of the connect limit is left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "misbehaving_listeners.h"
#include "net/http.h"
#include "net/transport_settings.h"

namespace vimo::net {
namespace {

using namespace std::chrono_literals;

TEST(TransportTimeLimits, EachConnectionStepHasItsOwnLimit) {
  test::FullListener full;
  test::SilentServer silent;
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds connect, tls;
    std::string error;
  };
  const std::string unanswered = "127.0.0.1:" + std::to_string(full.port());
  const std::string mute = "127.0.0.1:" + std::to_string(silent.port());
  const Case cases[] = {
      {"never connects", "http://" + unanswered + "/", 200ms, 1h, "timeout connecting to the server"},
      {"never connects, https", "https://" + unanswered + "/", 200ms, 1h, "timeout connecting to the server"},
      // Wine reports a WinHTTP connection only once it is secured: there the handshake is
      // bounded by the sum of both limits, so the connect limit here is not an hour.
      {"silent after connecting", "https://" + mute + "/", 1000ms, 200ms, "timeout in the TLS handshake"},
      // The connect limit runs out during the handshake, but the connection stood in time.
      {"connect limit shorter", "https://" + mute + "/", 100ms, 600ms, "timeout in the TLS handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportSettings settings;
    settings.proxy = {};
    settings.connectTimeout = c.connect;
    settings.tlsHandshakeTimeout = c.tls;
    Request request;
    request.url = c.url;
    auto resp = NewTransport(settings)->RoundTrip(request);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vimo::net
