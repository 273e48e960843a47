// What the setup page shows and offers for given states. Run: node --test web/installer/tests
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const View = require('../view_model.js');
const Strings = require('../strings.js');
const Fixture = require('./state_fixture.js');

const state = (fields) => ({ ...Fixture.idle, ...fields });
const at = (version) => ({ ...Fixture.full.installed, version });
const shownNames = (a) => Object.keys(a.shown).filter((k) => a.shown[k]).sort();

test('versions order like the installer orders them', () => {
  const cases = [
    ['1.10', '1.9', 1], ['1.2', '1.2.0', 0], ['1.0.0', '1.0.1', -1], ['1.2.x', '1.2.0', 0],
    ['-1', '0', -1], ['+2', '2', 0], ['99999999999999999999', '99999999999999999998', 1],
    ['', '0', 0], ['2', '10', -1], ['1..2', '1.0.2', 0], ['007', '7', 0],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(View.compareVersions(a, b), want, `${a} vs ${b}`);
    assert.equal(View.compareVersions(b, a), -want || 0, `${b} vs ${a}`);
  }
});

test('operations are offered only where the installer accepts them and they can succeed', () => {
  const none = { install: false, update: false, repair: false, uninstall: false, open: false };
  const cases = [
    ['busy', state({ busy: true, phase: 'loading', installed: at('1.0'), latest: '2.0' }), none],
    ['nothing installed, release loaded', state({ latest: '2.0' }), { ...none, install: true }],
    ['nothing installed, no release', state({}), none],
    ['older installed', state({ installed: at('1.0'), latest: '2.0' }),
      { ...none, update: true, repair: true, uninstall: true, open: true }],
    ['same version', state({ installed: at('2.0'), latest: '2.0' }),
      { ...none, repair: true, uninstall: true, open: true }],
    ['newer installed: repair would be a downgrade', state({ installed: at('3.0'), latest: '2.0' }),
      { ...none, uninstall: true, open: true }],
    ['installed, release not loaded', state({ installed: at('1.0'), mode: 'uninstall' }),
      { ...none, repair: true, uninstall: true, open: true }],
    ['after a failed operation', state({ phase: 'error', installed: at('1.0'), latest: '2.0', error: 'x' }),
      { ...none, update: true, repair: true, uninstall: true, open: true }],
  ];
  for (const [name, s, want] of cases) assert.deepEqual(View.offers(s), want, name);
});

test('cancel is offered while busy and works until Windows Installer is entered', () => {
  for (const phase of ['loading', 'probing', 'waiting', 'downloading', 'verifying']) {
    const a = View.actions(state({ phase, busy: true, installed: at('1.0'), latest: '2.0' }), false);
    assert.deepEqual(shownNames(a), ['cancel'], phase);
    assert.equal(a.cancelEnabled, true, phase);
  }
  for (const phase of ['installing', 'uninstalling', 'cleaning', 'checking']) {
    const a = View.actions(state({ phase, busy: true }), false);
    assert.deepEqual(shownNames(a), ['cancel'], phase);
    assert.equal(a.cancelEnabled, false, phase);
  }
});

