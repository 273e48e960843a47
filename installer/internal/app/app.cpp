#include "app/app.h"

#include <utility>

#include "app/binding_arguments.h"
#include "app/dialogs.h"
#include "app/second_start.h"
#include "setup/state_json.h"
#include "setup/vocabulary.h"

namespace vimo::app {
namespace {

using Json = nlohmann::json;
using shell::PageValue;
using Type = Parameter::Type;

Result<PageValue> Done(const Error& err) {
  if (err) return Fail(err);
  return PageValue();
}

}  // namespace

App::~App() {
  std::thread refusal;
  {
    std::lock_guard lock(mu_);
    refusal.swap(refusal_);
  }
  if (refusal.joinable()) refusal.join();
}

shell::AppContextPtr App::context() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

std::vector<shell::Binding> App::Bindings() {
  auto noArguments = [](const char* name, std::function<Result<PageValue>()> body) {
    return shell::Binding{name, [name, body = std::move(body)](const Json& args) -> Result<PageValue> {
                            if (auto err = CheckArguments(name, args, {})) return Fail(err);
                            return body();
                          }};
  };
  return {
      noArguments("State", [this]() -> Result<PageValue> { return setup::ToJson(service_->Snapshot()); }),
      noArguments("Refresh", [this] { return Done(service_->Refresh()); }),
      noArguments("Ready",
                  [this] {
                    service_->Ready();
                    return Done({});
                  }),
      {"SetLocale",
       [this](const Json& args) -> Result<PageValue> {
         if (auto err = CheckArguments("SetLocale", args, {{"locale", Type::String}})) return Fail(err);
         return Done(service_->SetLocale(args[0].get<std::string>()));
       }},
      {"Start",
       [this](const Json& args) -> Result<PageValue> {
         if (auto err = CheckArguments("Start", args, {{"operation", Type::String}, {"keepData", Type::Bool}}))
           return Fail(err);
         return Done(service_->StartOptions(args[0].get<std::string>(), args[1].get<bool>()));
       }},
      noArguments("Cancel", [this] { return Done(service_->Cancel()); }),
      noArguments("Open",
                  [this]() -> Result<PageValue> {
                    if (auto err = service_->Open()) return Fail(err);
                    return PageValue(true);
                  }),
      noArguments("Close",
                  [this] {
                    if (auto ctx = context()) ctx->quit();
                    return Done({});
                  }),
  };
}

shell::Hooks App::Hooks() {
  return {
      .startup = [this](const shell::AppContextPtr& ctx) { Startup(ctx); },
      .domReady = [this](const shell::AppContextPtr& ctx) { DomReady(ctx); },
      .beforeClose = [this](const shell::AppContextPtr& ctx) { return BeforeClose(ctx); },
      .shutdown = [this](const shell::AppContextPtr& ctx) { Shutdown(ctx); },
  };
}

void App::emit(const setup::State& state) {
  auto ctx = context();
  if (!ctx) return;
  ctx->emit("setup:state", setup::ToJson(state));
  if (state.AutoUpdate && state.Phase == setup::phase::kCompleted && !state.Reboot) ctx->quit();
}

void App::SecondInstance(const std::vector<std::string>& arguments, const std::string&) {
  auto launch = ParseSecondStart(arguments);
  auto ctx = context();
  if (launch.pid <= 0xFFFFFFFFull) {
    auto err = service_->SelectLaunch(launch.mode, static_cast<std::uint32_t>(launch.pid));
    if (err && ctx) (void)ctx->messageDialog(ErrorDialog(err.message()));
  }
  if (!ctx) return;
  ctx->unminimise();
  ctx->show();
}

bool App::ConfirmStop(const std::vector<std::string>& programs) {
  auto ctx = context();
  if (!ctx) return false;
  auto answer = ctx->messageDialog(StopConfirmation(programs));
  return answer && *answer == kStopContinue;
}

void App::Startup(const shell::AppContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
  }
  (void)service_->Refresh();
}

void App::DomReady(const shell::AppContextPtr& ctx) { ctx->show(); }

bool App::BeforeClose(const shell::AppContextPtr& ctx) {
  if (!service_->Cancel()) return false;
  refuseClose(ctx);
  return true;
}

void App::Shutdown(const shell::AppContextPtr&) { (void)service_->Cancel(); }

void App::refuseClose(const shell::AppContextPtr& ctx) {
  std::thread previous;
  {
    std::lock_guard lock(mu_);
    if (refusalOpen_) return;
    refusalOpen_ = true;
    previous.swap(refusal_);
    refusal_ = std::thread([this, ctx] {
      (void)ctx->messageDialog(CloseRefusal());
      std::lock_guard lock(mu_);
      refusalOpen_ = false;
    });
  }
  // The previous box has been answered, so its thread is ending.
  if (previous.joinable()) previous.join();
}

}  // namespace vimo::app
