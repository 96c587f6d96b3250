// Benchmark, not a test: the session detail turning a transcript at the back end's cap of 2,000
// turns around in the window users have: the real `vigil` (WebKitGTK) on a virtual display at its
// default size, over a home that holds one generated Claude Code session of 2,000 turns, driven
// through WebKitGTK's WebDriver as the journey drives it. Each run clicks the order button in the
// page and times, in the page, the click to the end of the first frame that shows the other end,
// then watches the frames for a while and keeps the longest one. It prints medians and ranges.
//
//   node bench/transcript-order-webkit.mjs [--runs N] [--build DIR]      (in ui/; default 21 runs)
//
// DIR is a configured build of the program (default ../build/ci) holding `vigil`, the journey's
// helper and the scan program: `cmake --build --preset ci --target vigil journey_support
// bench_scan_bench`. It needs xvfb-run, dbus-run-session, gnome-keyring-daemon and WebKitWebDriver,
// as the journey does, and starts itself again inside the first three.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeLongSession } from '../../tests/journey/home.mjs';
import { signInByHand, startService, useHome, vigilPid } from '../../tests/journey/program.mjs';
import { transcriptEnds } from '../../tests/journey/transcript.mjs';
import { Driver, waitFor } from '../../tests/journey/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const options = { runs: '21', build: path.join(repo, 'build/ci') };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const runs = Number(options.runs);
const build = path.resolve(options.build);

if (!process.env.VIGIL_BENCH_DISPLAY) {
  // A display, a D-Bus session and an unlocked keyring of its own, as the journey has them.
  const wrapped = spawnSync(
    'dbus-run-session',
    ['--', path.join(repo, 'tests/platform/with_keyring.sh'), 'xvfb-run', '-a', '-s', '-screen 0 1400x1000x24',
      process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, VIGIL_BENCH_DISPLAY: '1' } },
  );
  process.exit(wrapped.status ?? 1);
}

const program = {
  vigil: path.join(build, 'app/vigil'),
  support: path.join(build, 'tests/journey/journey_support'),
  scan: path.join(build, 'bench/bench_scan_bench'),
};
for (const [name, file] of Object.entries(program)) {
  if (!fs.existsSync(file)) {
    console.error(`transcript-order-webkit: no ${name} at ${file}; build it first`);
    process.exit(1);
  }
}
const webdriver = execFileSync('sh', ['-c', 'command -v WebKitWebDriver']).toString().trim();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-order-bench-'));
const home = path.join(scratch, 'home');
// The session the Chromium benchmark's recorder makes, as Claude Code writes it.
const { rows: ROWS } = writeLongSession(home);
useHome(home, scratch);

// The fake service on loopback, so the program's sync talks to nothing else; signed in by hand.
const service = await startService(program.support, scratch);
signInByHand({ home, serviceUrl: service.url, support: program.support, scan: program.scan });

const IDLE = `
  const done = arguments[arguments.length - 1];
  const start = performance.now();
  let last = start;
  let longest = 0;
  const tick = (at) => {
    longest = Math.max(longest, at - last);
    last = at;
    if (at - start < 2000) requestAnimationFrame(tick);
    else done(longest);
  };
  requestAnimationFrame(tick);
`;

