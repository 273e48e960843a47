#include "tools/vimoctl/commands.h"

#include "setup/release.h"
#include "transfer/client.h"
#include "transfer/file.h"
#include "transfer/verify.h"

namespace vimo::ctl {
namespace {

net::Client MakeClient(const Env& env) { return transfer::Client({.extraCaFile = env.caFile}); }

Result<std::int64_t> RequiredSize(const CommandLine& cl) {
  auto text = cl.value("size");
  if (!text) return Fail("--size is required");
  return ParseInteger(*text);
}

}  // namespace

Error Manifest(const Env& env, const CommandLine& cl) {
  if (cl.positional.size() != 1) return Error::New("usage: vimoctl manifest URL");
  auto release = setup::LoadRelease(env.ctx, MakeClient(env), cl.positional[0]);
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
  auto report = [&](std::int64_t received, std::int64_t total, const std::string& route, double rate) {
    env.view.progress(received, total, route, rate);
  };
  if (auto err = transfer::File(env.ctx, MakeClient(env), url, path, *size, report)) return err;
  env.view.verifying();
  if (auto err = transfer::Verify(env.ctx, path, *size, cl.value("sha256").value_or(""))) return err;
  env.view.done(path);
  return {};
}

}  // namespace vimo::ctl