test('the actions row and its leading action follow the state', () => {
  const cases = [
    ['fresh machine', state({ latest: '2.0' }), ['install'], 'install'],
    ['update available', state({ installed: at('1.0'), latest: '2.0', healthy: true }),
      ['open', 'repair', 'uninstall', 'update'], 'update'],
    ['up to date', state({ installed: at('2.0'), latest: '2.0', healthy: true }),
      ['open', 'repair', 'uninstall'], 'open'],
    ['broken installation', state({ installed: at('2.0'), latest: '2.0', healthy: false }),
      ['open', 'repair', 'uninstall'], 'repair'],
    ['automatic update about to start', state({ installed: at('1.0'), latest: '2.0', autoUpdate: true }), [], null],
    ['failed update: try it again', state({ phase: 'error', mode: 'update', installed: at('1.0'), latest: '2.0' }),
      ['open', 'repair', 'uninstall', 'update'], 'update'],
    ['failed repair leads with repair', state({ phase: 'error', mode: 'repair', installed: at('1.0'), latest: '2.0', healthy: true }),
      ['open', 'repair', 'uninstall', 'update'], 'repair'],
    ['failed refresh on a fresh machine', state({ phase: 'error', error: 'no route' }), ['refresh'], 'refresh'],
    ['failed refresh with an installation', state({ phase: 'error', installed: at('1.0'), healthy: true }),
      ['open', 'refresh', 'repair', 'uninstall'], 'open'],
    ['cancelled install', state({ phase: 'cancelled', mode: 'install', latest: '2.0' }), ['install'], 'install'],
    ['nothing to do at all', state({ mode: 'uninstall' }), ['close'], 'close'],
    ['installed', state({ phase: 'completed', mode: 'install', installed: at('2.0'), latest: '2.0' }),
      ['close', 'open'], 'open'],
    ['installed, restart needed', state({ phase: 'completed', mode: 'install', installed: at('2.0'), reboot: true }),
      ['close'], 'close'],
    ['uninstalled', state({ phase: 'completed', mode: 'uninstall' }), ['close'], 'close'],
  ];
  for (const [name, s, want, primary] of cases) {
    const a = View.actions(s, false);
    assert.deepEqual(shownNames(a), want.slice().sort(), name);
    assert.equal(a.primary, primary, name);
  }
});

test('the uninstall confirmation', () => {
  const installed = state({ installed: at('1.0'), latest: '2.0' });
  const open = View.actions(installed, true);
  assert.deepEqual(shownNames(open), ['back', 'confirm']);
  assert.equal(open.primary, 'confirm');
  // Nothing to uninstall, or busy: the confirmation gives way to the normal row.
  assert.deepEqual(shownNames(View.actions(state({ latest: '2.0' }), true)), ['install']);
  assert.deepEqual(shownNames(View.actions(state({ busy: true, phase: 'waiting' }), true)), ['cancel']);

  assert.equal(View.wantsUninstallConfirmation(state({ mode: 'uninstall', installed: at('1.0') })), true);
  assert.equal(View.wantsUninstallConfirmation(state({ mode: 'uninstall' })), false);
  assert.equal(View.wantsUninstallConfirmation(state({ mode: 'auto', installed: at('1.0') })), false);
  assert.equal(View.wantsUninstallConfirmation(state({ mode: 'uninstall', phase: 'error', installed: at('1.0') })), false);
  assert.equal(View.wantsUninstallConfirmation(null), false);
});

test('headlines name the phase, the operation and the outcome', () => {
  const cases = [
    [state({ phase: 'loading', busy: true }), 'headline.loading', 'detail.loading'],
    [state({ latest: '2.0' }), 'headline.ready.install', 'detail.ready.install'],
    [state({ installed: at('1.0'), latest: '2.0' }), 'headline.ready.update', 'detail.ready.update'],
    [state({ installed: at('2.0'), latest: '2.0', healthy: false }), 'headline.ready.repair', 'detail.ready.repair'],
    [state({ installed: at('2.0'), latest: '1.0', healthy: true }), 'headline.ready.current', 'detail.ready.current'],
    [state({ installed: at('1.0'), latest: '2.0', autoUpdate: true }), 'headline.ready.auto', 'detail.ready.auto'],
    [state({ mode: 'uninstall', installed: at('1.0') }), 'headline.ready.uninstall', 'detail.ready.uninstall'],
    [state({ mode: 'uninstall' }), 'headline.ready.missing', 'detail.ready.missing'],
    [state({ phase: 'downloading', busy: true }), 'headline.downloading', null],
    [state({ phase: 'installing', mode: 'repair', busy: true }), 'headline.installing.repair', 'detail.installer'],
    [state({ phase: 'installing', mode: 'update', busy: true }), 'headline.installing.update', 'detail.installer'],
    [state({ phase: 'uninstalling', mode: 'uninstall', busy: true }), 'headline.uninstalling', 'detail.installer'],
    [state({ phase: 'cleaning', keepData: true, busy: true }), 'headline.cleaning', 'detail.cleaning.keep'],
    [state({ phase: 'cleaning', keepData: false, busy: true }), 'headline.cleaning', 'detail.cleaning.remove'],
    [state({ phase: 'completed', mode: 'install', installed: at('2.0') }), 'headline.completed.install', 'detail.completed'],
    [state({ phase: 'completed', mode: 'update', installed: at('2.0'), reboot: true }), 'headline.completed.update', 'detail.completed.reboot'],
    [state({ phase: 'completed', mode: 'uninstall', keepData: false }), 'headline.completed.uninstall', 'detail.completed.removed'],
    [state({ phase: 'completed', mode: 'uninstall', keepData: true }), 'headline.completed.uninstall', 'detail.completed.kept'],
    [state({ phase: 'cancelled', outcome: 'download_failed' }), 'headline.cancelled', 'detail.cancelled'],
    [state({ phase: 'error', outcome: 'installer_failed', error: '1603' }), 'outcome.installer_failed', null],
    [state({ phase: 'error', outcome: 'made_up', error: 'x' }), 'headline.error', null],
    [state({ phase: 'error', error: 'operation lock: another installer is running' }), 'headline.error', null],
  ];
  for (const [s, title, detail] of cases) {
    const h = View.headline(s);
    assert.equal(h.title, title, JSON.stringify(s));
    assert.equal(h.detail, detail, JSON.stringify(s));
  }
});

