#!/usr/bin/python3
# Runs the setup page in WebKitGTK against a recording stand-in bridge and checks how it talks to
# the installer: start-up order, refusals, the uninstall choice, cancel, language, refresh, the
# note without a bridge, and that it reads every member of the installer's state. Needs a display
# and the state fixture (state_fixture.py): xvfb-run -a web/installer/tests/behaviour_check.py
import json
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

import state_fixture  # noqa: E402

PAGE = pathlib.Path(__file__).resolve().parent.parent / "index.html"

# window.__fake records every call; answers[name] is a function giving the promise to return.
BRIDGE = """
(() => {
  const calls = [];
  const listeners = [];
  const fake = {
    calls, listeners,
    state: null,
    answers: {},
    emit(s) { for (const fn of listeners) fn(s); },
    answer(name, args) {
      calls.push([name, ...args]);
      const a = fake.answers[name];
      if (a) return a(...args);
      return Promise.resolve(name === 'State' ? fake.state : name === 'Open' ? true : null);
    },
  };
  const app = {};
  for (const name of ['State', 'Refresh', 'Ready', 'SetLocale', 'Start', 'Cancel', 'Open', 'Close']) {
    app[name] = (...args) => fake.answer(name, args);
  }
  window.__fake = fake;
  window.vimo = {
    App: app,
    on(event, fn) { if (event === 'setup:state') listeners.push(fn); return () => {}; },
    window: { minimise: () => fake.answer('minimise', []), quit: () => fake.answer('quit', []) },
  };
})();
"""

HELPERS = "const fixture = " + json.dumps(state_fixture.load()) + ";" + """
const $ = (id) => document.getElementById(id);
const tick = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => { for (let i = 0; i < 5; i++) await tick(); };
const expect = (cond, what) => { if (!cond) throw new Error(what); };
const eq = (a, b, what) => expect(JSON.stringify(a) === JSON.stringify(b), what + ': ' + JSON.stringify(a) + ' != ' + JSON.stringify(b));
const st = (f) => Object.assign({}, fixture.idle, f);
const installed = {version: '1.2.0', directory: 'C:\\\\Vimo'};
const names = () => window.__fake.calls.map((c) => c[0]);
"""

