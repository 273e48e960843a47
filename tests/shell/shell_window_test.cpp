// The GTK shell's real window: a small program on the shell under a private X display with a
// window manager, driven through the shell's automation channel.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "shell_behaviour_cases.h"
#include "support/child_process.h"
#include "support/scripted_server.h"
#include "support/shell_automation_client.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace vimo::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = XvfbDisplay::Start();
    ASSERT_TRUE(display) << display.error().message();
    display_ = std::move(*display).release();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr);
    static std::atomic<int> serial{0};
    id_ = "vimo-shell-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (holdsPage()) {
      ASSERT_EQ(::mkfifo(dir_.file("page-gate").c_str(), 0600), 0);
    }
    app_ = start({});
    ASSERT_NE(app_, nullptr);
    auto client = ShellAutomationClient::Connect(dir_.file("automation.sock"), seconds(60));
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    if (!holdsPage()) {
      ASSERT_FALSE(client_->waitFor("domReady"));
    }
  }
  void TearDown() override {
    if (holdsPage()) releasePage();
  }

  // A test that holds the start page until it calls releasePage.
  virtual bool holdsPage() const { return false; }
  void releasePage() {
    if (!pageReleased_) std::ofstream(dir_.file("page-gate")) << "";
    pageReleased_ = true;
  }

  // A start of the program with this test's instance id.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {SHELL_TEST_APP, dir_.path().string(), id_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Under AddressSanitizer, GTK's and WebKitGTK's own leaks at exit are not the program's; full
    // stacks, so the suppressions see the library that allocated.
    std::string lsan = std::string("suppressions=") + SHELL_LSAN_SUPPRESSIONS + ":fast_unwind_on_malloc=0:print_suppressions=0";
    auto child = ChildProcess::Start({.argv = argv,
                                      .env = {{"VIMO_SHELL_AUTOMATION", dir_.file("automation.sock")}, {"LSAN_OPTIONS", lsan}},
                                      .keepFd = -1,
                                      .quiet = false});
    EXPECT_TRUE(child) << child.error().message();
    return child ? std::move(*child) : nullptr;
  }

  json eval(const std::string& body) {
    auto r = client_->eval(body);
    EXPECT_TRUE(r) << r.error().message() << "\nin: " << body;
    return r ? *r : json();
  }

  json window() {
    auto r = client_->window();
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : json();
  }

  // Runs `body`, which ends the program: the answer may never come.
  void evalEnding(const std::string& body) { (void)client_->eval(body); }

  // The program ended by itself, cleanly, with its shutdown hook run.
  void expectEndedCleanly() {
    auto status = app_->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("shutdown")));
  }

  static XvfbDisplay* display_;
  TempDir dir_;
  std::string id_;
  std::unique_ptr<ChildProcess> app_;
  std::unique_ptr<ShellAutomationClient> client_;
  bool pageReleased_ = false;
};

XvfbDisplay* ShellWindowTest::display_ = nullptr;

class HeldPageShellWindowTest : public ShellWindowTest {
 protected:
  bool holdsPage() const override { return true; }
};

// However slow the page, the window is on screen from the start, in its background colour.
TEST_F(HeldPageShellWindowTest, WindowIsShownBeforeThePageArrives) {
  ASSERT_FALSE(client_->waitFor("visible"));
  auto ready = client_->request({{"domReady", true}});
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(*ready, false);
  releasePage();
  ASSERT_FALSE(client_->waitFor("domReady"));
  EXPECT_EQ(window()["visible"], true);
}

TEST_F(ShellWindowTest, WindowIsShownAtDomReadyWithItsSettings) {
  json w = window();
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["minimised"], false);
  EXPECT_EQ(w["title"], "Vimo Installer");
  EXPECT_EQ(w["width"], 820);
  EXPECT_EQ(w["height"], 560);
  EXPECT_EQ(w["decorated"], false);
  EXPECT_EQ(w["resizable"], false);
  EXPECT_EQ(client_->request({{"uri", true}}).value_or(""), "vimo://app/");
  EXPECT_EQ(eval("return await vimo.App.Log();"), json({"startup", "domReady"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("webview")));
}

