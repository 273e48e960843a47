// Drives the installer's window for the demo through the desktop shell's test-automation
// channel (VIMO_SHELL_AUTOMATION): installs, then uninstalls, from the setup page's own
// buttons, printing each phase the page receives and saving a screenshot of each. The
// uninstall is asked for as the launcher would: a second start of the installer with
// --mode=uninstall, handed to the open window.
//   node scripts/demo_drive.js SOCKET SCREENSHOT_DIR VIMOSETUP [ARGUMENTS...]
'use strict';
const childProcess = require('child_process');
const net = require('net');
const fs = require('fs');
const path = require('path');

const [socketPath, shots, setup, ...setupArguments] = process.argv.slice(2);
if (!socketPath || !shots || !setup) {
  console.error('usage: node scripts/demo_drive.js SOCKET SCREENSHOT_DIR VIMOSETUP [ARGUMENTS...]');
  process.exit(2);
}
fs.mkdirSync(shots, { recursive: true });

// The socket appears once the shell listens.
async function connect() {
  const deadline = Date.now() + 60000;
  while (!fs.existsSync(socketPath)) {
    if (Date.now() > deadline) throw new Error('the installer window did not open');
    await new Promise((r) => setTimeout(r, 100));
  }
  const socket = net.connect({ path: socketPath });
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  let buffer = '';
  const waiting = [];
  socket.on('data', (chunk) => {
    buffer += chunk;
    for (let i; (i = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(i + 1)) waiting.shift()(JSON.parse(buffer.slice(0, i)));
  });
  socket.on('close', () => { while (waiting.length) waiting.shift()({ error: 'the installer has ended' }); });
  return (request) => new Promise((resolve, reject) => {
    waiting.push((answer) => (answer.error ? reject(new Error(answer.error)) : resolve(answer.result)));
    socket.write(JSON.stringify(request) + '\n');
  });
}

async function main() {
  const request = await connect();
  const evaluate = (body) => request({ eval: body });
  await request({ wait: 'domReady' });
  // Every state the page receives from here on, queued for us.
  await evaluate(`
    window.__demo = [];
    if (window.__lastState) window.__demo.push(window.__lastState);
    vimo.on('setup:state', (s) => window.__demo.push(s));
    return true;`);

  let shot = 0;
  let last = '';
  // Prints phase changes until a state passes `done`; returns that state.
  async function follow(done) {
    for (;;) {
      const states = await evaluate(`
        if (!window.__demo.length) await new Promise((resolve) => { const off = vimo.on('setup:state', () => { off(); resolve(); }); });
        return window.__demo.splice(0);`);
      for (const s of states) {
        if (s.phase !== last) {
          last = s.phase;
          const file = path.join(shots, `${String(++shot).padStart(2, '0')}-${s.mode}-${s.phase}.png`);
          await request({ snapshot: file });
          console.log(`  ${s.mode.padEnd(9)} ${s.phase.padEnd(12)} ${file}`);
        }
        if (done(s)) return s;
      }
    }
  }
  const settled = (s) => !s.busy && ['ready', 'completed', 'error', 'cancelled'].includes(s.phase);
  const click = async (id) => {
    const ok = await evaluate(`const el = document.getElementById(${JSON.stringify(id)});
      if (!el || el.hidden || el.disabled) return false; el.click(); return true;`);
    if (!ok) throw new Error(`#${id} is not offered`);
  };

  let s = await follow(settled);
  if (s.phase !== 'ready') throw new Error(`the installer is not ready: ${s.error || s.phase}`);
  console.log('== install');
  await click('action-install');
  s = await follow((x) => x.mode === 'install' && settled(x));
  if (s.phase !== 'completed') throw new Error(`install ended in ${s.phase}: ${s.error}`);
  console.log(`   installed ${s.installed.version} in ${s.installed.directory}`);

  console.log('== uninstall, keeping the user data: a second start with --mode=uninstall');
  childProcess.execFileSync(setup, ['--mode=uninstall', ...setupArguments], { stdio: 'inherit' });
  s = await follow((x) => x.mode === 'uninstall' && settled(x));
  if (s.phase !== 'ready') throw new Error(`the uninstall cannot start: ${s.error || s.phase}`);
  // The page opens the uninstall confirmation by itself in this mode.
  await evaluate(`await new Promise((resolve) => {
      const check = () => { if (!document.getElementById('action-confirm').hidden) resolve(); };
      new MutationObserver(check).observe(document.body, { attributes: true, subtree: true });
      check();
    }); return true;`);
  await click('action-confirm');
  s = await follow((x) => x.mode === 'uninstall' && settled(x));
  if (s.phase !== 'completed') throw new Error(`uninstall ended in ${s.phase}: ${s.error}`);
  console.log('   nothing installed any more');

  await request({ close: true }).catch(() => {});
}

main().catch((err) => {
  console.error(`demo: ${err.message}`);
  process.exit(1);
});
