// The web panel in a real browser: `palvo serve` on the simulated board,
// two pages of the panel in headless Chromium, and an operator's session on
// the first page (route, input, a level dragged and one typed, keyer,
// effect, duration, the frame scrubbed, play, swap, an output and the
// effect disabled, the sliders with the USB transfer limit off and on, a
// refused value, the server going away and coming back). Each step checks
// the commands the board received (PALVO_BOARD_LOG), what the page sent,
// that the second page shows the change, and which controls are disabled.
// Last, the board's whole traffic is compared with `palvo run` of the
// statements the page sent: the panel drives the mixer exactly as the
// statements do.
//
//   node panel_test.mjs --palvo PATH [--picture PNG]
//
// --picture only takes the README's picture of the panel. Exit status 0
// passed, 1 failed, 77 skipped (no Chromium, no playwright-core).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));

function usage(text) {
  console.error(`panel_test: ${text}`);
  console.error('usage: node panel_test.mjs --palvo PATH [--picture PNG]');
  process.exit(2);
}

const options = { palvo: '', picture: '' };
for (let k = 2; k < process.argv.length; ++k) {
  const arg = process.argv[k];
  if (arg === '--palvo' || arg === '--picture') {
    if (k + 1 >= process.argv.length) usage(`${arg} needs a value`);
    options[arg.slice(2)] = process.argv[++k];
  } else {
    usage(`unknown argument "${arg}"`);
  }
}
if (!options.palvo) usage('--palvo is missing');
if (!fs.existsSync(options.palvo)) usage(`${options.palvo} does not exist`);

const chromiumPath = process.env.PALVO_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromiumPath)) {
  console.log(`panel_test: skipped: no Chromium at ${chromiumPath} (apt-get install chromium)`);
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.log(`panel_test: skipped: playwright-core is not installed (${error.code || error.message}); ` +
              `install it with: npm ci --prefix ${path.relative(process.cwd(), here) || '.'}`);
  process.exit(SKIP);
}

// ------------------------------------------------------------------ helpers

