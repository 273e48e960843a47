#!/usr/bin/python3
# Renders the setup page in WebKitGTK at 820x560 with a stand-in bridge and sample states, one
# PNG per state, for looking at the layout. Run under a display, without compositing:
#   WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a ./render_states.py OUT [CASE...]
import json
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

import state_fixture  # noqa: E402

PAGE = pathlib.Path(__file__).resolve().parent.parent / "index.html"
FIXTURE = state_fixture.load()


def state(**fields):
    return {**FIXTURE["idle"], **fields}


INSTALLED = {"version": "1.2.0", "directory": "C:\\Users\\ada\\AppData\\Local\\Programs\\Vimo Launcher"}
LOG = "C:\\Users\\ada\\AppData\\Local\\VimoInstaller\\update-1765790000000.log"

# name: (state, script run after the page has settled, or None)
CASES = {
    "loading": (state(phase="loading", busy=True), None),
    "ready-install": (state(latest="1.3.0"), None),
    "ready-update": (state(latest="1.3.0", installed=INSTALLED, healthy=True), None),
    "ready-current-ja": (state(latest="1.2.0", installed=INSTALLED, healthy=True, locale="ja"), None),
    "ready-repair-ko": (state(latest="1.2.0", installed=INSTALLED, healthy=False, locale="ko"), None),
    "downloading": (state(phase="downloading", mode="update", busy=True, latest="1.3.0", installed=INSTALLED,
                          received=38_000_000, total=96_500_000, rate=4_200_000, route="mirror-2.example.com:8443"), None),
    "installing-zh-Hans": (state(phase="installing", mode="update", busy=True, latest="1.3.0", installed=INSTALLED,
                                 locale="zh-Hans", log=LOG,
                                 progress={"percent": 63, "known": True, "action": "Copying new files"}), None),
    "uninstalling-zh-Hant": (state(phase="uninstalling", mode="uninstall", busy=True, installed=INSTALLED,
                                   locale="zh-Hant", log=LOG, progress={"percent": 0, "known": False, "action": ""}),
                             None),
    "error-download": (state(phase="error", mode="update", latest="1.3.0", installed=INSTALLED, healthy=True,
                             outcome="download_failed", log=LOG,
                             error="fetch package: all routes failed: mirror-2.example.com:8443: size mismatch: "
                                   "expected 96500000 bytes, got 96499999"), None),
    "completed-update": (state(phase="completed", mode="update", latest="1.3.0", healthy=True, log=LOG,
                               installed={"version": "1.3.0", "directory": INSTALLED["directory"]},
                               progress={"percent": 100, "known": True, "action": ""}), None),
    "completed-reboot": (state(phase="completed", mode="install", latest="1.3.0", reboot=True, log=LOG,
                               installed={"version": "1.3.0", "directory": INSTALLED["directory"]},
                               progress={"percent": 100, "known": True, "action": ""}), None),
    "uninstall-mode-confirm": (state(mode="uninstall", installed=INSTALLED, healthy=True), None),
    "cancelled-refusal": (state(phase="cancelled", mode="install", latest="1.3.0", outcome="download_failed"),
                          "document.getElementById('action-install').click();"),
    "no-bridge": (None, None),
}

BRIDGE = """
(() => {
  const current = %s;
  const refuse = (m) => () => Promise.reject(new Error(m));
  window.vimo = {
    App: {
      State: () => Promise.resolve(current), Ready: () => Promise.resolve(),
      Refresh: refuse('operation in progress'), SetLocale: () => Promise.resolve(),
      Start: refuse('operation in progress'), Cancel: refuse('Windows Installer is running'),
      Open: () => Promise.resolve(true), Close: () => Promise.resolve(),
    },
    on: () => () => {},
    window: { minimise: () => Promise.resolve(), quit: () => Promise.resolve() },
  };
})();
"""


def render(name, case, out, done):
    current, after = case
    content = WebKit2.UserContentManager()
    if current is not None:
        content.add_script(WebKit2.UserScript(BRIDGE % json.dumps(current), WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.OffscreenWindow()
    view.set_size_request(820, 560)
    window.add(view)
    window.show_all()

    def snapshot():
        # The offscreen window's own pixels: no cairo bindings needed.
        window.get_pixbuf().savev(str(out / (name + ".png")), "png", [], [])
        window.destroy()
        done()
        return False

    def loaded(v, event):
        if event != WebKit2.LoadEvent.FINISHED:
            return
        if after:
            v.evaluate_javascript(after, -1, None, None, None, None, None)
        GLib.timeout_add(400, snapshot)

    view.connect("load-changed", loaded)
    view.load_uri(PAGE.as_uri())


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    names = sys.argv[2:] or list(CASES)
    queue = list(names)

    def next_case():
        if not queue:
            Gtk.main_quit()
            return
        name = queue.pop(0)
        render(name, CASES[name], out, next_case)

    next_case()
    Gtk.main()


if __name__ == "__main__":
    main()
