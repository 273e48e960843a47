/*
 * Drives the installer's window from a test: a local API server offers packages, child processes
 * run in the test user's environment, and scripts sent over the automation channel read and click
 * the page. startServer comes before serverArguments and installWithVimoctl, which take the
 * server's address from it. connect must succeed before the page is touched, since it creates the
 * automation client and the phase list. From then on waitPhase waits for one state while
 * phasesSeen lists those that went by. The destructor finds processes by program path, so it also
 * reaches those that no ChildProcess owns.
 */
#include "e2e/setup_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>

#include "e2e/vimoctl_process.h"

namespace vimo::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Processes whose program file lies under `dir`.
std::vector<pid_t> ProcessesUnder(const fs::path& dir) {
  std::vector<pid_t> out;
  // The trailing slash keeps siblings out: for /tmp/u1 the prefix is /tmp/u1/, which /tmp/u10/app
  // does not begin with. Links are resolved because /proc reports resolved program paths.
  const std::string prefix = fs::weakly_canonical(dir).string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    auto exe = fs::read_symlink(entry.path() / "exe", linkError).string();
    // The link cannot be read for a process that has just ended or that we may not inspect; such
    // entries are skipped.
    if (!linkError && exe.rfind(prefix, 0) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

std::string JsList(const std::vector<std::string>& items) { return json(items).dump(); }

}  // namespace

// Compares pixels with the top left one and stops at the first difference, so a single odd pixel
// is enough. A file that cannot be decoded is an error, not a blank image.
Result<bool> NonBlank(const std::string& png) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!image) {
    std::string message = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return Fail(png + ": " + message);
  }
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  // Rows may be padded, so row y starts at y * stride: 5 pixels of 3 channels take 15 bytes, but
  // with a stride of 16, pixel (2, 1) starts at 16 + 6 = 22.
  const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  bool varied = false;
  for (int y = 0; y < height && !varied; ++y)
    for (int x = 0; x < width && !varied; ++x)
      for (int c = 0; c < 3; ++c)
        if (pixels[y * stride + x * channels + c] != pixels[c]) varied = true;
  g_object_unref(image);
  return varied;
}

SetupWindow::SetupWindow(fs::path screenshotDir) : screenshots_(std::move(screenshotDir)) {
  fs::remove_all(screenshots_);
  fs::create_directories(screenshots_);
}

// Each round scans /proc afresh, so the second catches what was started during the first. The home
// folder's owner, user_, is destroyed after this body, so home() is still valid here.
SetupWindow::~SetupWindow() {
  automation_.reset();
  // The installer first, so that it cannot start anything new; then whatever it started.
  for (int round = 0; round < 2; ++round)
    for (pid_t pid : ProcessesUnder(home())) {
      ::kill(pid, SIGTERM);
      if (!waitExit(pid, 10s)) {
        ::kill(pid, SIGKILL);
        waitExit(pid, 10s);
      }
    }
  stopServer();
}

std::map<std::string, std::string> SetupWindow::environment() const {
  auto variables = user_.environment();
  variables["VIMO_SHELL_AUTOMATION"] = (home() / "automation.sock").string();
  // GTK, fontconfig, D-Bus and JavaScriptCore keep allocations to the end, which the leak
  // check of a sanitizer build of the window would count; everything else stays checked.
  variables["ASAN_OPTIONS"] = "detect_leaks=0";
  return variables;
}

void SetupWindow::serve(const std::string& variant, const std::string& version) {
  user_.offer(variant, version);
}

Error SetupWindow::startServer(int port, std::vector<api_server::Fault> faults) {
  api_server::ApiServerOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.quiet = true;
  o.packagesDir = user_.packages().string();
  o.installerDir = VIMO_SETUP_PAGE_DIR;
  o.faults = std::move(faults);
  server_ = std::make_unique<api_server::ApiServer>(o);
  return server_->start();
}

// The object stays after stopping, so server() can still be called; the next startServer replaces
// it.
void SetupWindow::stopServer() {
  if (server_) server_->stop();
}

std::vector<std::string> SetupWindow::serverArguments() const {
  const std::string origin = server_->listenUrl();
  return {"--ui-url=" + origin + "/installer/", "--config-url=" + origin + "/config"};
}

// A failed start is recorded as a test failure and returned as null, so callers check the pointer
// before using it.
std::unique_ptr<test::ChildProcess> SetupWindow::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VIMO_SETUP_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = test::ChildProcess::Start({.argv = argv, .env = environment(), .keepFd = -1, .quiet = false});
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return nullptr;
  }
  return std::move(*child);
}