# name: (bridge present, JS run before the page's script, async JS body checking the page)
SCENARIOS = {
    "start-up: an event newer than the State answer wins, then Ready": (True, """
      let release;
      window.__fake.answers.State = () => new Promise((r) => { release = () => r(window.__fake.state); });
      window.__fake.state = st({phase: 'loading', busy: true});
      window.__release = () => release();
    """, """
      eq(document.body.dataset.phase, 'starting', 'before any state');
      eq(names(), ['State'], 'State first, Ready waits for it');
      window.__fake.emit(st({latest: '1.3.0'}));
      window.__release();
      await settle();
      eq(document.body.dataset.phase, 'ready', 'the event is kept');
      eq(window.__lastState.latest, '1.3.0', '__lastState');
      eq(names(), ['State', 'Ready'], 'Ready after State');
      eq(document.body.dataset.pageReady, 'true', 'page ready');
      expect(!$('action-install').hidden && $('action-install').classList.contains('primary'), 'install leads');
    """),
    "a refused start shows the installer's message and frees the buttons": (True, """
      window.__fake.state = st({latest: '1.3.0'});
      window.__fake.answers.Start = () => Promise.reject(new Error('release not ready'));
    """, """
      await settle();
      $('action-install').click();
      expect($('action-install').disabled, 'disabled while the call runs');
      await settle();
      eq(window.__fake.calls.at(-1), ['Start', 'install', true], 'Start call');
      expect(!$('notice').hidden, 'notice shown');
      eq($('notice').dataset.message, 'release not ready', 'raw message');
      eq($('notice-text').textContent, 'The release information has not been loaded yet.', 'translated');
      expect(!$('action-install').disabled, 'enabled again');
      $('notice-dismiss').click();
      expect($('notice').hidden, 'dismissed');
    """),
    "uninstall asks first and passes the keep-data choice": (True, """
      window.__fake.state = st({installed, latest: '1.2.0', healthy: true});
    """, """
      await settle();
      expect($('confirm').hidden && $('action-confirm').hidden, 'no confirmation yet');
      $('action-uninstall').click();
      expect(!$('confirm').hidden && !$('action-confirm').hidden, 'confirmation open');
      eq(document.activeElement.id, 'keep-data', 'focus on the choice');
      expect($('keep-data').checked, 'data kept by default');
      document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));
      expect($('confirm').hidden, 'Escape goes back');
      $('action-uninstall').click();
      $('keep-data').click();
      $('action-confirm').click();
      await settle();
      eq(window.__fake.calls.at(-1), ['Start', 'uninstall', false], 'Start call');
      expect($('confirm').hidden, 'closed after the start');
    """),
    "the confirmation opens by itself in uninstall mode": (True, """
      window.__fake.state = st({mode: 'uninstall', installed, healthy: true});
    """, """
      await settle();
      expect(!$('confirm').hidden, 'open');
      $('action-back').click();
      window.__fake.emit(st({mode: 'uninstall', installed, healthy: true}));
      await settle();
      expect($('confirm').hidden, 'stays closed for the same refresh');
    """),
    "cancel works until Windows Installer runs": (True, """
      window.__fake.state = st({phase: 'downloading', mode: 'update', busy: true, installed, latest: '1.3.0',
        received: 512, total: 2048, rate: 1024, route: 'mirror.test:8443'});
    """, """
      await settle();
      eq($('percent').textContent, '25%', 'percent');
      eq($('download-size').textContent, '512 B of 2.0 KB', 'size');
      eq($('download-eta').textContent, 'About 2 s left', 'eta');
      eq($('download-route').textContent, 'From mirror.test:8443', 'route');
      expect(!$('action-cancel').hidden && !$('action-cancel').disabled, 'cancel on offer');
      expect($('language').disabled, 'no language change while busy');
      $('action-cancel').click();
      await settle();
      eq(window.__fake.calls.at(-1), ['Cancel'], 'Cancel call');
      window.__fake.emit(st({phase: 'installing', mode: 'update', busy: true, installed, latest: '1.3.0',
        progress: {percent: 40, known: true, action: 'Copying files'}}));
      await settle();
      expect(!$('action-cancel').hidden && $('action-cancel').disabled, 'cancel disabled');
      expect(!$('cancel-hint').hidden, 'hint shown');
      eq($('percent').textContent, '40%', 'installer percent');
      eq($('progress-action').textContent, 'Copying files', 'action');
      eq(document.body.dataset.phase, 'installing', 'phase');
    """),
    "the bar is as full as its number says, at once, and never moves back within a phase": (True, """
      window.__fake.state = st({phase: 'probing', mode: 'install', busy: true, latest: '1.3.0'});
    """, """
      await settle();
      // The fill's share of the bar, in whole percent, read in the same task as the number.
      const filled = () => Math.round(100 * $('bar-fill').getBoundingClientRect().width /
        $('progress-bar').getBoundingClientRect().width);
      const steps = [
        [{phase: 'downloading', mode: 'install', received: 3, total: 100}, 3],
        [{phase: 'downloading', mode: 'install', received: 64, total: 100}, 64],
        [{phase: 'downloading', mode: 'install', received: 20, total: 100}, 64],
        [{phase: 'uninstalling', mode: 'uninstall', progress: {percent: 99, known: true, action: 'Removing files'}}, 99],
        [{phase: 'uninstalling', mode: 'uninstall', progress: {percent: 34, known: true, action: 'Removing files'}}, 99],
        [{phase: 'completed', mode: 'uninstall', busy: false, progress: {percent: 100, known: true, action: ''}}, 100],
      ];
      for (const [fields, want] of steps) {
        window.__fake.emit(st(Object.assign({latest: '1.3.0', busy: true}, fields)));
        const what = JSON.stringify(fields);
        eq($('percent').textContent, want + '%', 'number for ' + what);
        eq(filled(), want, 'bar for ' + what);
        eq($('progress-bar').getAttribute('aria-valuenow'), String(want), 'aria for ' + what);
      }
    """),
    "errors show the outcome and the message": (True, """
      window.__fake.state = st({phase: 'error', mode: 'update', installed, latest: '1.3.0', outcome: 'download_failed',
        error: 'fetch package: <b>size</b> mismatch', log: 'C:\\\\cache\\\\update-1.log'});
    """, """
      await settle();
      eq($('headline').textContent, 'The download failed', 'headline');
      eq($('error-text').textContent, 'fetch package: <b>size</b> mismatch', 'text kept as text');
      eq($('error').dataset.outcome, 'download_failed', 'outcome');
      eq($('log-path').textContent, 'C:\\\\cache\\\\update-1.log', 'log');
      expect($('action-update').classList.contains('primary'), 'retry leads');
    """),
    "language: switched after SetLocale succeeds, kept when refused": (True, """
      window.__fake.state = st({latest: '1.3.0', locale: 'ko'});
    """, """
      await settle();
      eq(document.body.dataset.locale, 'ko', 'from the state');
      eq($('action-install').textContent, '설치', 'Korean');
      const menu = $('language');
      menu.value = 'ja';
      menu.dispatchEvent(new Event('change'));
      await settle();
      eq(window.__fake.calls.at(-1), ['SetLocale', 'ja'], 'SetLocale call');
      eq(document.documentElement.lang, 'ja', 'lang');
      eq($('headline').textContent, 'Vimo Launcher をインストール', 'Japanese');
      window.__fake.answers.SetLocale = () => Promise.reject(new Error('operation in progress'));
      menu.value = 'zh-Hant';
      menu.dispatchEvent(new Event('change'));
      await settle();
      eq(menu.value, 'ja', 'menu reverts');
      eq(document.body.dataset.locale, 'ja', 'language kept');
      eq($('notice-text').textContent, '別の操作が実行中です。', 'refusal in Japanese');
    """),
    "check again reads the refresh's loading state": (True, """
      window.__fake.state = st({phase: 'error', error: 'no origin answered'});
    """, """
      await settle();
      window.__fake.state = st({phase: 'loading', busy: true});
      $('action-refresh').click();
      await settle();
      eq(names().slice(-2), ['Refresh', 'State'], 'calls');
      eq(document.body.dataset.phase, 'loading', 'loading shown');
      expect(!$('action-cancel').hidden, 'cancel during the refresh');
    """),
    "window controls and open": (True, """
      window.__fake.state = st({phase: 'completed', mode: 'install', installed, latest: '1.2.0',
        progress: {percent: 100, known: true, action: ''}});
    """, """
      await settle();
      $('window-minimise').click();
      $('action-open').click();
      await settle();
      $('window-close').click();
      $('action-close').click();
      await settle();
      eq(names().slice(2), ['minimise', 'Open', 'Close', 'Close'], 'calls');
    """),
    "the page reads every member of the installer's state": (True, """
      window.__fake.state = st({});
    """, """
      await settle();
      // The installer's full state in every phase and mode, busy and idle, with a newer release and
      // with the installed one, each member's reads recorded.
      const read = new Set();
      const watched = (s) => new Proxy(s, {
        get(target, key) {
          if (Object.prototype.hasOwnProperty.call(target, key)) read.add(key);
          return target[key];
        },
      });
      for (const phase of fixture.phases) {
        for (const mode of fixture.modes) {
          for (const busy of [true, false]) {
            for (const latest of [fixture.full.latest, fixture.full.installed.version]) {
              window.__fake.emit(watched(Object.assign({}, fixture.full, {phase, mode, busy, latest})));
            }
          }
        }
      }
      eq(Object.keys(fixture.full).filter((key) => !read.has(key)), [], 'members the page never reads');
    """),
    "without the bridge the page says where it belongs": (False, "", """
      await settle();
      eq(document.body.dataset.phase, 'unavailable', 'phase');
      expect(!$('no-bridge').hidden && $('setup').hidden, 'note shown');
    """),
}