let failures = 0;
let checks = 0;
function check(ok, what, detail = '') {
  ++checks;
  if (ok) return;
  ++failures;
  console.log(`FAIL: ${what}${detail ? `\n      ${detail}` : ''}`);
}

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  check(a === e, what, `got ${a}, expected ${e}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `read` until `ok` holds for what it gives, or the time runs out;
// returns the last value either way.
async function until(read, ok, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (ok(value) || Date.now() > end) return value;
    await sleep(25);
  }
}

// The level of a percent as the board receives it (0..255): the percent
// times 2.55 in single precision, rounded half up.
function fade(percent) {
  return Math.floor(percent * Math.fround(2.55) + 0.5);
}

// ------------------------------------------------------------------ the server

const scratch = fs.mkdtempSync(path.join(process.env.PALVO_TEST_TMP || os.tmpdir(), 'palvo-web-'));

class Server {
  constructor(name, listen) {
    this.dir = path.join(scratch, name);
    fs.mkdirSync(this.dir, { recursive: true });
    this.log = path.join(this.dir, 'board.log');
    this.listen = listen;
    this.stderr = '';
  }

  // Starts `palvo serve` and waits for its "serving on" line.
  start() {
    this.child = spawn(options.palvo, ['serve', '--listen', this.listen, '--registry', this.dir], {
      env: { ...process.env, PALVO_BOARD_LOG: this.log },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`palvo serve said nothing for 15 s:\n${this.stderr}`)), 15000);
      this.child.stderr.on('data', (data) => {
        this.stderr += data;
        const match = /palvo: serving on (\S+):(\d+)/.exec(this.stderr);
        if (match && !this.port) {
          clearTimeout(timer);
          this.port = Number(match[2]);
          this.address = `127.0.0.1:${this.port}`;
          resolve();
        }
      });
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`palvo serve ended (${signal || code}) before it served:\n${this.stderr}`));
      });
    });
  }

  // Ends it with SIGTERM; true when it ended as palvo ends on a signal
  // (status 143, "palvo: ended by SIGTERM") and reported no sanitizer
  // finding. A second call finds it ended and only says so again.
  async stop() {
    if (!this.child) return true;
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const ended = await Promise.race([this.exited.then(() => true), sleep(10000).then(() => false)]);
      if (!ended) {
        this.child.kill('SIGKILL');
        console.log(`palvo serve did not end within 10 s of SIGTERM:\n${this.stderr}`);
        return false;
      }
    }
    const { code } = await this.exited;
    const clean = code === 143 && /palvo: ended by SIGTERM/.test(this.stderr) &&
                  !/Sanitizer|runtime error:/.test(this.stderr);
    if (!clean) console.log(`palvo serve ended with ${code}:\n${this.stderr}`);
    return clean;
  }

  lines() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'latin1').split('\n').filter((line) => line !== '');
  }
}

// Runs `palvo run -` on a fresh registry with `statements` on standard
// input; returns the board's log.
function runStatements(statements) {
  const dir = fs.mkdtempSync(path.join(scratch, 'run-'));
  const log = path.join(dir, 'board.log');
  return new Promise((resolve, reject) => {
    const child = spawn(options.palvo, ['--registry', dir, 'run', '-'], {
      env: { ...process.env, PALVO_BOARD_LOG: log },
      stdio: ['pipe', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (data) => { stderr += data; });
    child.on('error', reject);
    child.on('exit', (code) => {
      // 1: a statement was refused, as one of the session's is.
      if (code !== 0 && code !== 1) reject(new Error(`palvo run ended with ${code}:\n${stderr}`));
      else resolve(fs.readFileSync(log, 'latin1').split('\n').filter((line) => line !== ''));
    });
    child.stdin.end(statements.map((s) => `${s}\n`).join(''));
  });
}

// Runs one statement over the line protocol, as a script's client would;
// returns the reply's first line.
function lineStatement(server, statement) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1');
    let got = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`"${statement}" over the line protocol: no reply in 5 s`));
    }, 5000);
    socket.setEncoding('latin1');
    socket.on('connect', () => {
      everySent.push(statement);
      socket.write(`${statement}\n`);
    });
    socket.on('data', (data) => {
      got += data;
      const end = got.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      socket.end();
      resolve(got.slice(0, end).replace(/\r$/, ''));
    });
    socket.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

// ------------------------------------------------------------------ the pages

// Every statement any client of the session sent, in order.
const everySent = [];

async function openPanel(context, server) {
  const page = await context.newPage();
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      try {
        const message = JSON.parse(payload);
        if (message.op === 'request') {
          sent.push(message.statement);
          everySent.push(message.statement);
        }
      } catch {
        sent.push(`(no JSON) ${payload}`);
      }
    });
  });
  page.on('pageerror', (error) => check(false, 'the page has no script errors', error.message));
  await page.goto(`http://${server.address}/`);
  await waitConnected(page);
  return { page, sent };
}

async function waitConnected(page, ms = 10000) {
  const text = await until(() => page.textContent('#connection'), (t) => t === 'connected', ms);
  equal(text, 'connected', 'the page connects and takes the state');
}

const value = (page, selector) => page.$eval(selector, (e) => e.value);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const disabled = (page, selector) => page.$eval(selector, (e) => e.disabled);
const visible = (page, selector) => page.isVisible(selector);

// Waits until the second page shows `expected` at `selector`.
async function shows(page, selector, read, expected, what) {
  const got = await until(() => read(page, selector), (v) => v === expected);
  equal(got, expected, what);
}

// The board's lines since `mark` once they include every one of `lines`.
async function traffic(server, mark, lines, what) {
  const got = await until(() => server.lines().slice(mark),
                          (now) => lines.every((line) => now.includes(line)));
  for (const line of lines)
    check(got.includes(line), `${what}: the board gets ${line}`, `it got:\n        ${got.join('\n        ')}`);
  return got;
}

