// A small program on the real shell for its window tests: a page handler with pages that
// exercise the local scheme, and bindings that reach every AppContext service.
// Usage: shell_test_app <work dir> <instance id> [arguments forwarded to a running instance]
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace {

using nlohmann::json;
using vimo::Error;
using vimo::Fail;
using vimo::Result;
namespace shell = vimo::shell;

// What happened in the program, for the tests to read back through the Log binding.
class Log {
 public:
  void add(const std::string& entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
    cv_.notify_all();
  }
  json all() {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // Blocks until `entry` is logged or `wait` passes.
  bool await(const std::string& entry, std::chrono::seconds wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

struct App {
  Log log;
  std::mutex mu;
  shell::AppContextPtr ctx;
  bool refuseClose = false;
  std::string shutdownMarker;
  std::string pageGate;  // a named pipe the start page waits on, when a test made it

  shell::AppContextPtr context() {
    std::lock_guard lock(mu);
    return ctx;
  }
};

constexpr const char* kStartPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell test</title>
<style>html,body{margin:0;height:100%;background:#fff}#bar{height:40px;background:#1a73e8}</style></head>
<body><div id="bar" data-vimo-drag><button id="close" data-vimo-no-drag>x</button></div><h1>Shell test</h1></body></html>
)";

std::string FramePage(const std::string& foreign) {
  return "<!doctype html><html><head><title>frames</title></head><body>"
         "<iframe id=\"foreign\" src=\"" + foreign + "\"></iframe>"
         "<iframe id=\"local\" src=\"/echo\"></iframe></body></html>";
}

std::string QueryValue(const std::string& query, const std::string& name) {
  std::string prefix = name + "=";
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    std::string part = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.rfind(prefix, 0) == 0) return part.substr(prefix.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

void Serve(App& app, shell::PageResponse& response, const shell::PageRequest& request) {
  auto& headers = response.headers();
  if (request.path == "/") {
    // A test that holds the page has made this pipe: opening it waits for the test's writer.
    if (!app.pageGate.empty() && std::filesystem::exists(app.pageGate)) std::ifstream gate(app.pageGate);
    headers.set("Content-Type", "text/html; charset=utf-8");
    response.write(kStartPage);
  } else if (request.path == "/echo" || request.path == "/a b/echo") {
    headers.set("Content-Type", "application/json");
    headers.set("X-Method", request.method);
    if (request.method == "HEAD") return;
    json echo = {{"method", request.method}, {"path", request.path}, {"rawPath", request.rawPath},
                 {"rawQuery", request.rawQuery}, {"probe", request.headers.get("X-Probe")}};
    response.write(echo.dump());
  } else if (request.path == "/status") {
    headers.set("Content-Type", "text/plain");
    headers.set("X-Test", "teapot");
    response.writeHeader(418);
    response.write("short and stout");
  } else if (request.path == "/stream") {
    // Larger than a pipe's buffer, so the body must flow while it is written.
    headers.set("Content-Type", "text/plain");
    int chunks = std::stoi(QueryValue(request.rawQuery, "chunks"));
    for (int i = 0; i < chunks; ++i)
      if (response.write(std::string(1000, char('a' + i % 26)))) return;
  } else if (request.path == "/endless") {
    headers.set("Content-Type", "text/plain");
    while (!response.write(std::string(4096, 'x'))) {
    }
    app.log.add("endless ended: " + (request.ctx.err() ? request.ctx.err().message() : std::string("live")));
  } else if (request.path == "/frames") {
    headers.set("Content-Type", "text/html");
    response.write(FramePage("http://127.0.0.1:" + QueryValue(request.rawQuery, "port") + "/"));
  } else {
    response.writeHeader(404);
  }
}

shell::Dialog DialogFrom(const json& described) {
  shell::Dialog dialog;
  std::string type = described.value("type", "info");
  dialog.type = type == "error" ? shell::DialogType::Error
                : type == "question" ? shell::DialogType::Question
                                     : shell::DialogType::Info;
  dialog.title = described.value("title", "");
  dialog.message = described.value("message", "");
  dialog.buttons = described.value("buttons", std::vector<std::string>{});
  dialog.defaultButton = described.value("defaultButton", "");
  return dialog;
}

std::vector<shell::Binding> Bindings(App& app) {
  auto withContext = [&app](std::function<void(shell::AppContext&)> fn) {
    return [&app, fn](const json&) -> Result<json> {
      auto ctx = app.context();
      if (!ctx) return Fail("not started");
      fn(*ctx);
      return json();
    };
  };
  return {
      {"Echo", [](const json& args) -> Result<json> { return args; }},
      {"Fail", [](const json& args) -> Result<json> { return Fail(args.at(0).get<std::string>()); }},
      {"Log", [&app](const json&) -> Result<json> { return app.log.all(); }},
      {"AwaitLog",
       [&app](const json& args) -> Result<json> {
         auto wait = std::chrono::seconds(args.size() > 1 ? args[1].get<int>() : 30);
         if (!app.log.await(args.at(0).get<std::string>(), wait)) return Fail("not logged");
         return app.log.all();
       }},
      {"EmitMany",
       [&app](const json& args) -> Result<json> {
         auto ctx = app.context();
         int count = args.at(0).get<int>();
         // From a thread of the program's own, not the binding's.
         std::thread([ctx, count] {
           for (int i = 0; i < count; ++i) ctx->emit("tick", {{"i", i}});
         }).join();
         return json();
       }},
      {"Dialog",
       [&app](const json& args) -> Result<json> {
         auto answer = app.context()->messageDialog(DialogFrom(args.at(0)));
         if (!answer) return Fail(answer.error());
         return *answer;
       }},
      {"RefuseClose",
       [&app](const json& args) -> Result<json> {
         std::lock_guard lock(app.mu);
         app.refuseClose = args.at(0).get<bool>();
         return json();
       }},
      {"Quit", withContext([](shell::AppContext& c) { c.quit(); })},
      {"Minimise", withContext([](shell::AppContext& c) { c.minimise(); })},
      {"Unminimise", withContext([](shell::AppContext& c) { c.unminimise(); })},
      {"Show", withContext([](shell::AppContext& c) { c.show(); })},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_test_app <work dir> <instance id> [arguments]\n");
    return 2;
  }
  std::string work = argv[1];
  App app;
  shell::Options options;
  options.window.title = "Vimo Installer";
  options.window.dataDirectory = work + "/webview";
  app.pageGate = work + "/page-gate";
  options.handler = [&app](shell::PageResponse& response, const shell::PageRequest& request) {
    Serve(app, response, request);
  };
  options.bindings = Bindings(app);
  options.hooks.startup = [&app](const shell::AppContextPtr& ctx) {
    {
      std::lock_guard lock(app.mu);
      app.ctx = ctx;
    }
    app.log.add("startup");
  };
  options.hooks.domReady = [&app](const shell::AppContextPtr& ctx) {
    app.log.add("domReady");
    ctx->show();
  };
  options.hooks.beforeClose = [&app](const shell::AppContextPtr& ctx) {
    bool refuse;
    {
      std::lock_guard lock(app.mu);
      refuse = app.refuseClose;
    }
    app.log.add(refuse ? "close refused" : "close allowed");
    if (refuse) ctx->messageDialog({.type = shell::DialogType::Info, .title = "Vimo", .message = "Busy", .buttons = {}, .defaultButton = ""});
    return refuse;
  };
  options.hooks.shutdown = [&work](const shell::AppContextPtr&) { std::ofstream(work + "/shutdown") << "done"; };
  options.single.id = argv[2];
  options.single.arguments.assign(argv + 3, argv + argc);
  options.single.onSecondInstance = [&app](const std::vector<std::string>& args, const std::string& dir) {
    std::string entry = "second:";
    for (const auto& a : args) entry += " " + a;
    app.log.add(entry);
    app.log.add("second dir: " + dir);
    if (auto ctx = app.context()) {
      ctx->unminimise();
      ctx->show();
    }
  };

  Error err = shell::Run(options);
  if (err) {
    std::fprintf(stderr, "shell_test_app: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
