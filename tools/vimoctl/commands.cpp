#include "tools/vimoctl/commands.h"

#include "setup/downloader.h"
#include "setup/release.h"
#include "transfer/client.h"
#include "transfer/file.h"
#include "transfer/verify.h"

namespace vimo::ctl {
namespace {

// A missing option and a malformed number both come back as errors, and the callers return them
// before they touch the file or the network.
Result<std::int64_t> RequiredSize(const CommandLine& cl) {
  auto text = cl.value("size");
  if (!text) return Fail("--size is required");
  return ParseInteger(*text);
}

// Shows a transfer's progress on the tool's view.
transfer::TransferProgressFunc Reporter(const Env& env) {
  return [&view = env.view](const transfer::TransferProgress& p) { view.progress(p); };
}

}  // namespace

Error Manifest(const Env& env, const CommandLine& cl) {
  if (cl.positional.size() != 1) return Error::New("usage: vimoctl manifest URL");
  // The refresh's deadline: a service that answers and then trickles its body must not keep
  // the tool running.
  auto [limited, cancel] = WithTimeout(env.ctx, env.manifestDeadline);
  CancelOnExit cancelOnExit(cancel);
  auto release = setup::LoadRelease(limited, env.client, cl.positional[0]);
  if (!release) return release.error();
  env.view.print(setup::ToJson(*release));
  return {};
}

Error VerifyFile(const Env& env, const CommandLine& cl) {
  if (cl.positional.size() != 1) return Error::New("usage: vimoctl verify --size N --sha256 HEX FILE");
  auto size = RequiredSize(cl);
  if (!size) return size.error();
  const std::string& path = cl.positional[0];
  env.view.verifying();
  if (auto err = transfer::Verify(env.ctx, path, *size, cl.value("sha256").value_or(""))) return err;
  env.view.done(path);
  return {};
}

Error Download(const Env& env, const CommandLine& cl) {
  if (cl.positional.size() != 2) return Error::New("usage: vimoctl download --size N [--sha256 HEX] URL FILE");
  auto size = RequiredSize(cl);
  if (!size) return size.error();
  const std::string& url = cl.positional[0];
  const std::string& path = cl.positional[1];
  if (auto err = transfer::File(env.ctx, env.client, url, path, *size, Reporter(env))) return err;
  env.view.verifying();
  if (auto err = transfer::Verify(env.ctx, path, *size, cl.value("sha256").value_or(""))) return err;
  env.view.done(path);
  return {};
}

Error Rank(const Env& env, const CommandLine& cl) {
  if (cl.positional.empty()) return Error::New("usage: vimoctl rank URL...");
  // The second member is the cache folder, which Fetch takes from --cache; ranking has none to
  // give.
  setup::Downloader downloader{env.client, ""};
  for (const auto& route : downloader.Rank(env.ctx, cl.positional)) {
    // Kept as a double so that JSON output retains fractions of a millisecond; the text form
    // rounds, so 12.6 prints as "13 ms".
    double elapsedMs = std::chrono::duration<double, std::milli>(route.Elapsed).count();
    if (env.view.json()) {
      env.view.print({{"url", route.URL}, {"rate", route.Rate}, {"elapsedMs", elapsedMs}});
    } else {
      std::printf("%s  %s/s  %.0f ms\n", route.URL.c_str(), HumanBytes(route.Rate).c_str(), elapsedMs);
    }
  }
  return {};
}

Error Fetch(const Env& env, const CommandLine& cl) {
  if (cl.positional.empty() || !cl.value("cache"))
    return Error::New("usage: vimoctl fetch --cache DIR --version V --size N --sha256 HEX URL [MIRROR...]");
  auto size = RequiredSize(cl);
  if (!size) return size.error();
  setup::Release release;
  release.Version = cl.value("version").value_or("");
  release.SHA256 = cl.value("sha256").value_or("");
  release.Size = *size;
  release.DownloadURL = cl.positional[0];
  release.Mirrors.assign(cl.positional.begin() + 1, cl.positional.end());
  // A bad release fails before any request, ranking included.
  if (auto err = release.Validate()) return err;

  setup::Downloader downloader{env.client, *cl.value("cache")};
  std::vector<setup::Route> routes;
  if (cl.positional.size() >= 2) routes = downloader.Rank(env.ctx, cl.positional);
  else routes.push_back(setup::Route{release.DownloadURL});
  auto path = downloader.Fetch(env.ctx, routes, Reporter(env), release, [&] { env.view.verifying(); });
  if (!path) return path.error();
  env.view.done(*path);
  return {};
}

}  // namespace vimo::ctl
