// The session transcript's keyboard in the real window: after a click on a row's text, End shows
// the last turn and Home the first, each in one press, and every PageDown, PageUp, Space and arrow
// press moves the pane as far as the first one did, however long the reader goes on pressing,
// while the row window takes rows out of the page and builds others. The real `vigil` (WebKitGTK)
// runs on a virtual display over a home that holds a session at the back end's cap of 2,000 turns
// and a short session of tall rows, driven through WebKitGTK's WebDriver with real key events.
//
//   node transcript_keys.mjs --vigil PATH --support PATH --scan PATH --driver PATH --out DIR
//
// Screenshots of the ends of the long session land in DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { writeClaudeSession, writeLongSession } from './home.mjs';
import { signInByHand, startService, startVigil, useHome } from './program.mjs';
import { Driver, KEYS } from './webdriver.mjs';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['vigil', 'support', 'scan', 'driver', 'out']) {
  if (!options[name]) throw new Error(`--${name} is required`);
}
const log = (text) => console.log(`transcript keys: ${text}`);

fs.rmSync(options.out, { recursive: true, force: true });
fs.mkdirSync(options.out, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-keys-'));
const home = path.join(scratch, 'home');

// Thirteen rows, about 2,600 px: the row window leaves some of them out wherever the view is.
const TALL = { id: '7a11a0de-0000-4000-8000-000000000013', title: 'Walk me through the sync engine, part by part.', rows: 13 };
const paragraph = (part) =>
  `Part ${part} of the engine keeps its own queue of rows waiting for the service, and each row carries the hour ` +
  'it belongs to, the model that served it and the tokens it used, so that a retry sends exactly what failed.';
const tallTurns = [{ user: TALL.title }];
for (let i = 1; i <= 6; i++) {
  tallTurns.push({ reply: Array.from({ length: 4 }, (_, k) => paragraph(`${i}.${k}`)).join('\n\n') });
  tallTurns.push({ user: `And part ${i + 1}?` });
}
writeClaudeSession(home, { ...TALL, turns: tallTurns });
const LONG = writeLongSession(home, { endsAt: Date.now() - 60_000 });

useHome(home, scratch);
const service = await startService(options.support, scratch);
signInByHand({ home, serviceUrl: service.url, support: options.support, scan: options.scan });

// The pane once nothing has moved in it for a while (an animated scroll has ended, the row window
// has built what the view needs and put its spaces right): its scroll, its end, and the places of
// the first and last rows that show below the toolbar, as the page counts them.
const SETTLED = `
  const done = arguments[arguments.length - 1];
  const pane = document.querySelector('.d-scroll');
  const look = () => {
    const rows = [...pane.querySelectorAll('.trace > li.turn')];
    const top = pane.querySelector('.d-toolbar').getBoundingClientRect().bottom;
    const bottom = pane.getBoundingClientRect().bottom;
    const seen = rows.filter((r) => r.getBoundingClientRect().bottom > top + 1 && r.getBoundingClientRect().top < bottom - 1);
    const place = (r) => Number(r?.getAttribute('aria-posinset'));
    return {
      top: Math.round(pane.scrollTop),
      end: pane.scrollHeight - pane.clientHeight,
      first: place(seen[0]),
      last: place(seen.at(-1)),
      height: pane.clientHeight,
      layout: rows.map((r) => place(r) + '@' + Math.round(r.getBoundingClientRect().top)).join(','),
    };
  };
  let last = '';
  let since = performance.now();
  const frame = (now) => {
    const state = JSON.stringify(look());
    if (state !== last) {
      last = state;
      since = now;
    }
    if (now - since > 1000) done(JSON.parse(state));
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

let vigil = null;
const settled = () => vigil.session.call('POST', '/execute/async', { script: SETTLED, args: [] });

// Presses `key` and answers how far the text moved up (the pane's scroll, less what the row window
// put right in the space above the view meanwhile), and where the pane is then.
async function press(key) {
  const before = await settled();
  await vigil.session.keys(KEYS[key]);
  const after = await settled();
  const tops = (state) => new Map(state.layout.split(',').map((entry) => entry.split('@').map(Number)));
  const [was, now] = [tops(before), tops(after)];
  const row = [...was.keys()].find((place) => now.has(place));
  const by = row === undefined ? after.top - before.top : was.get(row) - now.get(row);

  return { key, by, before, after };
}

// Presses `key` `times` times; each press moves the pane by `by` pixels.
async function pressEach(key, times, by) {
  const moves = [];
  for (let i = 0; i < times; i++) moves.push((await press(key)).by);
  log(`${key} x${times}: ${moves.join(', ')} px`);
  assert.ok(moves.every((m) => Math.abs(m - by) <= 1), `${key} moved ${moves.join(', ')} px; each press should move ${by}`);
}

async function openSession(title) {
  const titles = await vigil.session.script('return [...document.querySelectorAll(".s-item .s-title")].map((e) => e.textContent);');
  const at = titles.indexOf(title);
  assert.ok(at >= 0, `no session "${title}" in ${JSON.stringify(titles)}`);
  await (await vigil.session.find('.s-item'))[at].click();
  await vigil.session.element('.trace li.turn', 30_000);
  await settled();
}

// A click on a line of a row's text, in view below the toolbar; answers the row's place.
async function clickRowText() {
  const point = await vigil.session.script(`
    const pane = document.querySelector('.d-scroll');
    const top = pane.querySelector('.d-toolbar').getBoundingClientRect().bottom + 8;
    const bottom = pane.getBoundingClientRect().bottom - 8;
    for (const text of pane.querySelectorAll('.trace > li.turn :is(p, .bubble)')) {
      for (const line of text.getClientRects()) {
        const y = Math.max(line.top, top) + 6;
        if (line.bottom < top + 12 || y > bottom || line.width < 40) continue;
        const x = line.left + 20;
        const hit = document.elementFromPoint(x, y);
        if (hit && text.contains(hit)) return { x, y, row: Number(text.closest('li.turn').getAttribute('aria-posinset')) };
      }
    }
    return null;`);
  assert.ok(point, 'no row text in view');
  await vigil.session.clickAt(point.x, point.y);
  return point.row;
}

// End and Home, each once, show the last row and the first (pictures of both to `shots`).
async function ends(rows, what, shots) {
  const end = await press('End');
  if (shots) fs.writeFileSync(path.join(options.out, `${shots}-end.png`), await vigil.session.screenshot());
  log(`${what}: End ${end.by} px to ${end.after.top} of ${end.after.end}, rows ${end.after.first}-${end.after.last}`);
  assert.ok(end.after.top >= end.after.end - 1, `${what}: End stopped at ${end.after.top} of ${end.after.end}`);
  assert.equal(end.after.last, rows, `${what}: End shows row ${end.after.last} of ${rows} last`);
  const top = await press('Home');
  log(`${what}: Home ${top.by} px to ${top.after.top}, rows ${top.after.first}-${top.after.last}`);
  assert.equal(top.after.top, 0, `${what}: Home stopped at ${top.after.top}`);
  assert.equal(top.after.first, 1, `${what}: Home shows row ${top.after.first} first`);
  if (shots) fs.writeFileSync(path.join(options.out, `${shots}-top.png`), await vigil.session.screenshot());
}

const driver = await Driver.start(options.driver);
let exitCode = 0;
try {
  vigil = await startVigil(driver, options.vigil);
  await vigil.session.element('.sidebar', 60_000);
  await vigil.session.click('.side-item[title="Sessions"]');
  await vigil.session.element('.s-item', 30_000);

  // The short session: PageDown from the top goes a page at a time to the very end; End and Home
  // go there in one press, again and again. Its first page and line are the yardsticks.
  await openSession(TALL.title);
  log(`short session: clicked row ${await clickRowText()}`);
  const pages = [];
  for (let step = await press('PageDown'); step.by !== 0; step = await press('PageDown')) {
    pages.push(step.by);
    if (step.after.top >= step.after.end - 1) break;
    assert.ok(pages.length < 20, 'PageDown never reached the end');
  }
  const page = pages[0];
  const { top: reached, end, height } = await settled();
  log(`short session: PageDown ${pages.join(', ')} px, to ${reached} of ${end}`);
  assert.ok(page > height / 2, `a page of ${page} px in a view of ${height}`);
  assert.ok(pages.slice(0, -1).every((p) => p === page) && pages.at(-1) <= page, `PageDown moved ${pages.join(', ')} px`);
  assert.ok(reached >= end - 1, `PageDown stopped at ${reached} of ${end}`);
  for (let round = 1; round <= 2; round++) await ends(TALL.rows, `short session, round ${round}`);
  const line = (await press('ArrowDown')).by;
  assert.ok(line > 0, 'ArrowDown moved nothing');
  await pressEach('ArrowDown', 2, line);
  await pressEach('Space', 2, page);

  // The long session, from its top and then from its middle, the rows there never built yet.
  await openSession(LONG.title);
  log(`long session: clicked row ${await clickRowText()}`);
  await ends(LONG.rows, 'long session');
  await vigil.session.script('const pane = document.querySelector(".d-scroll"); pane.scrollTop = pane.scrollHeight * 0.4;');
  await settled();
  log(`long session: clicked row ${await clickRowText()} in the middle`);
  await pressEach('PageUp', 12, -page);
  await pressEach('PageDown', 12, page);
  await pressEach('Space', 3, page);
  await pressEach('ArrowUp', 4, -line);
  await pressEach('ArrowDown', 4, line);

  // A row's button that has the focus keeps it while the pages go by.
  await vigil.session.script(`
    const pane = document.querySelector('.d-scroll');
    const top = pane.querySelector('.d-toolbar').getBoundingClientRect().bottom;
    [...pane.querySelectorAll('.trace > li.turn button')].find((b) => b.getBoundingClientRect().top > top).focus();`);
  await pressEach('PageDown', 8, page);
  assert.equal(await vigil.session.script('return !!document.activeElement.closest(".trace > li.turn");'), true);

  await ends(LONG.rows, 'long session, from the middle', 'long');
  log('End, Home, PageUp, PageDown, Space and the arrows move the pane as in a short list');
  await vigil.stop();
  vigil = null;
} catch (error) {
  console.error(`transcript keys: FAILED: ${error.stack ?? error}`);
  exitCode = 1;
  if (vigil) {
    const png = await vigil.session.screenshot().catch(() => null);
    if (png) fs.writeFileSync(path.join(options.out, 'failed.png'), png);
    await vigil.stop().catch(() => {});
  }
} finally {
  driver.stop();
  service.stop();
  await new Promise((resolve) => driver.child.once('exit', resolve).exitCode !== null && resolve());
  fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(exitCode);
