#include "setup/downloader.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "transfer/local_file.h"
#include "transfer/verify.h"

namespace vimo::setup {
namespace {

using Clock = std::chrono::steady_clock;
using transfer::LocalFile;

constexpr std::size_t kProbeBytes = 262144;
constexpr int kMoveAttempts = 11;
constexpr std::chrono::milliseconds kMoveRetryDelay{200};

// Measures one address: a ranged GET of the first 256 KiB, read to that much or the end.
std::optional<Route> Probe(const Context& parent, const net::Client& client, const std::string& address,
                           Clock::duration deadline) {
  auto [ctx, cancel] = WithTimeout(parent, deadline);
  CancelOnExit cancelOnExit(cancel);

  net::Request request;
  request.url = address;
  request.ctx = ctx;
  request.headers.set("Range", "bytes=0-" + std::to_string(kProbeBytes - 1));
  // Asks for the bytes uncompressed, so that the count reflects what the route really carries.
  request.headers.set("Accept-Encoding", "identity");
  auto start = Clock::now();
  auto response = client.send(std::move(request));
  if (!response) return std::nullopt;
  // A server may ignore the Range header and answer 200 with the whole file; the loop below still
  // stops at kProbeBytes.
  if ((*response)->status != 200 && (*response)->status != 206) return std::nullopt;

  std::vector<char> buffer(65536);
  std::size_t total = 0;
  while (total < kProbeBytes) {
    auto n = (*response)->body->read(buffer.data(), std::min(buffer.size(), kProbeBytes - total));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    total += *n;
  }
  if (total == 0) return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  double seconds = std::chrono::duration<double>(elapsed).count();
  // The time includes waiting for the response, so a slow start lowers the rate: 262144 bytes in
  // 0.5 s gives 524288 bytes per second.
  return Route{address, seconds > 0 ? static_cast<double>(total) / seconds : 0, elapsed};
}

}  // namespace

std::vector<Route> Downloader::Rank(const Context& ctx, const std::vector<std::string>& addresses) const {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& a : addresses)
    if (seen.insert(a).second) distinct.push_back(a);

  std::mutex mu;
  std::vector<Route> measured;  // in the order the probes finished
  {
    std::vector<std::jthread> probes;
    for (const auto& address : distinct) {
      probes.emplace_back([&, address] {
        if (auto route = Probe(ctx, Client, address, seams.routeProbeDeadline)) {
          std::lock_guard lock(mu);
          measured.push_back(std::move(*route));
        }
      });
    }
  }  // every probe has finished here

  std::stable_sort(measured.begin(), measured.end(), [](const Route& a, const Route& b) { return a.Rate > b.Rate; });
  std::unordered_set<std::string> have;
  for (const auto& r : measured) have.insert(r.URL);
  for (const auto& address : distinct)
    if (!have.count(address)) measured.push_back(Route{address, 0, std::chrono::nanoseconds(0)});
  return measured;
}

std::string Downloader::cacheFile(const Release& release) const {
  std::string digest = release.SHA256.substr(0, 16);
  // Digests that differ only in letter case lead to the same cache file.
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  return transfer::JoinPath(Cache, release.Version + "-" + digest + ".msi");
}

Result<std::string> Downloader::Fetch(const Context& ctx, const std::vector<Route>& routes,
                                      const transfer::TransferProgressFunc& progress, const Release& release,
                                      const std::function<void()>& verifying) const {
  if (auto err = release.Validate()) return Fail(err);
  if (auto err = LocalFile::CreateDirectories(Cache)) return Fail(err);
  const std::string target = cacheFile(release);
  const std::string partial = target + ".part";

  if (!transfer::Verify(ctx, target, release.Size, release.SHA256)) return target;
  if (auto err = ctx.err()) return Fail(err);
  if (auto err = LocalFile::Remove(target)) return Fail(err);

  auto moveIntoPlace = [&]() -> Result<std::string> {
    Error last;
    // Another program (a virus scanner, an open installer) may hold the target a moment. Every
    // failed attempt, the last included, is followed by its wait: eleven attempts span 2.2 s.
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
      last = seams.move ? seams.move(partial, target) : LocalFile::Replace(partial, target);
      if (!last) return target;
      Error ended = seams.wait ? seams.wait(ctx, kMoveRetryDelay) : ctx.sleepFor(kMoveRetryDelay);
      if (ended) return Fail(ended);
    }
    return Fail(Error::Wrap("download file is in use", last));
  };

  Error last;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& route : routes) {
      if (auto err = ctx.err()) return Fail(err);
      if (auto err = transfer::File(ctx, Client, route.URL, partial, release.Size, progress, {}, seams.timings)) {
        last = err;
        continue;
      }
      if (verifying) verifying();
      // Read back from disk, not taken from the bytes received: another program of the user
      // may have written into the partial file meanwhile, and the file is what gets installed.
      Error bad = transfer::Verify(ctx, partial, release.Size, release.SHA256);
      if (!bad) return moveIntoPlace();
      if (auto err = ctx.err()) return Fail(err);
      if (auto err = LocalFile::Remove(partial)) return Fail(err);
      last = bad;
    }
  }
  return Fail(Error::Wrap("download failed", last ? last : Error::New("no download routes")));
}

}  // namespace vimo::setup