Error SetupWindow::connect() {
  auto client = test::ShellAutomationClient::Connect(environment()["VIMO_SHELL_AUTOMATION"], 60s);
  if (!client) return client.error();
  automation_ = std::move(*client);
  automation_->setWait(60s);
  if (auto err = automation_->waitFor("domReady")) return err;
  // The listener is added before the wait for readiness, so states sent meanwhile are recorded.
  // check() also runs once by hand, because the observer reports only later changes and the
  // attribute may already be set.
  auto ready = eval(R"(
    window.__phasesSeen = [];
    vimo.on('setup:state', (s) => window.__phasesSeen.push(s.phase));
    await new Promise((resolve) => {
      const check = () => { if (document.body.dataset.pageReady === 'true') resolve(); };
      new MutationObserver(check).observe(document.body, {attributes: true});
      check();
    });
    return true;)");
  return ready ? Error() : ready.error();
}

std::vector<pid_t> SetupWindow::runtimeProcesses() const { return ProcessesUnder(localAppData() / "VimoInstaller"); }

bool SetupWindow::waitExit(pid_t pid, std::chrono::milliseconds wait) {
  // A pidfd works for processes that are not our children, which waitpid would refuse, and keeps
  // referring to the same process even if the number is reused.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  ::close(fd);
  // A timeout (0) and a failed poll (-1) both count as still running.
  if (ready <= 0) return false;
  // A child of ours is reaped by its owner; others are gone once readable.
  return true;
}

Error SetupWindow::installWithVimoctl() {
  VimoctlProcess p(environment(), {"run", "--config-url", server_->listenUrl() + "/config", "--operation", "install"});
  int status = p.finish();
  // A zero exit status alone is not enough: the last state reported must be completed as well.
  if (status != 0 || p.states.empty() || p.states.back()["phase"] != "completed")
    return Error::New("vimoctl install ended with " + std::to_string(status) +
                      (p.states.empty() ? "" : ": " + p.states.back().dump()));
  return {};
}

std::string SetupWindow::detectedVersion() const {
  VimoctlProcess p(environment(), {"detect"});
  // With exceptions off, missing or malformed output parses to a discarded value, which is not an
  // object, and so ends as an empty version.
  auto j = Json::parse(p.readLine().value_or(""), nullptr, false);
  p.finish();
  return j.is_object() ? j["version"].get<std::string>() : "";
}

Result<json> SetupWindow::eval(const std::string& body) { return automation_->eval(body); }

Error SetupWindow::click(const std::string& id) {
  // Success means that the click was queued, not that it had an effect; callers wait for the
  // resulting state. dump() quotes the id as a JavaScript string.
  auto r = eval("const el = document.getElementById(" + json(id).dump() +
                "); if (!el || el.hidden || el.disabled) return false;"
                // After the answer, so that a click that ends the program usually lets it through.
                " setTimeout(() => el.click(), 0); return true;");
  if (!r) return r.error();
  if (*r != json(true)) return Error::New("#" + id + " cannot be clicked");
  return {};
}

Error SetupWindow::clickToEnd(const std::string& id) {
  Error err = click(id);
  // The page's answer and the program's end race: the answer travels through the web process
  // and the main loop, while the click is already ending the program.
  if (err && automation_->closedByShell()) return {};
  return err;
}

Result<json> SetupWindow::waitPhase(const std::vector<std::string>& phases, std::chrono::seconds wait) {
  automation_->setWait(wait);
  // The last state is checked first because the wanted one may have arrived before this call. No
  // event can slip in between the check and the subscription, as the script does not yield there.
  auto state = eval("const want = " + JsList(phases) + R"(;
    const fits = (s) => s && want.includes(s.phase);
    if (fits(window.__lastState)) return window.__lastState;
    return await new Promise((resolve) => {
      const off = vimo.on('setup:state', (s) => { if (fits(s)) { off(); resolve(s); } });
    });)");
  // Restored before the result is examined, so that a failed wait does not leave its own limit on
  // later calls.
  automation_->setWait(60s);
  if (!state) return state;
  if (auto err = screenshot((*state)["phase"].get<std::string>())) return Fail(err);
  return state;
}

std::vector<std::string> SetupWindow::phasesSeen() {
  auto r = eval("return window.__phasesSeen;");
  return r && r->is_array() ? r->get<std::vector<std::string>>() : std::vector<std::string>{};
}

Error SetupWindow::screenshot(const std::string& label) {
  char prefix[16];
  // The counter keeps files in the order taken, for example 01-ready.png and then
  // 02-completed.png. It advances even when the snapshot fails.
  std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
  const std::string png = (screenshots_ / (prefix + label + ".png")).string();
  if (auto err = automation_->snapshot(png)) return err;
  auto nonBlank = NonBlank(png);
  if (!nonBlank) return nonBlank.error();
  if (!*nonBlank) return Error::New(png + " is blank");
  return {};
}

}  // namespace vimo::e2e
