// The whole program as a user meets it: the real `vigil`, started by WebKitWebDriver on the
// virtual display (xvfb-run) inside its own D-Bus session and keyring (with_keyring.sh), over a
// generated home of every assistant that keeps token counts, with settings that point at the
// fake service and its certificate authority trusted through the test-only roots option.
//
//   node journey.mjs --vigil PATH --support PATH --corpus PATH --scan PATH --driver PATH --out DIR
//
// Screenshots of every screen land in DIR (rewritten by each run). Steps that need sign-in and
// the sync loop run once the program's `login` command exists; until then they are skipped with a
// message, the signed-in state is laid down by hand (a token in the keyring, an account in the
// settings) and the store is filled by the scan program the benchmarks use.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { generateHome, HOME_MB } from './home.mjs';
import { dataDirOf, IDENTIFIER, signInByHand, startService, startVigil, useHome, writeSettings } from './program.mjs';
import { transcriptEnds, transcriptPlace } from './transcript.mjs';
import { Driver, sleep, waitFor } from './webdriver.mjs';

const NOT_IN_BUILD = "isn't available in this build yet.";
// The sign-in through the window and the sync that follows it; VIGIL_JOURNEY_SIGN_IN=0 sets a
// finished sign-in up by hand instead (to look at the screens alone).
const SIGN_IN = process.env.VIGIL_JOURNEY_SIGN_IN !== '0';
const RSS_LIMIT_KB = 150 * 1024;
const TOOL_LABELS = {
  claude_code: 'Claude Code',
  codex: 'Codex',
  copilot: 'GitHub Copilot',
  gemini_cli: 'Gemini CLI',
  qwen_code: 'Qwen Code',
  opencode: 'OpenCode',
  cline: 'Cline',
  roo_code: 'Roo Code',
  kilo_code: 'Kilo Code',
  amp: 'Amp',
};

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['vigil', 'support', 'corpus', 'scan', 'driver', 'out']) {
  if (!options[name]) throw new Error(`--${name} is required`);
}

const log = (text) => console.log(`journey: ${text}`);
// A step left out: named at once and counted; a journey that passed with steps left out ends with
// SKIPPED_EXIT, which CTest shows as a skip, so a machine where a step never runs is seen.
const SKIPPED_EXIT = 77;
const skipped = [];
const skip = (step, why) => {
  skipped.push(step);
  console.log(`journey: SKIPPED ${step}: ${why}`);
};
const countFull = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });

// ---- the world around the program --------------------------------------------------------------

fs.rmSync(options.out, { recursive: true, force: true });
fs.mkdirSync(options.out, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-journey-'));
const { home, expected } = generateHome(options.corpus, scratch);
const dataDir = dataDirOf(home);

// The program opens web addresses with xdg-open: this one writes them down for the browser step.
const bin = path.join(scratch, 'bin');
const opened = path.join(scratch, 'opened.txt');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });

useHome(home, scratch);
process.env.PATH = `${bin}:${process.env.PATH}`;

// The fake service, in a helper process that answers "requests" with its request log.
const service = await startService(options.support, scratch);
const serviceUrl = service.url;
const caPem = fs.readFileSync(path.join(scratch, 'ca.pem'));
const serviceRequests = () => service.requests();

const settingsFile = writeSettings(home, serviceUrl);

// ---- the program, its memory and its screens ---------------------------------------------------

const driver = await Driver.start(options.driver);
let maxRssKb = 0;

// The virtual display has no GPU: GTK and WebKit draw through Mesa's software renderer, whose
// LLVM and driver pages (about 50 MB resident) a desktop with a graphics driver does not carry in
// this form. They are counted apart; the budget holds for everything else the process keeps.
const SOFTWARE_GL = /\/(libLLVM[^/]*|[^/]*_dri\.so|libgallium[^/]*)$/;
let peak = { total: 0, gl: 0 };
function rssKb(pid) {
  let file = '';
  let total = 0;
  let gl = 0;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) file = line.split(/\s+/)[5] ?? '';
    else if (line.startsWith('Rss:')) {
      const kb = Number(line.split(/\s+/)[1]);
      total += kb;
      if (SOFTWARE_GL.test(file)) gl += kb;
    }
  }
  if (total - gl > peak.total - peak.gl) peak = { total, gl };
  return total - gl;
}