// Where a range's thumb stands for `v`, in page coordinates. A vertical
// slider has its maximum at the top.
async function thumbAt(page, selector, v, vertical) {
  const box = await page.locator(selector).boundingBox();
  const { min, max } = await page.$eval(selector, (e) => ({ min: Number(e.min), max: Number(e.max) }));
  const thumb = 16;
  const f = (v - min) / (max - min);
  if (vertical)
    return { x: box.x + box.width / 2, y: box.y + thumb / 2 + (1 - f) * (box.height - thumb) };
  return { x: box.x + thumb / 2 + f * (box.width - thumb), y: box.y + box.height / 2 };
}

// Drags a slider's thumb from `from` to near `to` in several moves; returns
// the statements the page sent while the button was down.
async function drag(page, sent, selector, from, to, vertical) {
  const start = await thumbAt(page, selector, from, vertical);
  const end = await thumbAt(page, selector, to, vertical);
  const before = sent.length;
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let k = 1; k <= 6; ++k) {
    await page.mouse.move(start.x + ((end.x - start.x) * k) / 6, start.y + ((end.y - start.y) * k) / 6);
    await sleep(30);
  }
  await sleep(150);  // time for anything sent while dragging to reach the server
  const during = sent.slice(before);
  await page.mouse.up();
  return during;
}

// What a drag sent with the USB transfer limit off: values while it moved,
// each a statement that `pattern` matches, the last the value it ended on,
// none twice in a row.
function checkLiveDrag(during, all, pattern, last, what) {
  check(during.length >= 1 && during.every((s) => pattern.test(s)),
        `${what}: with the limit off the values go out while dragging`, JSON.stringify(during));
  check(all.every((s) => pattern.test(s)), `${what}: only its values are sent`, JSON.stringify(all));
  equal(all[all.length - 1], last, `${what}: the last value sent is the one the drag ended on`);
  check(all.every((s, k) => k === 0 || s !== all[k - 1]), `${what}: no value is sent twice in a row`,
        JSON.stringify(all));
}

// ------------------------------------------------------------------ JSON Patch

// The page's own JSON Patch against a table of cases: what it must give,
// and patches it must refuse (the page then reads the state again).
async function checkPatch(page) {
  const base = { a: [1, 2, 3], o: { x: 1, 'k/y': 2, 'm~n': 3 }, n: null };
  const cases = [
    { patch: [{ op: 'replace', path: '/o/x', value: 5 }], gives: { ...base, o: { ...base.o, x: 5 } } },
    { patch: [{ op: 'replace', path: '/n', value: 0 }], gives: { ...base, n: 0 } },
    { patch: [{ op: 'add', path: '/a/1', value: 9 }], gives: { ...base, a: [1, 9, 2, 3] } },
    { patch: [{ op: 'add', path: '/a/3', value: 9 }], gives: { ...base, a: [1, 2, 3, 9] } },
    { patch: [{ op: 'add', path: '/a/-', value: 9 }], gives: { ...base, a: [1, 2, 3, 9] } },
    { patch: [{ op: 'remove', path: '/a/0' }], gives: { ...base, a: [2, 3] } },
    { patch: [{ op: 'add', path: '/o/z', value: [] }], gives: { ...base, o: { ...base.o, z: [] } } },
    { patch: [{ op: 'remove', path: '/o/x' }], gives: { ...base, o: { 'k/y': 2, 'm~n': 3 } } },
    { patch: [{ op: 'replace', path: '/o/k~1y', value: 7 }], gives: { ...base, o: { ...base.o, 'k/y': 7 } } },
    { patch: [{ op: 'replace', path: '/o/m~0n', value: 7 }], gives: { ...base, o: { ...base.o, 'm~n': 7 } } },
    { patch: [{ op: 'replace', path: '', value: { b: 1 } }], gives: { b: 1 } },
    { patch: [{ op: 'replace', path: '/a/0', value: 0 }, { op: 'remove', path: '/a/2' }], gives: { ...base, a: [0, 2] } },
    { patch: [{ op: 'replace', path: '/o/missing', value: 1 }], refused: true },
    { patch: [{ op: 'remove', path: '/o/missing' }], refused: true },
    { patch: [{ op: 'replace', path: '/a/3', value: 1 }], refused: true },
    { patch: [{ op: 'add', path: '/a/4', value: 1 }], refused: true },
    { patch: [{ op: 'replace', path: '/a/01', value: 1 }], refused: true },
    { patch: [{ op: 'replace', path: '/a/-', value: 1 }], refused: true },
    { patch: [{ op: 'replace', path: '/n/x', value: 1 }], refused: true },
    { patch: [{ op: 'replace', path: 'o', value: 1 }], refused: true },
    { patch: [{ op: 'replace', path: '/o/x' }], refused: true },
    { patch: [{ op: 'move', from: '/o/x', path: '/o/y' }], refused: true },
    { patch: [{ op: 'remove', path: '' }], refused: true },
    { patch: { op: 'replace', path: '/o/x', value: 1 }, refused: true },
  ];
  const results = await page.evaluate(({ base, cases }) => cases.map(({ patch }) => {
    try {
      return { gives: window.palvoPanel.applyPatch(structuredClone(base), patch) };
    } catch (error) {
      return { refused: error.message };
    }
  }), { base, cases });
  cases.forEach((c, k) => {
    const what = `JSON Patch ${JSON.stringify(c.patch)}`;
    if (c.refused) check(results[k].refused !== undefined, `${what} is refused`, `it gave ${JSON.stringify(results[k].gives)}`);
    else equal(results[k].gives, c.gives, what);
  });
}

