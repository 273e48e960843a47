/*
 * Keeps idle multi handles in one list ordered by release time, so the oldest sit at the front.
 * Taking a handle and giving one back both prune the list under the mutex, but close the pruned
 * handles after unlocking, so other threads don't wait on connection teardown.
 */
#include "net/curl_multi_pool_linux.h"

#include <algorithm>

namespace vimo::net {

CurlMultiPool::CurlMultiPool(std::size_t maxIdle, Clock::duration maxIdleTime)
    : maxIdle_(maxIdle), maxIdleTime_(maxIdleTime) {}

CurlMultiPool::~CurlMultiPool() {
  for (auto& idle : idle_) curl_multi_cleanup(idle.multi);
}

CURLM* CurlMultiPool::acquire(const std::string& origin) {
  CURLM* found = nullptr;
  std::vector<CURLM*> stale;
  {
    std::lock_guard lock(mu_);
    stale = prune(Clock::now());
    // Searching from the back finds the most recently released handle of this origin.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& i) { return i.origin == origin; });
    if (it != idle_.rend()) {
      found = it->multi;
      // A reverse iterator's base lies one element further on, so stepping first makes erase hit
      // the found entry itself.
      idle_.erase(std::next(it).base());
    }
  }
  for (CURLM* m : stale) curl_multi_cleanup(m);
  if (found) return found;

  CURLM* multi = curl_multi_init();
  // One transfer at a time per handle: its cache needs room for one connection only, which
  // also makes the pool's size the bound on idle connections.
  if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  return multi;
}

void CurlMultiPool::release(const std::string& origin, CURLM* multi) {
  std::vector<CURLM*> stale;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    idle_.push_back({origin, multi, now});
    stale = prune(now);
  }
  for (CURLM* m : stale) curl_multi_cleanup(m);
}

std::vector<CURLM*> CurlMultiPool::prune(Clock::time_point now) {
  std::vector<CURLM*> out;
  auto keep = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return now - i.since < maxIdleTime_; });
  // With five idle, one expired and a limit of three, four would remain, so the cut moves on to
  // drop two.
  if (static_cast<std::size_t>(idle_.end() - keep) > maxIdle_)
    keep = idle_.end() - static_cast<std::ptrdiff_t>(maxIdle_);
  for (auto it = idle_.begin(); it != keep; ++it) out.push_back(it->multi);
  idle_.erase(idle_.begin(), keep);
  return out;
}

}  // namespace vimo::net
