// The setup page's files as the installer's proxy and shell need them: a plain <head>, only its
// own relative files, balanced markup, the hooks the end-to-end tests use, translated labels.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Strings = require('../strings.js');

const DIR = path.join(__dirname, '..');
const read = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');
const html = read('index.html');
const VOID = new Set(['meta', 'link', 'input', 'br', 'img', 'hr', 'source', 'wbr', 'area', 'base', 'col', 'embed', 'track']);

// Our own markup only: tags with double-quoted attributes, comments skipped.
function elements(text) {
  const out = [];
  const stack = [];
  const body = text.replace(/<!--[\s\S]*?-->/g, '').replace(/^<!DOCTYPE html>/, '');
  const tag = /<(\/?)([a-zA-Z][\w-]*)((?:\s+[\w:-]+(?:="[^"]*")?)*)\s*(\/?)>/g;
  let m;
  while ((m = tag.exec(body))) {
    const [, closing, name, rawAttrs, selfClosing] = m;
    if (closing) {
      const open = stack.pop();
      assert.ok(open, `</${name}> closes nothing`);
      assert.equal(open.name, name, `<${open.name}> closed by </${name}>`);
      continue;
    }
    const attrs = {};
    for (const a of rawAttrs.matchAll(/([\w:-]+)(?:="([^"]*)")?/g)) attrs[a[1]] = a[2] === undefined ? '' : a[2];
    const element = { name, attrs, ancestors: stack.slice() };
    out.push(element);
    if (!selfClosing && !VOID.has(name)) stack.push(element);
  }
  assert.deepEqual(stack.map((e) => e.name), [], 'unclosed elements');
  return out;
}

const all = elements(html);
const withAttr = (name) => all.filter((e) => name in e.attrs);

test('the document opens with a plain head for the proxy to put its base element after', () => {
  assert.ok(html.startsWith('<!DOCTYPE html>\n<html lang="en">\n<head>\n'));
  assert.equal(html.split('<head>').length, 2, 'one <head>');
  assert.equal((html.match(/<head\b/gi) || []).length, 1, 'no other head tag');
  assert.ok(!/<base\b/i.test(html), 'the proxy adds the base element');
});

test('every file fits the proxy limit and the page loads only its own relative files', () => {
  const files = fs.readdirSync(DIR).filter((f) => /\.(html|css|js)$/.test(f));
  const total = files.reduce((n, f) => n + fs.statSync(path.join(DIR, f)).size, 0);
  assert.ok(total < 2 * 1024 * 1024, `${total} bytes`);
  const links = all.flatMap((e) => ['src', 'href'].filter((a) => a in e.attrs).map((a) => e.attrs[a]));
  assert.deepEqual(links.sort(), ['app.js', 'strings.js', 'style.css', 'view_model.js']);
  for (const link of links) assert.ok(fs.existsSync(path.join(DIR, link)), link);
  for (const f of files) {
    const text = read(f);
    assert.ok(!/\b(https?|wss?|ftp):\/\//i.test(text), `${f} names an outside address`);
    assert.ok(!/@import|@font-face/.test(text), `${f} loads more styles or fonts`);
    for (const u of text.matchAll(/url\(([^)]*)\)/g)) assert.match(u[1], /^#[\w-]+$/, `${f}: url(${u[1]})`);
  }
  for (const f of files.filter((n) => n.endsWith('.js'))) {
    assert.ok(!/\b(fetch|XMLHttpRequest|WebSocket|EventSource|importScripts)\b|\bimport\s*\(/.test(read(f)), f);
  }
});

test('scripts run after parsing, the view and texts before the page script', () => {
  const scripts = all.filter((e) => e.name === 'script');
  assert.deepEqual(scripts.map((e) => e.attrs.src), ['strings.js', 'view_model.js', 'app.js']);
  for (const s of scripts) assert.ok('defer' in s.attrs, s.attrs.src);
});

test('ids and test hooks are unique and the end-to-end hooks exist', () => {
  for (const attr of ['id', 'data-testid']) {
    const values = withAttr(attr).map((e) => e.attrs[attr]);
    assert.deepEqual(values.filter((v, i) => values.indexOf(v) !== i), [], `duplicate ${attr}`);
  }
  const hooks = new Set(withAttr('data-testid').map((e) => e.attrs['data-testid']));
  for (const hook of ['headline', 'detail', 'percent', 'progress-bar', 'msi-action', 'download-size', 'download-speed',
    'download-eta', 'download-route', 'installed-version', 'latest-version', 'error', 'error-text', 'notice',
    'log-path', 'language', 'window-minimise', 'window-close', 'action-install', 'action-update', 'action-repair',
    'action-uninstall', 'keep-data', 'action-uninstall-confirm', 'action-back', 'action-open', 'action-cancel',
    'action-refresh', 'action-close', 'no-bridge']) {
    assert.ok(hooks.has(hook), hook);
  }
});

test('the page script finds every element it uses', () => {
  const app = read('app.js');
  const ids = new Set(withAttr('id').map((e) => e.attrs.id));
  for (const m of app.matchAll(/\$\('([\w-]+)'\)/g)) assert.ok(ids.has(m[1]), m[1]);
  const actions = JSON.parse(app.match(/const ACTIONS = (\[[^\]]*\])/)[1].replace(/'/g, '"'));
  const buttons = all.filter((e) => e.name === 'button' && e.ancestors.some((a) => a.attrs.id === 'actions'));
  assert.deepEqual(buttons.map((b) => b.attrs.id).sort(), actions.map((a) => 'action-' + a).sort());
});

test('every label is translated and every control has a name', () => {
  for (const e of withAttr('data-i18n')) assert.ok(e.attrs['data-i18n'] in Strings.en, e.attrs['data-i18n']);
  for (const e of withAttr('data-i18n-label')) {
    assert.ok(e.attrs['data-i18n-label'] in Strings.en, e.attrs['data-i18n-label']);
    assert.ok('aria-label' in e.attrs, e.attrs.id);
  }
  for (const e of all.filter((x) => x.name === 'button')) {
    assert.ok('data-i18n' in e.attrs || 'data-i18n-label' in e.attrs, `${e.attrs.id} has no name`);
    assert.equal(e.attrs.type, 'button', e.attrs.id);
  }
  const labelled = (e) => e.ancestors.some((a) => a.name === 'label') || 'aria-label' in e.attrs;
  for (const e of all.filter((x) => x.name === 'select' || x.name === 'input')) assert.ok(labelled(e), e.attrs.id);
  const live = withAttr('aria-live').map((e) => e.attrs.id || e.attrs.class);
  assert.ok(live.includes('status') && live.includes('progress-live'), live.join());
  for (const e of all.filter((x) => x.name === 'svg')) {
    const hidden = 'aria-hidden' in e.attrs || e.ancestors.some((a) => 'aria-hidden' in a.attrs);
    assert.ok(hidden, 'decorative artwork is hidden from screen readers');
  }
});

test('the drag areas hold only the window controls, each exempt from dragging', () => {
  const strips = withAttr('data-vimo-drag');
  assert.deepEqual(strips.map((e) => e.name), ['header', 'aside']);
  const inStrip = all.filter((e) => e.ancestors.some((a) => strips.includes(a)));
  const controls = inStrip.filter((e) => ['button', 'select', 'input', 'a', 'textarea'].includes(e.name));
  assert.deepEqual(controls.map((c) => c.attrs.id).sort(), ['language', 'window-close', 'window-minimise']);
  for (const c of controls) assert.ok(c.ancestors.some((a) => 'data-vimo-no-drag' in a.attrs), c.attrs.id);
});