// The cases every backend answers alike (shell_behaviour_cases.h), through the page's fetch.
TEST_F(ShellWindowTest, PageRequestsReachTheHandlerAsOnEveryBackend) {
  for (const auto& c : PageRequestCases()) {
    json names = json::array();
    for (const auto& [name, value] : c.answerHeaders) names.push_back(name);
    json headers = json::object();
    for (const auto& [name, value] : c.headers) headers[name] = value;
    json got = eval("const r = await fetch(" + json(c.target).dump() + ", {method: " + json(c.method).dump() +
                    ", headers: " + headers.dump() + "});\nreturn [r.status, Object.fromEntries(" + names.dump() +
                    ".map((n) => [n, r.headers.get(n) ?? '(none)'])), await r.text()];");
    ASSERT_TRUE(got.is_array() && got.size() == 3) << c.name << ": " << got;
    ExpectPageAnswer(c, got[0].get<int>(), got[1].get<std::map<std::string, std::string>>(), got[2].get<std::string>());
  }
  for (const auto& c : ConcurrentRequestsCases()) {
    json bodies = eval("return await Promise.all(" + json(c.targets).dump() +
                       ".map(async (t) => (await fetch(t)).text()));");
    EXPECT_EQ(bodies, json(c.bodies)) << c.name;
  }
}

TEST_F(ShellWindowTest, BodiesAreStreamed) {
  json stream = eval(R"(
    const text = await (await fetch('/stream?chunks=300')).text();
    let ok = true;
    for (let i = 0; i < 300; i++) ok = ok && text[i * 1000] === String.fromCharCode(97 + i % 26);
    return [text.length, ok];)");
  EXPECT_EQ(stream, json({300000, true}));
}

// WebKit lets go of an aborted answer's stream only when it drops the request, which can take
// a while (it is not at once on abort): the bound here is generous.
TEST_F(ShellWindowTest, RequestContextEndsWhenThePageDropsTheRequest) {
  client_->setWait(std::chrono::seconds(150));
  json log = eval(R"(
    const abort = new AbortController();
    const r = await fetch('/endless', {signal: abort.signal});
    const reader = r.body.getReader();
    await reader.read();
    abort.abort();
    await reader.cancel().catch(() => {});
    return await vimo.App.AwaitLog('endless ended: context canceled', 120);)");
  EXPECT_NE(std::find(log.begin(), log.end(), "endless ended: context canceled"), log.end());
}

TEST_F(ShellWindowTest, BindingsResolveWithResultsAndRejectWithTheMessage) {
  for (const auto& c : BindingCallCases()) {
    json answer = eval("try { return {result: await vimo.App." + c.binding + "(..." + c.args.dump() +
                       ")}; } catch (e) { return {error: e instanceof Error ? e.message : 'not an Error'}; }");
    ExpectCallAnswer(c, answer);
  }
  // Calls run at once on threads of their own.
  EXPECT_EQ(eval("return await Promise.all([1, 2, 3, 4].map((n) => vimo.App.Echo(n)));"),
            json::parse("[[1],[2],[3],[4]]"));
  EXPECT_EQ(eval("return [typeof vimo.App.Missing, typeof vimo.on, typeof vimo.window.quit];"),
            json({"undefined", "function", "function"}));
}

TEST_F(ShellWindowTest, EventsFromAnotherThreadArriveInOrder) {
  json got = eval(R"(
    const got = [];
    let done;
    const all = new Promise((r) => { done = r; });
    const off = vimo.on('tick', (arg) => { got.push(arg.i); if (got.length === 1000) done(); });
    const other = [];
    const offOther = vimo.on('tock', (arg) => other.push(arg));
    await vimo.App.EmitMany(1000);
    await all;
    off();
    offOther();
    await vimo.App.EmitMany(3);
    await vimo.App.Echo();
    return [got, other.length];)");
  ASSERT_EQ(got[0].size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[0][i], i);
  EXPECT_EQ(got[1], 0);
}

