// The router's time limits, in one place: how long a choice of origin may take, and how long an
// API request may spend connecting to an origin and on its TLS handshake.
#pragma once

#include <chrono>

namespace vimo::routing {

// Short, so that a dead origin does not stall the user interface for long. The choice must end
// before the release manifest's deadline, or a manifest request could never fail over
// (setup::Config::Validate checks it).
struct Timings {
  // The longest a choice waits for a healthy health probe.
  std::chrono::steady_clock::duration choiceDeadline = std::chrono::seconds(3);
  // Limits of the transport that carries API requests and health probes; every other request
  // keeps the transfer client's.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(3);
  std::chrono::milliseconds tlsHandshakeTimeout = std::chrono::seconds(3);
};

}  // namespace vimo::routing