def run(name, scenario, results, done):
    bridge, before, body = scenario
    content = WebKit2.UserContentManager()
    content.register_script_message_handler("result")
    start = (BRIDGE if bridge else "") + HELPERS + before
    content.add_script(WebKit2.UserScript(start, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    check = ("(async () => {" + HELPERS + body + "})().then(() => 'ok', (e) => String(e && e.message || e))"
             ".then((r) => window.webkit.messageHandlers.result.postMessage(r));")
    content.add_script(WebKit2.UserScript(check, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.END, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.OffscreenWindow()
    view.set_size_request(820, 560)
    window.add(view)
    window.show_all()
    timer = None

    def finish(outcome):
        GLib.source_remove(timer)
        results[name] = outcome
        window.destroy()
        done()

    def received(_, message):
        finish(message.get_js_value().to_string())

    def timed_out():
        results[name] = "no answer"
        window.destroy()
        done()
        return False

    content.connect("script-message-received::result", received)
    timer = GLib.timeout_add_seconds(20, timed_out)
    view.load_uri(PAGE.as_uri())


def main():
    results = {}
    queue = list(SCENARIOS)

    def next_scenario():
        if not queue:
            Gtk.main_quit()
            return
        name = queue.pop(0)
        run(name, SCENARIOS[name], results, next_scenario)

    GLib.idle_add(next_scenario)
    Gtk.main()
    failed = 0
    for name in SCENARIOS:
        outcome = results.get(name, "not run")
        print(("ok    " if outcome == "ok" else "FAIL  ") + name + ("" if outcome == "ok" else ": " + outcome))
        failed += outcome != "ok"
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