// ------------------------------------------------------------------ the session

async function session(browser) {
  const server = new Server('serve', '127.0.0.1:0');
  await server.start();
  try {
    const a = await openPanel(await browser.newContext(), server);
    const b = await openPanel(await browser.newContext(), server);
    const A = a.page;
    const B = b.page;
    await checkPatch(A);

    // The mixer as it starts: every layer on its input at 100 %, Cut at
    // frame 0 (Begin), both outputs enabled.
    equal(await text(B, '#out1-input2'), 'CH2', 'the second page shows the inputs\' labels');
    equal(await value(B, '#out1-level1'), '100', 'the second page shows the levels');
    equal(await disabled(A, '#duration'), true, 'Cut has no duration: the duration is disabled');
    equal(await disabled(A, '#frame'), true, 'Cut has no duration: the frame slider is disabled');
    equal(await disabled(A, '#play'), false, 'play is enabled');
    check(/connected/.test(await text(A, '#link')), 'the status line shows the board\'s link', await text(A, '#link'));

    // Route: Layer 2 alone, then the mix again.
    let mark = server.lines().length;
    await A.selectOption('#out1-route', '2');
    await traffic(server, mark, ['\\MX\\S\\1\\0\\2\\0\\0\\0\\255\\255\\255\\255\\255\\\\'], 'route 1 2');
    await shows(B, '#out1-route', value, '2', 'the second page shows the route');
    mark = server.lines().length;
    await A.selectOption('#out1-route', '0');
    await traffic(server, mark, ['\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\'], 'route 1 0');

    // Input: the button opens the list over the slider; choosing closes it.
    mark = server.lines().length;
    equal(await visible(A, '#out1-list2'), false, 'the input list starts closed');
    await A.click('#out1-input2');
    equal(await visible(A, '#out1-list2'), true, 'the input button opens the list');
    equal(await visible(A, '#out1-slider2'), false, 'the open list takes the slider\'s place');
    equal(await A.$$eval('#out1-list2 option', (o) => o.map((e) => e.textContent)),
          ['OFF', 'CH1', 'CH2', 'CH3', 'CH4'], 'the list offers OFF and the four inputs');
    await A.selectOption('#out1-list2', '3');
    await traffic(server, mark, ['\\MX\\S\\1\\1\\3\\3\\4\\0\\255\\255\\255\\255\\255\\\\'], 'input 1 2 3');
    await shows(B, '#out1-input2', text, 'CH3', 'the second page shows the new input');
    equal(await visible(A, '#out1-list2'), false, 'choosing closes the list');
    equal(await visible(A, '#out1-slider2'), true, 'the slider is back');

    // Layer 4 off: its level can no longer be set.
    mark = server.lines().length;
    await A.click('#out1-input4');
    await A.selectOption('#out1-list4', '0');
    await traffic(server, mark, ['\\MX\\S\\1\\1\\3\\3\\0\\0\\255\\255\\255\\255\\255\\\\'], 'input 1 4 0');
    await shows(B, '#out1-input4', text, 'OFF', 'the second page shows the layer off');
    await shows(B, '#out1-slider4', disabled, true, 'a layer without an input has its slider disabled');
    equal(await disabled(B, '#out1-level4'), true, 'a layer without an input has its level edit disabled');
    equal(await disabled(B, '#out1-input4'), false, 'its input button stays enabled');

    // A level dragged with the USB transfer limit off (as the mixer starts):
    // its values go out as it moves, the last the one it ended on.
    equal(await A.evaluate(() => document.title), 'Palvo Control', 'the page is the panel');
    mark = server.lines().length;
    let before = a.sent.length;
    const during = await drag(A, a.sent, '#out1-slider1', 100, 40, true);
    const level = Number(await value(A, '#out1-slider1'));
    check(level > 20 && level < 60, 'the drag moved the level', `it shows ${level}`);
    equal(await value(A, '#out1-level1'), String(level), 'the level edit follows the slider');
    await traffic(server, mark, [`\\MX\\S\\1\\1\\3\\3\\0\\0\\${fade(level)}\\255\\255\\255\\255\\\\`], `level 1 1 ${level}`);
    checkLiveDrag(during, a.sent.slice(before), /^level 1 1 \d+$/, `level 1 1 ${level}`, 'a level drag');
    await shows(B, '#out1-level1', value, String(level), 'the second page shows the dragged level');
    equal(await value(B, '#out1-slider1'), String(level), 'the second page\'s slider follows');

    // A level typed: the output level.
    mark = server.lines().length;
    await A.fill('#out1-level0', '30');
    await A.press('#out1-level0', 'Enter');
    await traffic(server, mark, [`\\MX\\S\\1\\1\\3\\3\\0\\0\\${fade(level)}\\255\\255\\255\\${fade(30)}\\\\`], 'level 1 0 30');
    await shows(B, '#out1-slider0', value, '30', 'the second page shows the typed output level');

    // An arrow key on the focused slider moves the level by one and sends it.
    before = a.sent.length;
    await A.focus('#out1-slider0');
    await A.keyboard.press('ArrowUp');
    await shows(B, '#out1-level0', value, '31', 'an arrow key on a slider sets the level one up');
    equal(a.sent.slice(before), ['level 1 0 31'], 'the arrow key sends the new level');

    // Keyer.
    mark = server.lines().length;
    await A.click('#out1-keyer');
    await traffic(server, mark, [`\\MX\\S\\1\\1\\3\\3\\0\\1\\${fade(level)}\\255\\255\\255\\${fade(31)}\\\\`], 'keyer 1 on');
    await shows(B, '#out1-keyer', text, 'ON', 'the second page shows the keyer on, by the Program input\'s label');

    // Effect: Fade has a duration, so the duration and frame come alive.
    await A.selectOption('#effect', 'fade');
    await shows(B, '#effect', value, 'fade', 'the second page shows the effect');
    await shows(B, '#duration', disabled, false, 'Fade has a duration: the duration is enabled');
    equal(await disabled(B, '#frame'), false, 'the frame slider is enabled');

    // Duration typed, taken when the edit is left.
    mark = server.lines().length;
    await A.fill('#duration', '20');
    await A.press('#duration', 'Tab');
    await traffic(server, mark, ['\\MX\\B\\1\\F\\21\\1\\3\\\\', '\\MX\\B\\2\\F\\21\\2\\4\\\\'], 'duration 20');
    await shows(B, '#duration', value, '20', 'the second page shows the duration');
    equal(await B.$eval('#frame', (e) => e.max), '20', 'the frame slider runs to the duration');

    // The frame scrubbed to between the keyframes (the limit still off: the
    // frames go out as it moves); the levels, inputs and keyer cannot be
    // edited there.
    mark = server.lines().length;
    before = a.sent.length;
    const scrubbing = await drag(A, a.sent, '#frame', 0, 10, false);
    const frame = Number(await value(A, '#frame'));
    check(frame > 0 && frame < 20, 'the scrub moved the frame between the keyframes', `it shows ${frame}`);
    await traffic(server, mark, [`\\MX\\P\\1\\1\\${frame}\\\\`, `\\MX\\P\\2\\2\\${frame}\\\\`], `frame ${frame}`);
    checkLiveDrag(scrubbing, a.sent.slice(before), /^frame \d+$/, `frame ${frame}`, 'a frame scrub');
    await shows(B, '#frame-number', text, String(frame), 'the second page shows the frame');
    equal(await text(B, '#keyframe'), '(between keyframes)', 'the second page says the frame is between keyframes');
    for (const page of [A, B]) {
      for (const selector of ['#out1-slider1', '#out1-level1', '#out1-slider0', '#out1-level0', '#out1-input1',
                              '#out1-keyer', '#out2-slider2', '#out2-input3', '#out2-keyer'])
        equal(await disabled(page, selector), true, `between keyframes ${selector} is disabled`);
      equal(await disabled(page, '#out1-route'), false, 'between keyframes the route stays enabled');
    }

    // Play: the transition runs to its end.
    mark = server.lines().length;
    await A.click('#play');
    await traffic(server, mark, ['\\MX\\P\\1\\1\\\\', '\\MX\\P\\2\\2\\\\'], 'play');
    await shows(B, '#frame-number', text, '20', 'after play the second page stands at the end');
    equal(await text(B, '#keyframe'), '(End)', 'the end is the End keyframe');
    equal(await disabled(B, '#out1-slider1'), false, 'on a keyframe the levels are enabled again');

    // Swap: the outputs exchange their contents.
    await A.click('#swap');
    await shows(B, '#out1-input2', text, 'CH2', 'after swap output 1 has output 2\'s inputs');
    equal(await text(B, '#out2-input2'), 'CH3', 'and output 2 has output 1\'s');
    equal(await text(B, '#out2-keyer'), 'ON', 'the keyer went with its output');
    equal(await text(B, '#frame-number'), '0', 'swap returns to frame 0');

    // Output 2 disabled: its group is hidden and its controls disabled.
    await A.uncheck('#out2-enable');
    await shows(B, '#out2-enable', (p, s) => p.$eval(s, (e) => e.checked), false, 'the second page shows output 2 disabled');
    for (const selector of ['#out2-route', '#out2-keyer', '#out2-slider1', '#out2-level0', '#out2-input1'])
      equal(await disabled(B, selector), true, `a disabled output has ${selector} disabled`);
    equal(await visible(B, '#out2-route'), false, 'a disabled output\'s group is hidden');
    equal(await disabled(B, '#out2-enable'), false, 'its enable box stays enabled');
    equal(await disabled(B, '#out1-route'), false, 'the other output stays enabled');

    // The effect disabled: its controls are hidden and disabled, its box
    // stays; then enabled again. Output Mix on Read is a box of its own.
    const checked = (p, s) => p.$eval(s, (e) => e.checked);
    await A.uncheck('#effect-enable');
    await shows(B, '#effect-enable', checked, false, 'the second page shows the effect disabled');
    for (const selector of ['#effect', '#duration', '#frame', '#play', '#swap'])
      equal(await disabled(B, selector), true, `with the effect disabled ${selector} is disabled`);
    equal(await visible(B, '#play'), false, 'with the effect disabled its controls are hidden');
    equal(await disabled(B, '#effect-enable'), false, 'the effect box stays enabled');
    await A.check('#effect-enable');
    await shows(B, '#play', disabled, false, 'the effect enabled again enables play');
    await A.uncheck('#mix-on-read');
    await shows(B, '#mix-on-read', checked, false, 'the second page shows Output Mix on Read off');

    // The USB transfer limit turned on by another client: from here on a
    // drag sends nothing until it ends, then its value once.
    equal(await lineStatement(server, 'usb-limit on'), '200 OK', 'the line protocol takes usb-limit on');

    // Dissolve: the layers of a pair add up to 100 % (choosing it gave
    // layer 4 the rest of layer 3's 100 %). While a level is dragged its
    // partner shows the rest; the mixer sets both.
    await A.selectOption('#effect', 'dissolve');
    await shows(B, '#effect', value, 'dissolve', 'the second page shows Dissolve');
    mark = server.lines().length;
    before = a.sent.length;
    await A.locator('#out1-slider1').hover();
    const pair = await (async () => {
      const start = await thumbAt(A, '#out1-slider1', Number(await value(A, '#out1-slider1')), true);
      const end = await thumbAt(A, '#out1-slider1', 70, true);
      await A.mouse.move(start.x, start.y);
      await A.mouse.down();
      for (let k = 1; k <= 4; ++k) {
        await A.mouse.move(start.x, start.y + ((end.y - start.y) * k) / 4);
        await sleep(30);
      }
      await sleep(150);
      const held = Number(await value(A, '#out1-slider1'));
      const partner = await value(A, '#out1-level2');
      const sentWhileHeld = a.sent.slice(before);
      await A.mouse.up();
      return { held, partner, sentWhileHeld };
    })();
    equal(pair.sentWhileHeld, [], 'with the limit on a level drag sends nothing until it ends');
    equal(pair.partner, String(100 - pair.held), 'while dragging under Dissolve the partner shows the rest');
    await shows(B, '#out1-level2', value, String(100 - pair.held), 'the second page shows the partner at the rest');
    equal(await value(B, '#out1-level1'), String(pair.held), 'and the dragged level');
    equal(a.sent.slice(before), [`level 1 1 ${pair.held}`], 'with the limit on the drag sends its level once');
    await traffic(server, mark, [`\\MX\\S\\1\\1\\2\\3\\4\\0\\${fade(pair.held)}\\${fade(100 - pair.held)}\\255\\0\\255\\\\`],
                  `level 1 1 ${pair.held} under Dissolve`);

    // A scrub with the limit on: one frame, when the drag ends (output 2
    // is disabled: the transition shows output 1 alone).
    mark = server.lines().length;
    before = a.sent.length;
    const limitedScrub = await drag(A, a.sent, '#frame', 0, 10, false);
    equal(limitedScrub, [], 'with the limit on a scrub sends nothing until it ends');
    const limitedFrame = Number(await value(A, '#frame'));
    check(limitedFrame > 0 && limitedFrame < 20, 'the scrub moved the frame', `it shows ${limitedFrame}`);
    await traffic(server, mark, [`\\MX\\P\\1\\1\\${limitedFrame}\\\\`], `frame ${limitedFrame}`);
    equal(a.sent.slice(before), [`frame ${limitedFrame}`], 'with the limit on the scrub sends its frame once');
    await shows(B, '#frame-number', text, String(limitedFrame), 'the second page shows the frame');

    // A refused duration: the message shows, the edit shows the duration
    // again, the board hears nothing.
    mark = server.lines().length;
    await A.fill('#duration', '0');
    await A.press('#duration', 'Enter');
    const message = await until(() => text(A, '#message'), (t) => t !== '');
    check(/duration/.test(message) && /300/.test(message), 'a refused duration shows why in the status line', `it shows "${message}"`);
    await shows(A, '#duration', value, '20', 'the refused duration is replaced by the duration in use');
    equal(server.lines().slice(mark), [], 'a refused duration sends nothing to the board');
    equal(await text(B, '#message'), '', 'the other page shows no message');

    equal(b.sent, [], 'the second page sent nothing');

    // The server goes away: the pages say so and disable their controls;
    // a server on the same address takes them back.
    const statements = [...everySent];
    check(await server.stop(), 'palvo serve ends on SIGTERM, with nothing to report');
    const lost = await until(() => text(A, '#connection'), (t) => /reconnecting/.test(t));
    check(/reconnecting/.test(lost), 'a page whose server went says it reconnects', `it says "${lost}"`);
    equal(await disabled(A, '#play'), true, 'without a server the controls are disabled');
    equal(await disabled(A, '#out1-enable'), true, 'without a server the enable boxes are disabled');

    const served = server.lines();
    const expected = await runStatements(statements);
    equal(served, expected, 'the board got what `palvo run` of the page\'s statements sends it');

    const again = new Server('again', server.address);
    await again.start();
    try {
      await waitConnected(A, 15000);
      await waitConnected(B, 15000);
      await shows(A, '#effect', value, 'cut', 'the page shows the new server\'s state');
      equal(await disabled(A, '#out2-route'), false, 'and its controls as that state has them');
    } finally {
      check(await again.stop(), 'the second palvo serve ends on SIGTERM, with nothing to report');
    }
  } finally {
    await server.stop();
  }
}

// Runs statements on the server from inside `page`, over a WebSocket of
// its own, as another client of the mixer would; rejects at the first one
// that is not taken.
function runOverSocket(page, statements) {
  return page.evaluate((statements) => new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    let next = 0;
    const ask = () => {
      if (next === statements.length) {
        ws.close();
        resolve();
        return;
      }
      ws.send(JSON.stringify({ op: 'request', id: String(next), statement: statements[next] }));
    };
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.op === 'hello') ws.send(JSON.stringify({ op: 'identify' }));
      else if (m.op === 'ready') ask();
      else if (m.op === 'response') {
        if (m.code >= 400) reject(new Error(`${statements[next]}: ${m.code} ${m.message}`));
        ++next;
        ask();
      }
    };
    ws.onerror = () => reject(new Error('the WebSocket failed'));
  }), statements);
}