TEST_F(ShellWindowTest, DialogsShowTheButtonsInOrderAndEscapeMeansTheFirst) {
  eval(R"(window.answer = vimo.App.Dialog({type: 'question', title: 'Vimo', message: 'Stop these programs?',
          buttons: ['Cancel', 'Stop and continue', 'Later'], defaultButton: 'Cancel'}); return 1;)");
  ASSERT_FALSE(client_->waitFor("dialog"));
  EXPECT_EQ(client_->dialogs().value_or(json()),
            json::parse(R"([{"title": "Vimo", "message": "Stop these programs?",
                             "buttons": ["Cancel", "Stop and continue", "Later"], "defaultButton": "Cancel"}])"));
  // The dialog blocks only its caller: the page and other calls go on.
  EXPECT_EQ(eval("return await vimo.App.Echo('meanwhile');"), json({"meanwhile"}));
  ASSERT_FALSE(client_->answer("Stop and continue"));
  EXPECT_EQ(eval("return await window.answer;"), "Stop and continue");
  EXPECT_EQ(client_->dialogs().value_or(json()), json::array());

  for (auto type : {"info", "error", "question"}) {
    eval(std::string("window.answer = vimo.App.Dialog({type: '") + type +
         "', title: 'T', message: 'M', buttons: ['First', 'Second'], defaultButton: 'Second'}); return 1;");
    ASSERT_FALSE(client_->waitFor("dialog"));
    EXPECT_EQ(client_->dialogs().value_or(json())[0]["defaultButton"], "Second") << type;
    ASSERT_FALSE(client_->escape());
    EXPECT_EQ(eval("return await window.answer;"), "First") << type;
  }

  eval("window.answer = vimo.App.Dialog({title: 'T', message: 'no buttons given'}); return 1;");
  ASSERT_FALSE(client_->waitFor("dialog"));
  EXPECT_EQ(client_->dialogs().value_or(json())[0]["buttons"], json({"OK"}));
  EXPECT_EQ(client_->dialogs().value_or(json())[0]["defaultButton"], "OK");
  ASSERT_FALSE(client_->answer("OK"));
  EXPECT_EQ(eval("return await window.answer;"), "OK");
}

TEST_F(ShellWindowTest, MinimiseAndRestoreFromThePageAndFromOtherThreads) {
  eval("await vimo.window.minimise(); return 1;");
  ASSERT_FALSE(client_->waitFor("minimised"));
  eval("await vimo.App.Unminimise(); return 1;");
  ASSERT_FALSE(client_->waitFor("unminimised"));
  eval("await vimo.App.Minimise(); return 1;");
  ASSERT_FALSE(client_->waitFor("minimised"));
  eval("await vimo.App.Unminimise(); return 1;");
  ASSERT_FALSE(client_->waitFor("unminimised"));
  EXPECT_EQ(window()["visible"], true);
}

TEST_F(ShellWindowTest, BeforeCloseRefusalKeepsTheWindow) {
  eval("await vimo.App.RefuseClose(true); return 1;");
  for (auto how : {"close button", "page quit", "program quit"}) {
    std::string way = how;
    if (way == "close button") {
      ASSERT_FALSE(client_->close());
    } else {
      eval(way == "page quit" ? "vimo.window.quit(); return 1;" : "vimo.App.Quit(); return 1;");
    }
    ASSERT_FALSE(client_->waitFor("dialog")) << how;
    EXPECT_EQ(client_->dialogs().value_or(json())[0]["message"], "Busy") << how;
    ASSERT_FALSE(client_->answer("OK"));
    EXPECT_EQ(window()["visible"], true) << how;
    EXPECT_FALSE(app_->exited()) << how;
  }
  json log = eval("return await vimo.App.Log();");
  EXPECT_EQ(std::count(log.begin(), log.end(), "close refused"), 3);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("shutdown")));
}

TEST_F(ShellWindowTest, CloseButtonEndsTheLoopAndRunsShutdown) {
  (void)client_->close();
  expectEndedCleanly();
}

TEST_F(ShellWindowTest, PageQuitEndsTheLoopAndRunsShutdown) {
  evalEnding("vimo.window.quit(); return 1;");
  expectEndedCleanly();
}

