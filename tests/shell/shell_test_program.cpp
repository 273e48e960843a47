// The window tests' program on the shell (shell_test_program.h).
#include "shell_test_program.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/path_text.h"

namespace vimo::test {
namespace {

using nlohmann::json;

// However slow a page's peers, a page that waits for them gives up after this: the test then
// fails on its answer instead of hanging.
constexpr auto kPeerWait = std::chrono::seconds(30);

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

void Serve(TestProgram& app, shell::PageResponse& response, const shell::PageRequest& request) {
  auto& headers = response.headers();
  if (request.path == "/") {
    // A test that holds the page has made this pipe: opening it waits for the test's writer.
    if (!app.pageGate.empty() && std::filesystem::exists(PathFromUtf8(app.pageGate))) std::ifstream gate(PathFromUtf8(app.pageGate));
    headers.set("Content-Type", "text/html; charset=utf-8");
    response.write(kTestStartPage);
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
  } else if (request.path == "/together") {
    // Answers "together" once n requests of its group are in the handler at the same time.
    const std::string group = QueryValue(request.rawQuery, "group");
    const int n = std::stoi(QueryValue(request.rawQuery, "n"));
    std::unique_lock lock(app.mu);
    ++app.arrived[group];
    app.cv.notify_all();
    const bool all = app.cv.wait_for(lock, kPeerWait, [&] { return app.arrived[group] >= n; });
    lock.unlock();
    headers.set("Content-Type", "text/plain");
    response.write(all ? "together" : "alone");
  } else if (request.path == "/slow") {
    // Held, before its status is known, until /quick has been answered.
    std::unique_lock lock(app.mu);
    const bool after = app.cv.wait_for(lock, kPeerWait, [&] { return app.quickDone; });
    lock.unlock();
    headers.set("Content-Type", "text/plain");
    response.write(after ? "after quick" : "stalled");
  } else if (request.path == "/quick") {
    headers.set("Content-Type", "text/plain");
    response.write("quick");
    std::lock_guard lock(app.mu);
    app.quickDone = true;
    app.cv.notify_all();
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

std::vector<shell::Binding> Bindings(TestProgram& app) {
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

const char* const kTestStartPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell test</title>
<style>html,body{margin:0;height:100%;background:#fff}#bar{height:40px;background:#1a73e8}</style></head>
<body><div id="bar" data-vimo-drag><button id="close" data-vimo-no-drag>x</button></div><h1>Shell test</h1></body></html>
)";

void ProgramLog::add(const std::string& entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(entry);
  cv_.notify_all();
}

json ProgramLog::all() {
  std::lock_guard lock(mu_);
  return entries_;
}

bool ProgramLog::await(const std::string& entry, std::chrono::seconds wait) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, wait, [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
}

shell::Options TestProgramOptions(TestProgram& app, const std::string& work) {
  shell::Options options;
  options.window.title = "Vimo Installer";
  options.window.dataDirectory = PathToUtf8(PathFromUtf8(work) / "webview");
  app.pageGate = PathToUtf8(PathFromUtf8(work) / "page-gate");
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
    ctx->show();
    app.log.add("domReady");  // once the window's show is on its way
  };
  options.hooks.beforeClose = [&app](const shell::AppContextPtr& ctx) {
    bool refuse;
    {
      std::lock_guard lock(app.mu);
      refuse = app.refuseClose;
    }
    app.log.add(refuse ? "close refused" : "close allowed");
    if (refuse)
      ctx->messageDialog({.type = shell::DialogType::Info, .title = "Vimo", .message = "Busy", .buttons = {}, .defaultButton = ""});
    return refuse;
  };
  const auto marker = PathFromUtf8(work) / "shutdown";
  options.hooks.shutdown = [marker](const shell::AppContextPtr&) { std::ofstream(marker) << "done"; };
  return options;
}

}  // namespace vimo::test