// One start of the program: a WebDriver session on its window, and its memory watched throughout.
let current = null;  // the session on screen, for a picture when a step fails
async function start(label) {
  const vigil = await startVigil(driver, options.vigil);
  const { session, pid } = vigil;
  current = session;
  const watch = setInterval(() => {
    try {
      maxRssKb = Math.max(maxRssKb, rssKb(pid));
    } catch {
      // the process ended
    }
  }, 250);
  log(`${label}: vigil runs as ${pid}`);
  return {
    session,
    pid,
    async stop() {
      clearInterval(watch);
      maxRssKb = Math.max(maxRssKb, rssKb(pid));
      await vigil.stop();
    },
  };
}

async function shot(session, name) {
  // Screens fade and slide in: the picture is taken once nothing moves any more (spinners that
  // turn for ever aside), or after five seconds whatever moves.
  const settled = () =>
    session.script(
      'return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>' +
        ' done(document.getAnimations().every((a) => a.playState !== "running" ||' +
        ' a.effect.getComputedTiming().iterations === Infinity)))));',
    );
  await waitFor(`${name} to settle`, settled, 5000).catch(() => {});
  await sleep(300);
  const png = await session.screenshot();
  fs.writeFileSync(path.join(options.out, `${name}.png`), png);
  assert.ok(png.length > 10_000, `${name}.png looks empty`);
}

async function openSection(session, label) {
  await session.click(`.side-item[title="${label}"]`);
  await session.element(`.side-item[title="${label}"][aria-current="page"]`);
}

// The page's own bridge, for what the screens only show after a user's action elsewhere.
const invoke = (session, command, args = {}) =>
  session.script('return window.__VIGIL__.invoke(arguments[0], arguments[1]);', command, args);

// ---- sign-in (switched on by the program's `login` command) -----------------------------------

// The browser's part: follows the authorize address to the service's answer, which sends it on
// to the program's loopback callback; a service without its own page is played by going to the
// callback directly with a code, as the service would.
async function browserStep(address) {
  const get = (url) =>
    new Promise((resolve, reject) => {
      const u = new URL(url);
      const client = u.protocol === 'https:' ? https : http;
      client
        .get(url, u.protocol === 'https:' ? { ca: caPem } : {}, (res) => {
          res.resume();
          res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location }));
        })
        .on('error', reject);
    });
  let url = address;
  for (let hops = 0; hops < 5; ++hops) {
    const answer = await get(url);
    if (answer.status >= 300 && answer.status < 400 && answer.location) {
      url = new URL(answer.location, url).toString();
      continue;
    }
    if (answer.status === 404 && url === address) {
      const asked = new URL(address).searchParams;
      const callback = new URL(asked.get('redirect_uri'));
      callback.searchParams.set('code', 'journey-code');
      callback.searchParams.set('state', asked.get('state'));
      url = callback.toString();
      continue;
    }
    return answer;
  }
  throw new Error('the sign-in kept redirecting');
}