TEST_F(ShellWindowTest, ProgramQuitEndsTheLoopAndRunsShutdown) {
  evalEnding("vimo.App.Quit(); return 1;");
  expectEndedCleanly();
}

TEST_F(ShellWindowTest, SecondStartForwardsItsArgumentsAndShowsTheWindow) {
  eval("await vimo.window.minimise(); return 1;");
  ASSERT_FALSE(client_->waitFor("minimised"));
  auto second = start({"--mode=update", "--wait-pid=1234"});
  ASSERT_NE(second, nullptr);
  auto status = second->wait(seconds(30));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
  json log = eval("return await vimo.App.AwaitLog('second: --mode=update --wait-pid=1234');");
  EXPECT_NE(std::find(log.begin(), log.end(), "second dir: " + std::filesystem::current_path().string()), log.end())
      << log.dump();
  ASSERT_FALSE(client_->waitFor("unminimised"));
  EXPECT_FALSE(app_->exited());
  // The automation channel keeps the start as the handler took it up.
  auto starts = client_->request({{"starts", true}});
  ASSERT_TRUE(starts) << starts.error().message();
  EXPECT_EQ(*starts, json::array({{{"arguments", {"--mode=update", "--wait-pid=1234"}},
                                   {"directory", std::filesystem::current_path().string()}}}));
}

// A page of another origin gets no bridge: the window cannot navigate to it, and it cannot
// load in a frame (the navigation lock and the frame policy each refuse it).
TEST_F(ShellWindowTest, OtherOriginsCannotLoadOrReachTheBindings) {
  ScriptedServer foreign([](const RequestHead&, Connection& c) {
    c.reply(200,
            "<!doctype html><script>"
            "window.webkit.messageHandlers.vimo.postMessage(JSON.stringify({call: 'Echo', args: ['foreign']}));"
            "</script>",
            {"Content-Type: text/html"});
  });
  eval("location.href = '" + foreign.url("/navigate") + "'; return 1;");
  ASSERT_FALSE(client_->waitFor("refused"));
  EXPECT_EQ(client_->request({{"refused", true}}).value_or(json()), json({foreign.url("/navigate")}));
  EXPECT_EQ(eval("return location.href;"), "vimo://app/");

  auto loaded = client_->request({{"load", "vimo://app/frames?port=" + std::to_string(foreign.port())}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  json frames = eval(R"(
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r));
    const local = document.getElementById('local').contentDocument;
    return local ? JSON.parse(local.body.textContent).path : null;)");
  EXPECT_EQ(frames, "/echo") << "a frame of the local origin loads";

  auto requests = foreign.requests();
  EXPECT_TRUE(requests.empty()) << requests.front().target;
  EXPECT_EQ(eval("return await vimo.App.Log();"), json({"startup", "domReady", "domReady"}));
}

// The cases every backend refuses alike (shell_behaviour_cases.h), through the page's location.
TEST_F(ShellWindowTest, AddressesOffTheOriginAreTurnedAwayAsOnEveryBackend) {
  json want = json::array();
  for (const auto& c : RefusedNavigationCases(shell::kSchemeOrigin)) {
    eval("location.href = " + json(c.address).dump() + "; return 1;");
    want.push_back(c.address);
    ASSERT_FALSE(client_->waitFor("refused:" + std::to_string(want.size()))) << c.name;
  }
  EXPECT_EQ(client_->request({{"refused", true}}).value_or(json()), want);
  EXPECT_EQ(eval("return location.href;"), "vimo://app/");
  EXPECT_EQ(eval("return await vimo.App.Echo('still here');"), json({"still here"}));
}

TEST_F(ShellWindowTest, SnapshotShowsThePage) {
  std::string png = dir_.file("snapshot.png");
  ASSERT_FALSE(client_->snapshot(png));
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  EXPECT_EQ(width, 820);
  EXPECT_EQ(height, 560);
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The page's blue drag strip on top, its white body below.
  EXPECT_EQ(pixel(400, 20), (std::array<int, 3>{0x1a, 0x73, 0xe8}));
  EXPECT_EQ(pixel(400, 500), (std::array<int, 3>{255, 255, 255}));
  g_object_unref(image);
}

}  // namespace
}  // namespace vimo::test
