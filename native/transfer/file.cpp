#include "transfer/file.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/timer.h"
#include "base/url.h"
#include "transfer/content_range.h"
#include "transfer/local_file.h"

namespace vimo::transfer {
namespace {

constexpr std::size_t kBufferSize = 131072;

std::string RouteOf(const std::string& address) {
  auto url = Url::Parse(address);
  return url ? url->host : std::string();
}

}  // namespace

Error File(const Context& ctx, const net::Client& client, const std::string& address, const std::string& path,
           std::int64_t size, const TransferProgressFunc& progress, const URLCheck& check,
           const FileTimings& timings) {
  if (auto refused = check ? check(address) : ValidateURL(address)) return refused;

  auto existing = LocalFile::SizeOf(path);
  if (!existing) return existing.error();
  std::int64_t offset = *existing;
  if (size > 0) {
    if (offset == size) return {};
    if (offset > size) {
      if (auto err = LocalFile::Remove(path)) return err;
      offset = 0;
    }
  }

  auto [dctx, cancel] = WithCancel(ctx);
  CancelOnExit cancelOnExit(cancel);

  net::Request request;
  request.url = address;
  request.ctx = dctx;
  request.headers.set("Accept-Encoding", "identity");
  if (offset > 0) request.headers.set("Range", "bytes=" + std::to_string(offset) + "-");
  auto sent = client.send(std::move(request));
  if (!sent) return sent.error();
  net::ResponsePtr response = std::move(*sent);

  switch (response->status) {
    case 200:
      offset = 0;
      break;
    case 206: {
      auto range = ParseContentRange(response->headers.get("Content-Range"));
      // The range must start at the offset and run to the end of the resource.
      if (!range || range->first != offset || range->last < 0 || range->last == INT64_MAX ||
          range->complete != range->last + 1)
        return Error::New("invalid resume response");
      if (size <= 0) size = range->complete;
      else if (range->complete != size) return Error::New("invalid resume response");
      break;
    }
    case 416:
      if (offset > 0) {
        response.reset();
        if (auto err = LocalFile::Remove(path)) return err;
        return File(dctx, client, address, path, size, progress, check, timings);
      }
      [[fallthrough]];
    default:
      return Error::New("HTTP " + std::to_string(response->status));
  }

  if (response->contentLength >= 0) {
    if (size <= 0) size = offset + response->contentLength;
    else if (response->contentLength != size - offset) return Error::New("unexpected download length");
  }

  auto opened = LocalFile::OpenForWrite(path, offset);
  if (!opened) return opened.error();
  std::unique_ptr<LocalFile> file = std::move(*opened);

  const std::string route = RouteOf(address);
  const auto start = timings.now();
  Timer stall(timings.stall, [cancel = cancel] { cancel(); });
  std::int64_t received = offset;
  if (progress) progress({received, size, route, 0});

  auto rate = [&](std::chrono::steady_clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - start).count();
    return seconds > 0 ? static_cast<double>(received - offset) / seconds : 0.0;
  };

  std::vector<char> buffer(kBufferSize);
  bool reported = false;
  auto lastReport = start;
  for (;;) {
    auto n = response->body->read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) {
      if (size > 0 && received != size) return errors::UnexpectedEOF();
      return file->sync();
    }
    stall.reset(timings.stall);
    received += static_cast<std::int64_t>(*n);
    if (size > 0 && received > size) return Error::New("download exceeds expected size");
    if (auto err = file->write(buffer.data(), *n)) return err;
    if (progress) {
      auto now = timings.now();
      if (!reported || now - lastReport >= timings.reportEvery || received == size) {
        progress({received, size, route, rate(now)});
        reported = true;
        lastReport = now;
      }
    }
  }
}

}  // namespace vimo::transfer
