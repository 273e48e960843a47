#include "tools/api-server/body_sender.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "tools/api-server/byte_range.h"

namespace vimo::api_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kChunk = 64 * 1024;
// How often a stalled response looks whether its client has gone.
constexpr auto kStallCheck = std::chrono::milliseconds(200);

// Feeds httplib the bytes of one answer, called again until it reports the end.
struct BodyFeed {
  Body body;
  std::uint64_t first = 0;     // where in the body the answer starts
  std::uint64_t sendable = 0;  // bytes sent before the answer ends or is cut
  bool stall = false;          // after `sendable` bytes, hold the connection instead of ending
  bool closeAfter = false;     // close the connection after `sendable` bytes
  std::optional<std::uint64_t> rate;
  StopSignal* stop = nullptr;
  Clock::time_point start;

  bool operator()(std::size_t offset, httplib::DataSink& sink) const {
    if (offset < sendable) return sendChunk(offset, sink);
    if (stall) {
      while (!stop->waitUntil(Clock::now() + kStallCheck))
        if (!sink.is_writable()) break;
      return false;
    }
    // Returning false makes httplib close the connection.
    if (closeAfter) return false;
    sink.done();
    return true;
  }

  bool sendChunk(std::uint64_t offset, httplib::DataSink& sink) const {
    auto n = std::min(kChunk, sendable - offset);
    if (rate) {
      // About ten writes a second keeps a slow flow even rather than bursty.
      n = std::min(n, std::max<std::uint64_t>(1, *rate / 10));
      auto due = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(offset) / static_cast<double>(*rate)));
      if (stop->waitUntil(due)) return false;
    }
    std::vector<char> buffer(n);
    auto got = body.read(first + offset, buffer.data(), buffer.size());
    // A file that shrank or failed ends the connection rather than a short answer passing as whole.
    if (got <= 0) return false;
    return sink.write(buffer.data(), static_cast<std::size_t>(got));
  }
};

}  // namespace

void SendBody(const httplib::Request& req, httplib::Response& res, Body body, const std::string& contentType,
              const FaultPlan& plan, StopSignal& stop) {
  using Kind = RangeChoice::Kind;
  const auto total = body.size();
  auto range = plan.ignoreRange ? RangeChoice{} : ChooseRange(req.get_header_value("Range"), total);
  res.set_header("Accept-Ranges", "bytes");
  if (range.kind == Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(total));
    return;
  }

  std::uint64_t first = 0;
  std::uint64_t length = total;
  res.status = 200;
  if (range.kind == Kind::Part) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(total));
    first = range.first;
    length = range.length();
  }

  auto declared = static_cast<std::int64_t>(length) + plan.lengthDelta;
  res.set_header("Content-Length", std::to_string(std::max<std::int64_t>(declared, 0)));

  // Cuts apply only to answers longer than the byte count they name. A cut is a connection
  // that fails mid-body, so the headers above still announce the whole answer: the client meets
  // a short body. An answer that announced only the bytes it sends would be a well-formed short
  // range instead, which is another fault.
  std::uint64_t sendable = length;
  bool stall = false;
  if (plan.stallAfter && *plan.stallAfter < sendable) {
    sendable = *plan.stallAfter;
    stall = true;
  }
  if (plan.dropAfter && *plan.dropAfter < sendable) {
    sendable = *plan.dropAfter;
    stall = false;
  }
  // A wrong length leaves the connection out of step, so it must not carry another answer.
  bool closeAfter = sendable < length || plan.lengthDelta != 0;
  // httplib does not call the provider for HEAD, which thus gets the headers alone.
  res.set_content_provider(contentType,
                           BodyFeed{std::move(body), first, sendable, stall, closeAfter, plan.rate, &stop, Clock::now()});
}

}  // namespace vimo::api_server
