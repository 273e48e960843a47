/*
 * Turns the command line into a service configuration and platform, then runs the service through
 * a refresh and, if requested, one operation. Parse does the checking before a service exists, so
 * a bad option ends with the usage status and no state is printed. Published states go to stdout
 * through the emit callback, while error messages go to stderr, which keeps stdout pure JSON
 * lines. The phase in the last snapshot decides the exit status.
 */
#include "tools/vimoctl/run_command.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "setup/service.h"
#include "setup/state_json.h"
#include "setup/testing/fake_platform.h"
#include "setup/vocabulary.h"
#include "setup/windows_platform.h"
#include "platform/environment.h"
#include "transfer/local_file.h"

namespace vimo::ctl {
namespace {

constexpr int kUsageError = 2;

struct RunOptions {
  setup::Config config;
  std::shared_ptr<setup::Platform> platform;
  std::string operation;
  bool keepData = true;
  bool ready = false;
  std::string cancelAt;
};

// The match is exact and case-sensitive: "True" is an error rather than false, so a typing slip
// cannot silently choose an answer.
Result<bool> ParseBool(const std::string& text, const char* yes, const char* no, const std::string& option) {
  if (text == yes) return true;
  if (text == no) return false;
  return Fail("--" + option + " takes " + yes + " or " + no);
}

// The fake keeps everything under --cache; the host platform takes the user's directories
// from LOCALAPPDATA, as the installer's entry point does, each replaceable by its option.
Error SetPlatform(const CommandLine& cl, RunOptions& o) {
  auto& c = o.config;
  if (cl.flag("fake-platform")) {
    auto cache = cl.value("cache");
    if (!cache) return Error::New("run --fake-platform needs --cache");
    c.Cache = *cache;
    // Without --directory the fake's install directory lies inside the cache directory, so a run
    // needs only one path.
    c.Directory = cl.value("directory").value_or(transfer::JoinPath(*cache, "Vimo Launcher"));
    c.DataRoot = cl.value("data-root").value_or("");
    o.platform = std::make_shared<setup::FakePlatform>();
    return {};
  }
  const std::string local = platform::HostEnvironment().variable("LOCALAPPDATA");
  if (local.empty()) return Error::New("run needs LOCALAPPDATA, or --fake-platform");
  auto host = setup::NewWindows(local);
  host->DefaultDirectory = cl.value("directory").value_or(host->DefaultDirectory);
  host->CacheDirectory = cl.value("cache").value_or(host->CacheDirectory);
  host->DataRoot = cl.value("data-root").value_or(host->DataRoot);
  // The configuration is copied from the host after the options are applied, so both hold the same
  // three paths. The copies must come before host is moved into o.platform.
  c.Directory = host->DefaultDirectory;
  c.Cache = host->CacheDirectory;
  c.DataRoot = host->DataRoot;
  o.platform = std::move(host);
  return {};
}

Result<RunOptions> Parse(const Env& env, const CommandLine& cl) {
  if (!cl.positional.empty()) return Fail("run takes no arguments");
  RunOptions o;
  auto& c = o.config;
  auto endpoint = cl.value("config-url");
  if (!endpoint) return Fail("run needs --config-url");
  c.Endpoint = *endpoint;
  if (auto err = SetPlatform(cl, o)) return Fail(err);
  c.Mode = cl.value("mode").value_or(setup::mode::kAuto);
  if (!setup::IsMode(c.Mode)) return Fail("--mode: invalid maintenance mode");
  if (auto pid = cl.value("wait-pid")) {
    auto n = ParseInteger(*pid);
    // The range is checked before the narrowing cast; otherwise 4294967296 would wrap to process
    // id 0.
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return Fail("--wait-pid: not a process id");
    c.ParentPID = static_cast<std::uint32_t>(*n);
  }
  o.operation = cl.value("operation").value_or("");
  if (!o.operation.empty() && !setup::IsOperation(o.operation)) return Fail("--operation: invalid operation");
  if (auto keep = cl.value("keep-data")) {
    auto b = ParseBool(*keep, "true", "false", "keep-data");
    if (!b) return Fail(b.error());
    o.keepData = *b;
  }
  bool confirm = true;
  if (auto answer = cl.value("confirm")) {
    auto b = ParseBool(*answer, "yes", "no", "confirm");
    if (!b) return Fail(b.error());
    confirm = *b;
  }
  // The answer is captured by value because this callback outlives Parse, whose local variable
  // would be gone by then.
  c.ConfirmStop = [confirm](const std::vector<std::string>&) { return confirm; };
  o.cancelAt = cl.value("cancel-at").value_or("");
  if (!o.cancelAt.empty() && std::ranges::find(setup::kPhases, o.cancelAt) == setup::kPhases.end())
    return Fail("--cancel-at: not a phase");
  o.ready = cl.flag("ready");
  c.Client = env.client;
  return o;
}

// Any phase other than ready, completed or cancelled counts as an error, including one in which
// the service merely came to rest.
int ExitStatus(const std::string& phase) {
  if (phase == setup::phase::kReady || phase == setup::phase::kCompleted) return 0;
  if (phase == setup::phase::kCancelled) return 3;
  return 1;
}

}  // namespace

int Run(const Env& env, const CommandLine& cl) {
  auto options = Parse(env, cl);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message().c_str());
    return kUsageError;
  }

  // These locals are captured by reference in emit and are declared before svc, so they are
  // destroyed after it. Keep that order, as the service holds the callback.
  std::mutex out;
  bool cancelled = false;
  setup::Service* service = nullptr;  // set before the first publication: New publishes nothing
  // Prints a state and, the first time its phase equals --cancel-at, cancels the service. The
  // mutex keeps lines whole and guards the cancelled flag. Its scope ends before Cancel is called:
  // should Cancel publish on this same thread, emit would be entered again and would deadlock on
  // the non-recursive mutex. The flag is set under the lock, so a repeated phase does not cancel
  // twice.
  auto emit = [&](const setup::State& s) {
    {
      std::lock_guard lock(out);
      std::fprintf(stdout, "%s\n", setup::ToJson(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      std::fflush(stdout);
      if (s.Phase != options->cancelAt || cancelled) return;
      cancelled = true;
    }
    if (auto err = service->Cancel()) std::fprintf(stderr, "cancel: %s\n", err.message().c_str());
  };
  auto svc = setup::Service::New(options->platform, emit, options->config);
  service = svc.get();
  // Ctrl-C cancels what runs, as the window's close would.
  auto onInterrupt = env.ctx.onDone([&] { service->Cancel(); });

  if (options->ready) svc->Ready();
  if (auto err = svc->Refresh()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  // The refresh has to finish before the snapshot is read, since its phase decides whether the
  // operation may start.
  svc->wait();

  setup::State s = svc->Snapshot();
  // If the refresh ended in another phase, the operation is skipped and that phase sets the exit
  // status: a refresh cancelled through --cancel-at returns 3.
  if (!options->operation.empty() && s.Phase == setup::phase::kReady) {
    if (auto err = svc->StartOptions(options->operation, options->keepData)) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
    svc->wait();
    s = svc->Snapshot();
  }
  onInterrupt.release();
  if (!s.Error.empty()) std::fprintf(stderr, "%s\n", s.Error.c_str());
  return ExitStatus(s.Phase);
}

}  // namespace vimo::ctl
