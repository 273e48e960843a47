// Ranks the download addresses of a release by a short timed probe, and fetches the package
// into the package cache over the ranked routes, resuming across routes and runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "net/client.h"
#include "setup/release.h"
#include "transfer/file.h"

namespace vimo::setup {

struct Route {
  std::string URL;                       // exactly as the release gives it
  double Rate = 0;                       // bytes per second of the probe; 0 when it failed
  std::chrono::nanoseconds Elapsed{0};  // from sending the probe to the end of its read
};

// Renames a file into place, replacing what is there (the seam lets tests hold the target).
using FileMover = std::function<Error(const std::string& from, const std::string& to)>;
// Waits `d`, or less when the context ends; returns the context's error in that case.
using Waiter = std::function<Error(const Context& ctx, std::chrono::milliseconds d)>;

// The fetch's seams, with the product's values by default.
struct FetchSeams {
  // How long the timed probe of one download address may take (not the router's health probe).
  std::chrono::steady_clock::duration routeProbeDeadline = std::chrono::seconds(4);
  // Explicitly empty, so that `FetchSeams{}` leaves nothing uninitialised.
  FileMover move = {};  // none: the platform rename
  Waiter wait = {};     // none: a context-aware sleep
  transfer::FileTimings timings = {};
};

struct Downloader {
  net::Client Client;
  std::string Cache;  // folder of downloaded packages
  FetchSeams seams = {};

  // Every distinct address exactly once, fastest first; failed probes last, in the given order.
  std::vector<Route> Rank(const Context& ctx, const std::vector<std::string>& addresses) const;

  // The path of the verified package in the cache. `verifying` is called before each check of
  // a finished transfer.
  Result<std::string> Fetch(const Context& ctx, const std::vector<Route>& routes,
                            const transfer::TransferProgressFunc& progress, const Release& release,
                            const std::function<void()>& verifying) const;

  // "VERSION-<first 16 hex digits of the digest, lower case>.msi" inside the cache.
  std::string cacheFile(const Release& release) const;
};

}  // namespace vimo::setup
