// The installer's state as the C++ build writes it from the record itself (VIMO_STATE_FIXTURE):
// `blank` with nothing set, `idle` the state after a refresh with nothing installed (where the
// tests' states start), `full` with every member set, and the words of `phases`, `modes` and
// `outcomes`. The tests build their states from it, so a key the record gains reaches them at once.
'use strict';
const fs = require('node:fs');

const HOW = 'the page tests take the installer state from the C++ build: run them with ' +
  '`ctest --preset linux-debug -R SetupPage`, or build the fixture ' +
  '(`cmake --build --preset linux-debug --target state_fixture`) and set ' +
  'VIMO_STATE_FIXTURE=build/linux-debug/state_fixture.json';

function load() {
  const file = process.env.VIMO_STATE_FIXTURE;
  if (!file) throw new Error('VIMO_STATE_FIXTURE is not set: ' + HOW);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    throw new Error(`VIMO_STATE_FIXTURE=${file}: ${e.code}: ${HOW}`);
  }
  return JSON.parse(text);
}

module.exports = load();