// The README's picture: a 30-frame Fade at its Begin, both outputs in use.
async function picture(browser) {
  const server = new Server('picture', '127.0.0.1:0');
  await server.start();
  try {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 });
    const { page } = await openPanel(context, server);
    await runOverSocket(page, [
      'label 1 Cam 1', 'label 2 Cam 2', 'label 3 Titles', 'label 4 Clips',
      'input 1 3 1', 'input 1 4 0', 'level 1 2 75', 'input 2 1 3', 'input 2 3 4', 'keyer 2 on',
      'effect fade', 'duration 30']);
    await until(() => value(page, '#duration'), (t) => t === '30');
    await page.locator('#panel').screenshot({ path: options.picture });
    console.log(`panel_test: wrote ${options.picture}`);
  } finally {
    await server.stop();
  }
}

// ------------------------------------------------------------------ main

const watchdog = setTimeout(() => {
  console.log('FAIL: the browser test took more than 150 s');
  process.exit(1);
}, 150000);

let browser;
let status = 0;
try {
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  if (options.picture) await picture(browser);
  else await session(browser);
} catch (error) {
  console.log(`FAIL: ${error.stack || error}`);
  ++failures;
} finally {
  if (browser) await browser.close();
  clearTimeout(watchdog);
}
if (failures) {
  console.log(`panel_test: FAILED (${failures} failures, ${checks} checks run); the servers' files are in ${scratch}`);
  status = 1;
} else {
  if (!options.picture) console.log(`panel_test: all ${checks} checks passed`);
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(status);
