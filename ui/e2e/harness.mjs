// Shared pieces of the browser tests: a static server for dist/ that answers like the desktop
// shell (unknown paths get the page, pages carry the production content security policy), and
// Debian's Chromium driven by playwright-core.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const DIST = fileURLToPath(new URL('../dist', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

function scriptHashes() {
  return readdirSync(join(DIST, 'assets'))
    .filter((f) => f.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(join(DIST, 'assets', f))).digest('base64')}'`);
}

/** The window's production policy, with the scripts' hashes added as the shell adds them. */
export function contentSecurityPolicy() {
  return [
    "base-uri 'none'",
    'connect-src ipc: http://ipc.localhost',
    "default-src 'self'",
    "font-src 'self'",
    "form-action 'none'",
    "frame-src 'none'",
    "img-src 'self' data:",
    "object-src 'none'",
    `script-src 'self' ${scriptHashes().join(' ')}`,
    "style-src 'self'",
  ].join('; ');
}

export async function startServer() {
  const csp = contentSecurityPolicy();
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname);
    } catch {
      path = '/';
    }
    if (path === '/__blank') {
      // An empty page of the same origin, where the tests set local storage up before a visit.
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp });
      res.end('<!doctype html><title>blank</title>');
      return;
    }
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = join(DIST, 'index.html');
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) headers['content-security-policy'] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  // launch() gives every run a fresh, temporary profile.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/**
 * When a visit's page is loaded, unless the visit names another time (local time, as the page reads
 * it): a Tuesday afternoon in December. The preview draws its sessions per calendar day back from
 * the time it is loaded, so which session lands in which row changes with the day and the hour;
 * pinned, every run sees the same rows.
 */
export const LOAD_TIME = new Date(2026, 11, 15, 14, 30).getTime();

/**
 * Runs in the page before its own scripts: the page's clock starts at the load time `visit` left
 * in local storage ("__loadTime") and runs on from there, at every load of the page, a reload too.
 * Only the date moves; the timers and the frames are the browser's own.
 */
function pinClock() {
  let at = 0;
  try {
    at = Number(localStorage.getItem('__loadTime'));
  } catch {
    // A page without storage (the first, blank one) keeps the machine's clock.
  }
  if (!Number.isFinite(at) || at <= 0) return;
  const RealDate = Date;
  const offset = at - RealDate.now();
  const now = () => RealDate.now() + offset;
  function PinnedDate(...args) {
    if (!new.target) return new RealDate(now()).toString();
    return Reflect.construct(RealDate, args.length === 0 ? [now()] : args, new.target);
  }
  PinnedDate.prototype = RealDate.prototype;
  PinnedDate.now = now;
  PinnedDate.parse = RealDate.parse;
  PinnedDate.UTC = RealDate.UTC;
  globalThis.Date = PinnedDate;
}

/**
 * One browser page reused by the tests of a file (opening pages is the slow part). Console
 * errors and content-security-policy violations are collected in `problems`.
 */
export async function newSession(browser) {
  const context = await browser.newContext({ reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  page.on('pageerror', (err) => problems.push(String(err)));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.addInitScript(pinClock);
  return { page, problems, close: () => context.close() };
}

/**
 * The server, browser and session the tests of a file share: started before the first test and
 * closed after the last. The returned objects are filled in once the tests run.
 */
export function sharedSession() {
  const server = {};
  const session = {};
  let browser;
  before(async () => {
    Object.assign(server, await startServer());
    browser = await launchBrowser();
    Object.assign(session, await newSession(browser));
  });
  after(async () => {
    await session.close?.();
    await browser?.close();
    await server.close?.();
  });
  return { server, session };
}

/**
 * Opens the preview afresh, as a new start of the program (with nothing a reload would come back
 * to), with a query string, a window size, the system's colour scheme, what local storage holds
 * before the page's own scripts run and the time the page is loaded at (LOAD_TIME unless given; null
 * for the machine's clock).
 */
export async function visit(
  session,
  base,
  { query = '', width = 1000, height = 700, colorScheme = 'light', storage = {}, loadTime = LOAD_TIME } = {},
) {
  const { page } = session;
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme });
  await page.goto(`${base}/__blank`);
  const entries = loadTime === null ? storage : { ...storage, __loadTime: String(loadTime) };
  await page.evaluate((entries) => {
    localStorage.clear();
    sessionStorage.clear();
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, entries);
  session.problems.length = 0;
  await page.goto(`${base}/${query}`);
  return page;
}

/** Reads a custom property of the document root as the page resolves it. */
export function token(page, name) {
  return page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
}