// One flip, in the page: the click, the first frame that shows the other end, then the frames
// while the rest of the list arrives (until it is whole and 1.5 s more, 6 s at most).
const FLIP = `
  const done = arguments[arguments.length - 1];
  const list = () => document.querySelector('.trace:not([hidden])');
  const first = () => list()?.querySelector(':scope > li.turn');
  const before = first();
  const beforeText = before.textContent;
  const button = [...document.querySelectorAll('.d-toolbar button')].find((b) => /Oldest|Newest/.test(b.textContent));
  const channel = new MessageChannel();
  const afterFrame = () => new Promise((resolve) => {
    channel.port1.onmessage = () => resolve(performance.now());
    requestAnimationFrame(() => channel.port2.postMessage(0));
  });
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const long = [];
  const observer = typeof PerformanceObserver !== 'undefined' &&
    (PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')
    ? new PerformanceObserver((l) => long.push(...l.getEntries().map((e) => e.duration)))
    : null;
  observer?.observe({ type: 'longtask' });
  (async () => {
    const t0 = performance.now();
    button.click();
    let shown;
    for (;;) {
      const at = await afterFrame();
      const now = first();
      if (now && now !== before && now.textContent !== beforeText) { shown = at - t0; break; }
      if (at - t0 > 20000) { shown = NaN; break; }
    }
    let last = performance.now();
    let longest = 0;
    const gaps = [];
    let whole = null;
    for (;;) {
      const at = await frame();
      longest = Math.max(longest, at - last);
      if (gaps.length < 12) gaps.push(Math.round(at - last));
      last = at;
      if (whole === null && !list()?.hasAttribute('aria-busy')) whole = at - t0;
      if ((whole !== null && at - t0 > whole + 1500) || at - t0 > 6000) break;
    }
    observer?.disconnect();
    done({ shown, longest, whole, gaps, longTasks: observer ? long : null });
  })();
`;

const driver = await Driver.start(webdriver);
let failed = false;
let pid = null;
try {
  const session = await driver.open(program.vigil);
  pid = await waitFor('the vigil process', () => vigilPid(driver.child.pid));
  await session.element('.sidebar', 60_000);
  await session.click('.side-item[title="Sessions"]');
  await session.click('.s-item', 30_000);
  await session.element('.trace li', 60_000);
  await waitFor('the whole transcript', async () => (await session.find('.trace[aria-busy]')).length === 0, 60_000);
  const size = await session.script('return [window.innerWidth, window.innerHeight];');
  // Where only the rows near the view are in the page, the end of the pane must be the end of the
  // list: the figures below mean nothing for a list the window cannot scroll through.
  const end = await transcriptEnds(session);
  if (end.of !== null && end.last !== end.of) throw new Error(`the end of the pane shows row ${end.last} of ${end.of}`);
  const asyncScript = (body) => session.call('POST', '/execute/async', { script: body, args: [] });
  const shown = [];
  const longest = [];
  const longTasks = [];
  const gaps = [];
  for (let i = 0; i < runs; i++) {
    const r = await asyncScript(FLIP);
    shown.push(r.shown);
    longest.push(r.longest);
    gaps.push(r.gaps);
    if (r.longTasks) longTasks.push(Math.max(0, ...r.longTasks));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  // The yardstick for the frames after a flip: the longest frame of two seconds with nothing to do,
  // which on a busy machine is not 16 ms either.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const idle = await asyncScript(IDLE);
  const rows = await session.script('return document.querySelectorAll(".trace > li.turn").length;');
  const summary = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const r = (x) => Math.round(x);
    return `median ${r(sorted[Math.floor(sorted.length / 2)])} ms (${r(sorted[0])}–${r(sorted.at(-1))})`;
  };
  console.log(`transcript order in WebKitGTK (${size[0]}x${size[1]}), 2,000 turns (${ROWS} rows), ${runs} flips`);
  console.log(`  click to the first frame of the other end: ${summary(shown)}`);
  console.log(`  longest frame after it:                    ${summary(longest)}`);
  console.log(`  longest frame of 2 s with nothing to do:   ${Math.round(idle)} ms`);
  if (longTasks.length) console.log(`  longest task after the click:               ${summary(longTasks)}`);
  console.log(`  rows in the page after the last flip: ${rows}`);
  // Each run's figures, and its first frames after the flip (VIGIL_BENCH_VERBOSE=1).
  if (process.env.VIGIL_BENCH_VERBOSE) console.log(JSON.stringify({ shown, longest, gaps }));
  await session.close().catch(() => {});
} catch (error) {
  console.error(`transcript-order-webkit: ${error.stack ?? error}`);
  failed = true;
} finally {
  if (pid) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  driver.stop();
  service.stop();
  await new Promise((resolve) => driver.child.once('exit', resolve).exitCode !== null && resolve());
  fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(failed ? 1 : 0);