// Returns true when the program signed in through its window, false when this build has no
// sign-in yet (and says so on the screen).
async function signIn(session) {
  await session.element('.welcome .btn.primary.lg');
  await shot(session, '01-sign-in');
  if (!SIGN_IN) return false;
  await session.click('.welcome .btn.primary.lg');
  const outcome = await waitFor('the sign-in to start', async () => {
    // The opener's shell creates the file before it writes the line: only a whole line counts.
    if (fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').endsWith('\n')) return 'browser';
    const alerts = await session.find('[role="alert"]');
    for (const alert of alerts) if ((await alert.text()).includes(NOT_IN_BUILD)) return 'not-in-build';
    return undefined;
  });
  if (outcome === 'not-in-build') return false;

  const address = fs.readFileSync(opened, 'utf8').trim().split('\n').pop();
  assert.ok(address.startsWith(serviceUrl), `the authorize address ${address} is not the service's`);
  const answer = await browserStep(address);
  assert.ok(answer.status < 400, `the loopback callback answered ${answer.status}`);

  // A sign-in through the browser counts as consent; the consent screen shows only when it
  // is still owed.
  const screen = await waitFor(
    'the consent screen or the main window',
    async () => ((await session.find('.disclosure')).length ? 'consent' : (await session.find('.sidebar')).length ? 'main' : undefined),
    30_000,
  );
  if (screen === 'consent') {
    await shot(session, '02-consent');
    const buttons = await session.find('button');
    for (const button of buttons) {
      if ((await button.text()).includes('Start syncing')) {
        await button.click();
        break;
      }
    }
  }
  await session.element('.sidebar', 30_000);
  return true;
}

async function waitForSync(session) {
  await waitFor(
    'the first sync to finish',
    async () => {
      const state = await invoke(session, 'get_state');
      return state && state.phase === 'idle' && state.last_sync_at ? state : undefined;
    },
    180_000,
  );
}

// Until a pass that began after `since` has read every file and ended.
async function waitForImport(session, since) {
  await waitFor(
    'the import to end',
    async () => {
      const state = await invoke(session, 'get_state');
      return state.phase === 'idle' && state.last_sync_at >= since && state.backfill_done >= state.backfill_total;
    },
    300_000,
  );
}

// What the service holds after every upload, by tool: a row sent again (a later scan changed it,
// for example when an import took several scans) replaces the one sent before, as the service
// keeps the latest. Rows sent more than once are counted, so the log shows them.
function receivedTotals(requests) {
  const latest = new Map();
  let resent = 0;
  for (const r of requests.filter((q) => q.method === 'POST' && q.path === '/v1/desktop/ingest')) {
    const batch = JSON.parse(r.body);
    for (const row of batch.usage_hourly ?? []) {
      const key = JSON.stringify([batch.tool, row.session_id, row.hour, row.model, row.tier, row.route]);
      if (latest.has(key)) resent += 1;
      latest.set(key, { tool: batch.tool, row });
    }
  }
  const sums = {};
  for (const { tool, row } of latest.values()) {
    const sum = (sums[tool] ??= { requests: 0, input: 0, output: 0, cache_read: 0, cw5: 0, cw1h: 0, reasoning: 0 });
    sum.requests += row.requests;
    sum.input += row.input_tokens;
    sum.output += row.output_tokens;
    sum.cache_read += row.cache_read_tokens;
    sum.cw5 += row.cache_write_5m_tokens;
    sum.cw1h += row.cache_write_1h_tokens;
    sum.reasoning += row.reasoning_tokens;
  }
  return { sums, rows: latest.size, resent };
}

// ---- the screens -----------------------------------------------------------------------------

async function checkOverview(session) {
  await openSection(session, 'Overview');
  // The whole history: the generator spreads it over the last 60 days.
  const range = (await session.find('.filterbar select')).pop();
  await (await range.find('option[value="90d"]'))[0].click();
  for (const [tool, want] of Object.entries(expected)) {
    const label = TOOL_LABELS[tool];
    // Tokens leave the cache reads out, as on every screen; the card names those apart.
    const shown = want.input + want.output + want.cw5 + want.cw1h;
    const title = `${countFull.format(shown)} tokens, and ${countFull.format(want.cache_read)} more read from cache`;
    await waitFor(`${label}'s totals on the overview (${title})`, async () => {
      const spans = await session.find(`article.tool-card[aria-label="${label}"] .tc-stats span[title]`);
      return spans.length > 0 && (await spans[0].attribute('title')) === title;
    });
  }
  await shot(session, '03-overview');
  log(`overview: every tool's tokens match the generator (${Object.keys(expected).join(', ')})`);
}

async function visitScreens(session) {
  await checkOverview(session);

  await openSection(session, 'Models');
  await session.element('.content table tbody tr');
  await shot(session, '04-models');

  await openSection(session, 'Projects');
  await session.element('.content table tbody tr');
  await shot(session, '05-projects');

  await openSection(session, 'Sessions');
  await session.element('.s-item');
  await shot(session, '06-sessions');
  // The project of the newest session that has one, searched for: every session left is one of
  // that project.
  const texts = (css) => session.script('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
  const project = (await texts('.s-item .s-project'))[0]?.trim();
  assert.ok(project, `no project in ${JSON.stringify((await texts('.s-item .s-where')).slice(0, 3))}`);
  const before = (await texts('.s-item')).length;
  const search = await session.element('input[aria-label="Search sessions"]');
  await search.click();
  await search.type(project);
  await waitFor(`sessions of project "${project}"`, async () => {
    const rows = await texts('.s-item .s-where');
    return rows.length > 0 && rows.length < before && rows.every((r) => r.includes(project));
  });
  log(`sessions: the search for "${project}" keeps only its sessions`);
  await shot(session, '07-sessions-search');
  await session.click('.s-item');
  await session.element('.d-title');
  await session.element('li.turn', 30_000);
  await shot(session, '08-transcript');
  // Only the turns near the view are in the page: scrolled to its end, the pane shows the last.
  const ends = await transcriptEnds(session);
  assert.equal(ends.last, ends.of, `the end of the transcript shows turn ${ends.last} of ${ends.of}`);
  assert.equal(ends.first, '1');
  log(`transcript: ${ends.of} rows, the last in view at the end of the pane`);

  await openSection(session, 'Activity');
  // Activity lists what the collector thread found; its command comes with the sync loop.
  const activity = await waitFor('the activity lists', async () => {
    if ((await session.find('.tools .tool')).length > 0 && (await session.find('.list .item')).length > 0) return 'shown';
    for (const alert of await session.find('[role="alert"]')) if ((await alert.text()).includes(NOT_IN_BUILD)) return 'not-in-build';
    return undefined;
  });
  if (activity === 'not-in-build') skip('the activity lists', `recent_sessions ${NOT_IN_BUILD}`);
  await shot(session, '09-activity');

  await openSection(session, 'Settings');
  const limits = await session.element('#lim-h');
  await session.script('arguments[0].scrollIntoView({block: "start"})', { 'element-6066-11e4-a52e-4f735466cecf': limits.id });
  await shot(session, '10-limits');
  await session.script('document.querySelector("#sync-h").scrollIntoView({block: "start"})');
  await shot(session, '11-settings');
}

async function toggle(session, label) {
  const css = `[role="switch"][aria-label="${label}"]`;
  const before = await (await session.element(css)).attribute('aria-checked');
  await session.click(css);
  const after = await waitFor(`"${label}" to switch`, async () => {
    const now = await (await session.element(css)).attribute('aria-checked');
    return now !== before ? now : undefined;
  });
  return { before, after };
}

async function toggles(session) {
  await openSection(session, 'Settings');
  const paused = await toggle(session, 'Pause syncing');
  assert.equal(paused.after, 'true');
  await waitFor('the saved pause', () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).paused === true);
  await shot(session, '12-paused');
  await toggle(session, 'Pause syncing');
  await waitFor('the saved resume', () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).paused === false);

  const claudeSettings = path.join(home, '.claude', 'settings.json');
  const read = () => (fs.existsSync(claudeSettings) ? fs.readFileSync(claudeSettings, 'utf8') : '');
  const hook = await toggle(session, 'Show Claude Code limits');
  const hasHook = () => read().includes('--claude-statusline');
  await waitFor(`Claude Code's settings to ${hook.after === 'true' ? 'gain' : 'lose'} the hook`, () => hasHook() === (hook.after === 'true'));
  await shot(session, '13-hook');
  await toggle(session, 'Show Claude Code limits');
  await waitFor("Claude Code's settings to change back", () => hasHook() === (hook.before === 'true'));
  log('pause and the Claude Code hook switch both ways and are saved');
}