test('progress: download fraction, Windows Installer percent, or a moving bar', () => {
  const cases = [
    [state({ phase: 'downloading', busy: true, received: 25, total: 100 }), { kind: 'determinate', percent: 25 }],
    [state({ phase: 'downloading', busy: true, received: 99, total: 100 }), { kind: 'determinate', percent: 99 }],
    [state({ phase: 'downloading', busy: true, received: 150, total: 100 }), { kind: 'determinate', percent: 100 }],
    [state({ phase: 'downloading', busy: true, received: 5, total: 0 }), { kind: 'indeterminate' }],
    [state({ phase: 'installing', busy: true }), { kind: 'indeterminate', action: '' }],
    [state({ phase: 'installing', busy: true, progress: { percent: 0, known: false, action: 'Costing' } }),
      { kind: 'indeterminate', action: 'Costing' }],
    [state({ phase: 'uninstalling', busy: true, progress: { percent: 42, known: true, action: 'Removing files' } }),
      { kind: 'determinate', percent: 42, action: 'Removing files' }],
    [state({ phase: 'installing', busy: true, progress: { percent: 250, known: true, action: '' } }),
      { kind: 'determinate', percent: 100, action: '' }],
    [state({ phase: 'probing', busy: true }), { kind: 'indeterminate' }],
    [state({ phase: 'completed', progress: { percent: 99, known: true, action: '' } }), { kind: 'determinate', percent: 100 }],
    [state({ phase: 'ready' }), { kind: 'none' }],
    [state({ phase: 'error' }), { kind: 'none' }],
  ];
  for (const [s, want] of cases) assert.deepEqual(View.progress(s), want, JSON.stringify(s));
});

test('the bar moves only forward within one phase of one operation', () => {
  const down = (received) => state({ phase: 'downloading', mode: 'install', busy: true, received, total: 100 });
  const msi = (phase, percent, known = true) =>
    state({ phase, mode: 'uninstall', busy: true, progress: { percent, known, action: 'Removing files' } });
  // Each row: the states in order, and the percent shown after each (null: no number).
  const cases = [
    ['a download moves forward', [down(3), down(40), down(41)], [3, 40, 41]],
    ['a download started over keeps its place', [down(60), down(10), down(70)], [60, 60, 70]],
    ['a lower session report keeps the bar', [msi('uninstalling', 99), msi('uninstalling', 34)], [99, 99]],
    ['an unknown total keeps the known percent', [msi('uninstalling', 50), msi('uninstalling', 0, false)], [50, 50]],
    ['a new phase starts afresh', [down(100), state({ phase: 'verifying', mode: 'install', busy: true }),
      state({ phase: 'installing', mode: 'install', busy: true, progress: { percent: 5, known: true, action: '' } })],
    [100, null, 5]],
    ['a new operation starts afresh', [down(90), { ...down(20), mode: 'update' }], [90, 20]],
    ['a moving bar first, then a number', [msi('uninstalling', 0, false), msi('uninstalling', 12)], [null, 12]],
  ];
  for (const [name, states, want] of cases) {
    let shown = null;
    const got = states.map((s) => {
      shown = View.forwardProgress(shown, s);
      return shown.kind === 'determinate' ? shown.percent : null;
    });
    assert.deepEqual(got, want, name);
  }
  const held = View.forwardProgress(View.forwardProgress(null, msi('uninstalling', 80)), msi('uninstalling', 10));
  assert.equal(held.action, 'Removing files', 'the action still follows the session');
});

