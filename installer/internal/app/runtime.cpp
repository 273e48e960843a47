#include "app/runtime.h"

#include <memory>

#include "app/app.h"
#include "app/remote_page.h"
#include "routing/router.h"
#include "setup/service.h"
#include "setup/windows_platform.h"
#include "shell/shell.h"
#include "shell/webview2_offer.h"

namespace vimo::app {
namespace {

shell::WindowOptions Window(const Directories& directories) {
  shell::WindowOptions w;
  w.title = "Vimo Installer";
  w.width = 820;
  w.height = 560;
  w.resizable = false;
  w.frameless = true;
  w.startHidden = false;
  w.lightTheme = true;
  w.dataDirectory = directories.webview;
  return w;
}

}  // namespace

int RunRuntime(const LaunchOptions& options, const Directories& directories,
                const std::vector<std::string>& arguments, const StartupReport& report) {
  // The service's settings hold the router's time limits, so they come before the client.
  setup::Config config;
  if (Error invalid = config.Validate()) {
    report.errorLine(invalid.message());
    return 1;
  }
  auto routed = routing::Client({}, routing::Origins::BuiltIn(), {}, config.RouterTimings);

  auto page = remotePage(options.uiURL, routed.client,
                         [router = routed.router](const std::string& address) { return router->IsAPI(address); });
  if (!page) {
    report.errorLine(page.error().message());
    return 0;
  }

  // Declared before the service: the service's tasks emit into the App until it has ended.
  App app;

  auto platform = setup::NewWindows(directories);

  config.Endpoint = options.configURL;
  config.Cache = directories.cache;
  config.Directory = directories.installation;
  config.Mode = options.mode;
  config.DataRoot = directories.dataRoot;
  config.ParentPID = options.waitPID;
  config.ConfirmStop = [&app](const std::vector<std::string>& programs) { return app.ConfirmStop(programs); };
  config.Client = routed.client;
  auto service = setup::Service::New(
      platform, [&app](const setup::State& state) { app.emit(state); }, std::move(config));
  app.setService(*service);

  shell::Options shellOptions;
  shellOptions.window = Window(directories);
  shellOptions.handler = std::move(*page);
  shellOptions.hooks = app.Hooks();
  shellOptions.objectName = "App";
  shellOptions.bindings = app.Bindings();
  shellOptions.single = {
      .id = "vimo-setup-v1",
      .arguments = arguments,
      .onSecondInstance = [&app](const std::vector<std::string>& args,
                                 const std::string& workingDirectory) { app.SecondInstance(args, workingDirectory); },
  };

  shellOptions.runtimeInstallDirectory = directories.cache;

  if (Error err = shell::Run(shellOptions)) {
    report.errorLine(err.message());
    // The user said no to the runtime's install: nothing to show, but no success either.
    if (err.is(webview2::OfferDeclined())) return 1;
    report.startupError(err);
  }
  return 0;
}

}  // namespace vimo::app