// What `read` answers once it has answered the same three times in a row: the page has settled.
async function steadily(what, read) {
  let last;
  let same = 0;
  return waitFor(
    what,
    async () => {
      const now = JSON.stringify(await read());
      same = now === last ? same + 1 : 0;
      last = now;
      return same >= 2 && now !== 'null' ? JSON.parse(now) : undefined;
    },
    60_000,
  );
}

// Where the reader is: the section, the sessions list's search, the open session, the search in
// its transcript and the first row that shows below the toolbar.
async function readerView(session) {
  return {
    section: await session.script('return document.querySelector(".side-item[aria-current=page]")?.title ?? null;'),
    list: await session.script('return document.querySelector("input[aria-label=\'Search sessions\']")?.value ?? null;'),
    open: await session.script('return document.querySelector(".d-title")?.textContent ?? null;'),
    search: await session.script('return document.querySelector("input[aria-label=\'Search this session\']")?.value ?? null;'),
    row: await transcriptPlace(session),
  };
}

// The web process that draws the window dies (a renderer fault under load did it once; here it
// is killed) while the reader has a session open, scrolled and searched: the program loads its page
// again in a new one, which comes back to all of that, and answers commands and clicks.
// WebKitWebDriver ends a session whose page crashed, so a second driver looks, attached to the
// running program through the inspector address the first one gave it.
async function webProcessComesBack({ session, pid }) {
  await openSection(session, 'Sessions');
  const project = await waitFor('a session with a project', () =>
    session.script('return document.querySelector(".s-item .s-project")?.textContent.trim() || null;'),
  );
  const list = await session.element('input[aria-label="Search sessions"]');
  await list.click();
  await list.type(project);
  await waitFor(`only sessions of "${project}"`, async () =>
    (await session.script('return [...document.querySelectorAll(".s-item .s-where")].map((e) => e.textContent);')).every((r) =>
      r.includes(project),
    ),
  );
  await session.click('.s-item');
  await session.element('li.turn', 30_000);
  // The reader is halfway down the transcript, then searches it for the longest word of a prompt
  // or reply in view; the view goes to the first match.
  await session.script('const pane = document.querySelector(".d-scroll"); pane.scrollTo({ top: pane.scrollHeight / 2 });');
  const before = await steadily('the transcript to rest halfway', () => transcriptPlace(session));
  const word = await session.script(`
    const text = [...document.querySelectorAll('.trace > li.turn .t-body')].map((e) => e.textContent).join(' ');
    return text.split(/[^A-Za-z]+/).sort((a, b) => b.length - a.length)[0];`);
  assert.ok(word && word.length >= 3, `no word to search for in the transcript (${word})`);
  const search = await session.element('input[aria-label="Search this session"]');
  await search.click();
  await search.type(word);
  await waitFor(`the search for "${word}"`, async () =>
    /match/.test(await session.script('return document.querySelector(".d-count").textContent;')),
  );
  await steadily('the first match to show', () => transcriptPlace(session));
  // And reads on, halfway down the matches.
  await session.script('const pane = document.querySelector(".d-scroll"); pane.scrollTo({ top: pane.scrollHeight / 2 });');
  await steadily('the matches to rest halfway', () => transcriptPlace(session));
  const left = await readerView(session);

  const webProcesses = () =>
    fs.readdirSync('/proc').filter((entry) => {
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        const program = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
        return parent === pid && path.basename(program) === 'WebKitWebProcess';
      } catch {
        return false;  // not a process, or gone meanwhile
      }
    });
  const killed = await waitFor('the web process', () => (webProcesses().length ? webProcesses() : undefined));
  // A mark only the old page carries: its absence shows a page loaded anew.
  await session.script('window.__journeyOldPage = true;');
  for (const entry of killed) process.kill(Number(entry), 'SIGKILL');
  await waitFor('a new web process', () => webProcesses().some((entry) => !killed.includes(entry)), 60_000);

  const variable = 'WEBKIT_INSPECTOR_SERVER=';
  const inspector = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(variable));
  assert.ok(inspector, 'vigil was started without an inspector server');
  const looker = await Driver.start(options.driver, [`--target=${inspector.slice(variable.length)}`]);
  try {
    const again = await looker.attach();
    current = again;
    await waitFor('the page loaded anew', async () => (await again.script('return window.__journeyOldPage;')) == null, 60_000);
    const state = await waitFor('the page to answer a command', () => invoke(again, 'get_state'), 60_000);
    assert.equal(typeof state.phase, 'string', `the state after the web process died: ${JSON.stringify(state)}`);
    await again.element('li.turn', 60_000);
    const back = await steadily('the transcript to come back', () => readerView(again));
    await shot(again, '13b-web-process-back');
    assert.deepEqual(back, left, 'where the reader was, after the web process died');
    // The place before the search came back too: clearing the search returns to it.
    await again.click('.d-toolbar button[aria-label="Clear search"]');
    const cleared = await steadily('the transcript without the search', () => transcriptPlace(again));
    assert.deepEqual(cleared, before, 'the place before the search, after the web process died');
    await again.close().catch(() => {});
  } finally {
    looker.stop();
  }
  log(
    `the web process was killed (${killed.join(', ')}); the page came back to the open session, the searches for ` +
      `"${project}" and "${word}", row ${left.row.place} and row ${before.place} before the search, and answers commands and clicks`,
  );
}

