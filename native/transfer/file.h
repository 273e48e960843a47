// Resumable download of one resource into one file, with a stall timer and throttled
// progress reports. Whatever the file already holds is taken as the resource's first bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/steady_clock.h"
#include "net/client.h"
#include "transfer/url_rule.h"

namespace vimo::transfer {

// Where a transfer stands.
struct TransferProgress {
  std::int64_t received = 0;  // bytes of the resource in the file, resumed bytes included
  std::int64_t total = 0;     // the expected size; 0 or less when unknown
  std::string route;          // "host[:port]" of the address given, not of a redirect
  double rate = 0;            // bytes per second of this call's transfer

  bool operator==(const TransferProgress&) const = default;
};

using TransferProgressFunc = std::function<void(const TransferProgress&)>;

// The transfer's clock and time limits; tests script the clock and shorten the limits.
struct FileTimings {
  std::chrono::steady_clock::duration stall = std::chrono::seconds(30);
  std::chrono::steady_clock::duration reportEvery = std::chrono::milliseconds(120);
  // Measures the rate and spaces the reports; the stall timer keeps real time.
  SteadyClock now = SteadyNow;
};

// Downloads `address` into `path`, resuming from the file's length. `size` <= 0 means
// unknown. `check` replaces ValidateURL for the address when given.
Error File(const Context& ctx, const net::Client& client, const std::string& address, const std::string& path,
           std::int64_t size, const TransferProgressFunc& progress = {}, const URLCheck& check = {},
           const FileTimings& timings = {});

}  // namespace vimo::transfer