test('time left for the download', () => {
  const left = (fields) => View.remaining(View.secondsLeft(state({ phase: 'downloading', ...fields })));
  assert.equal(left({ received: 0, total: 100, rate: 0 }), null);
  assert.equal(left({ received: 100, total: 100, rate: 50 }), null);
  assert.deepEqual(left({ received: 0, total: 100, rate: 1000 }), { key: 'progress.eta.seconds', n: 1 });
  assert.deepEqual(left({ received: 0, total: 5900, rate: 100 }), { key: 'progress.eta.seconds', n: 59 });
  assert.deepEqual(left({ received: 0, total: 6100, rate: 100 }), { key: 'progress.eta.minutes', n: 2 });
});

test('sizes in binary units with one decimal below ten', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10 * 1024, '10 KB'],
    [1024 * 1024 * 99.99, '99 MB'], [1.5 * 1024 ** 3, '1.5 GB'], [-5, '0 B'], [undefined, '0 B'],
  ];
  for (const [bytes, want] of cases) assert.equal(View.formatBytes(bytes, 'en'), want, String(bytes));
  assert.equal(View.formatBytes(2.25 * 1024 ** 2, 'ja'), '2.2 MB');
});

test('first language from the browser before the installer names one', () => {
  const cases = [
    ['ja-JP', 'ja'], ['ko', 'ko'], ['zh-CN', 'zh-Hans'], ['zh-Hans-CN', 'zh-Hans'], ['zh-TW', 'zh-Hant'],
    ['zh-HK', 'zh-Hant'], ['zh-Hant', 'zh-Hant'], ['zh', 'zh-Hans'], ['en-GB', 'en'], ['fr', 'en'], ['', 'en'],
    [undefined, 'en'],
  ];
  for (const [tag, want] of cases) assert.equal(View.localeFor(tag), want, String(tag));
  for (const l of View.LOCALES) assert.ok(View.isLocale(l));
  assert.equal(View.isLocale('zh-hans'), false);
});

test('every text the view asks for exists', () => {
  const keys = new Set();
  for (const phase of Fixture.phases) {
    for (const mode of Fixture.modes) {
      for (const outcome of ['', ...Fixture.outcomes]) {
        for (const installed of [null, at('1.0'), at('3.0')]) {
          for (const flags of [{}, { keepData: false, reboot: true, healthy: true, autoUpdate: true }]) {
            const h = View.headline(state({ phase, mode, outcome, installed, latest: '2.0', ...flags }));
            keys.add(h.title);
            if (h.detail) keys.add(h.detail);
          }
        }
      }
    }
  }
  for (const key of keys) assert.ok(key in Strings.en, key);
});

test('the five translations are complete and keep their placeholders', () => {
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();
  assert.deepEqual(Object.keys(Strings).sort(), View.LOCALES.slice().sort());
  for (const locale of View.LOCALES) {
    const table = Strings[locale];
    assert.deepEqual(Object.keys(table).sort(), Object.keys(Strings.en).sort(), locale);
    for (const [key, text] of Object.entries(table)) {
      assert.ok(text.trim().length > 0, `${locale} ${key} is empty`);
      assert.deepEqual(placeholders(text), placeholders(Strings.en[key]), `${locale} ${key}`);
    }
  }
});
