// The settings the setup service is built with, and the seams tests turn (deadlines, the
// router's time limits, the package fetch's own seams, the clock that names log files).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/client.h"
#include "routing/timings.h"
#include "setup/downloader.h"
#include "setup/platform.h"
#include "setup/release.h"

namespace vimo::setup {

struct Config {
  std::string Endpoint;   // address of the release manifest
  std::string Cache;      // operation lock, Windows Installer logs, "packages"
  std::string Directory;  // installation directory when none is detected
  std::string Mode;       // "auto", "install", "update", "repair" or "uninstall"
  std::string DataRoot;   // the launcher's data root; empty: locale changes are not stored
  std::uint32_t ParentPID = 0;      // the launcher an operation waits for; 0: none
  ConfirmFunc ConfirmStop;          // asks before running launcher programs are stopped
  std::optional<net::Client> Client;  // none: the API origin router's client

  // Seams, with the product's values by default.
  std::chrono::steady_clock::duration ManifestDeadline = kManifestDeadline;
  std::chrono::steady_clock::duration ParentDeadline = std::chrono::seconds(120);
  // The limits of the router's client; whoever builds that client (the start-up, or the service
  // when Client is none) takes them from here.
  routing::Timings RouterTimings;
  FetchSeams Fetch;  // the package fetch's own; it uses the service's client and Cache's "packages"
  std::function<std::int64_t()> NowMillis;  // none: the system clock, ms since the Unix epoch

  // The first setting that cannot work, or none: a choice of origin that does not end before the
  // manifest's deadline would leave a manifest request no time to fail over.
  Error Validate() const;
};

}  // namespace vimo::setup