// The heartbeats the service has had with this event.
async function heartbeats(event) {
  return (await serviceRequests()).filter(
    (r) => r.method === 'POST' && r.path === '/v1/desktop/heartbeat' && JSON.parse(r.body).event === event,
  ).length;
}

// How many megabytes of history the collector reads in about two seconds on this machine now. It
// runs at the lowest priority, so on a loaded machine it reads at a small part of its quiet pace:
// the scan program, at that priority too, times a read of the journey's home.
function historyForTwoSeconds() {
  const store = path.join(scratch, 'pace');
  const began = performance.now();
  execFileSync('nice', ['-n', '19', options.scan, '--store', store, '--no-git'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const seconds = (performance.now() - began) / 1000;
  fs.rmSync(store, { recursive: true, force: true });
  return Math.max(16, Math.min(128, Math.round((HOME_MB * 2) / seconds)));
}

// More history appears (as much as takes the collector a few seconds), the program starts as it
// does at login, and the session ends (SIGTERM, the tray's quit path) while it reads that
// history: it sends its last heartbeat and ends with 0. What it did not get to is read by the
// next start.
async function quitDuringAnImport() {
  const more = path.join(scratch, 'more');
  const mb = historyForTwoSeconds();
  execFileSync(options.corpus, ['--out', more, '--mb', String(mb), '--seed', '27'], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.cpSync(path.join(more, 'home'), home, { recursive: true });
  const added = JSON.parse(fs.readFileSync(path.join(more, 'expected.json'), 'utf8')).expected;
  for (const [tool, sums] of Object.entries(added)) {
    for (const [key, value] of Object.entries(sums)) expected[tool][key] += value;
  }

  const [starts, stops, finished] = [await heartbeats('start'), await heartbeats('stop'), await heartbeats('interval')];
  const child = spawn(options.vigil, ['--minimized'], { stdio: ['ignore', 'inherit', 'inherit'] });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  // The heartbeat "start" comes right before the pass's first scan.
  await waitFor('the import to start', async () => (await heartbeats('start')) > starts, 60_000);
  child.kill('SIGTERM');
  const { code, signal } = await ended;
  assert.equal(signal, null, `vigil was ended by ${signal} when it quit during an import`);
  assert.equal(code, 0, `vigil ended with ${code} when it quit during an import`);
  assert.equal(await heartbeats('stop'), stops + 1, 'not exactly one last heartbeat when it quit');
  if ((await heartbeats('interval')) > finished) {
    // A fast machine (a warm page cache) read it all before the quit: the program was right, but
    // this start says nothing of a quit during an import.
    skip('quit during an import', `the ${mb} MB were imported before the quit came`);
    return;
  }
  log(`quit during an import of ${mb} MB: one last heartbeat went out and the program ended with 0`);
}

// Asks for a pass and waits until it has ended.
async function syncAgain(session) {
  const before = (await invoke(session, 'get_state')).last_sync_at;
  await invoke(session, 'sync_now');
  await waitFor(
    'the pass asked for to end',
    async () => {
      const state = await invoke(session, 'get_state');
      return state.phase === 'idle' && state.last_sync_at > before ? state : undefined;
    },
    180_000,
  );
}

// After sign-out: the token is in no keyring entry and no file of the data folder.
function checkNoTokenLeft(token) {
  const has = execFileSync(options.support, ['keyring-has', IDENTIFIER, 'device-1']).toString().trim();
  assert.equal(has, 'absent', 'the keyring still holds the token');
  const walk = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
  for (const file of walk(dataDir)) {
    assert.ok(!fs.readFileSync(file).includes(token), `${file} holds the token`);
  }
}

// ---- the journey -----------------------------------------------------------------------------

let exitCode = 0;
// Why the steps of a signed-in program are left out, when they are.
const notSignedIn = SIGN_IN ? `login ${NOT_IN_BUILD}` : 'VIGIL_JOURNEY_SIGN_IN=0';
try {
  const first = await start('first start');
  const signedIn = await signIn(first.session);
  let journey = first;
  if (signedIn) {
    log('signed in through the browser step; consent given');
    await waitForSync(first.session);
    const received = receivedTotals(await serviceRequests());
    for (const [tool, want] of Object.entries(expected)) {
      assert.deepEqual(received.sums[tool], want, `what the service holds for ${tool}`);
    }
    log(`the service holds every tool's expected totals (${received.rows} rows; ${received.resent} sent again after a change)`);
  } else {
    skip('sign in, consent, wait for the sync, compare what the service received', notSignedIn);
    await first.stop();
    // Until sign-in exists: the state a finished sign-in and consent leave behind, and a store
    // filled by the same scan the program runs.
    signInByHand({ home, serviceUrl, support: options.support, scan: options.scan });
    journey = await start('signed-in start');
  }

  await journey.session.element('.sidebar', 30_000);
  await visitScreens(journey.session);
  await toggles(journey.session);
  await webProcessComesBack(journey);
  // The price list comes from the service: proof that the program reached it over TLS that
  // trusts the fake's authority alone.
  await waitFor('the price list request', async () =>
    (await serviceRequests()).some((r) => r.method === 'GET' && r.path === '/v1/desktop/prices'),
  );
  log('the program fetched its price list from the fake service over verified TLS');
  await journey.stop();
  if (signedIn) {
    await quitDuringAnImport();
  } else {
    skip('quit during an import', notSignedIn);
  }

  // A second start: it reads what the quit left, the service then holds every row once, and
  // a pass after that has nothing new to send.
  const secondStarted = Date.now();
  const second = await start('second start');
  await second.session.element('.sidebar', 30_000);
  // A new start opens on the overview, wherever the last one was left.
  await second.session.element('.side-item[title="Overview"][aria-current="page"]');
  // What the quit left is read first; on a loaded machine the collector takes its time.
  if (signedIn) await waitForImport(second.session, secondStarted);
  await checkOverview(second.session);
  if (signedIn) {
    await syncAgain(second.session);
    const received = receivedTotals(await serviceRequests());
    for (const [tool, want] of Object.entries(expected)) {
      assert.deepEqual(received.sums[tool], want, `what the service holds for ${tool} after the quit`);
    }
    log(`the second start sent what the quit left: the service holds every tool's totals (${received.rows} rows)`);
    const before = (await serviceRequests()).filter((r) => r.path === '/v1/desktop/ingest').length;
    await syncAgain(second.session);
    const after = (await serviceRequests()).filter((r) => r.path === '/v1/desktop/ingest');
    for (const r of after.slice(before)) assert.deepEqual(JSON.parse(r.body).usage_hourly ?? [], [], 'a pass sent rows again');
    log('a pass with nothing new sent nothing');

    await openSection(second.session, 'Settings');
    const buttons = await second.session.find('button');
    for (const b of buttons) {
      if ((await b.text()).trim() === 'Log out') {
        await b.click();
        break;  // the page changes under the other buttons
      }
    }
    await second.session.element('.welcome', 30_000);
    await shot(second.session, '14-signed-out');
    checkNoTokenLeft('device-token-1');
    log('signed out: no token in the keyring or the data folder');
  } else {
    skip('second start sends nothing, sign out, no token left anywhere', notSignedIn);
  }
  await second.stop();

  const mb = (kb) => (kb / 1024).toFixed(1);
  log(`highest resident memory of vigil: ${mb(maxRssKb)} MB, besides ${mb(peak.gl)} MB of the software renderer (${mb(peak.total)} MB in all)`);
  assert.ok(maxRssKb > 0, 'no memory reading of vigil');
  assert.ok(maxRssKb < RSS_LIMIT_KB, `vigil used ${(maxRssKb / 1024).toFixed(1)} MB, above 150 MB`);
  log(`screenshots in ${options.out}`);
} catch (error) {
  console.error(`journey: FAILED: ${error.stack ?? error}`);
  exitCode = 1;
  if (current) {
    const png = await current.screenshot().catch(() => null);
    if (png) fs.writeFileSync(path.join(options.out, 'failed.png'), png);
  }
} finally {
  driver.stop();
  service.stop();
  await new Promise((resolve) => driver.child.once('exit', resolve).exitCode !== null && resolve());
  // The web engine's helper processes may still be writing their caches for a moment.
  fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
if (exitCode === 0 && skipped.length > 0) {
  console.log(`journey: passed with ${skipped.length} step(s) skipped: ${skipped.join('; ')}`);
  exitCode = SKIPPED_EXIT;
}
process.exit(exitCode);
