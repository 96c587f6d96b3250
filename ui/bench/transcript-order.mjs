// Benchmark, not a test: how long the session detail takes to turn a transcript at the back end's
// cap of 2,000 turns around ("Oldest" to "Newest" and back), in Debian's headless Chromium over the
// built preview. Each run clicks the order button and, from a trace, stops the clock when the first
// frame with the new first turn has been painted; it also reports when the last turn is in place.
// It prints the medians and the ranges.
//
//   npm run build && node bench/transcript-order.mjs [runs]      (in ui/; default 11 runs)

import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DIST, launchBrowser, newSession, startServer, visit } from '../e2e/harness.mjs';
import { installRecorder, recorderStorage } from '../e2e/recorder.mjs';

if (!existsSync(join(DIST, 'index.html'))) {
  console.error('transcript-order: build the UI first (npm run build)');
  process.exit(1);
}

const runs = Number(process.argv[2] ?? 11);
const server = await startServer();
const browser = await launchBrowser();
const session = await newSession(browser);
try {
  await installRecorder(session);
  const page = await visit(session, server.url, {
    query: '?screen=sessions',
    // The window's default size.
    width: 960,
    height: 680,
    storage: recorderStorage({ longTranscript: 2000 }),
  });
  await page.locator('.s-list .s-row[data-id]').first().click();
  await page.locator('.trace:not([aria-busy])').waitFor({ timeout: 60_000 });

  const shown = [];
  const whole = [];
  for (let i = 0; i < runs; i++) {
    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] });
    await page.evaluate(async () => {
      const list = () => document.querySelector('.trace:not([hidden])');
      const first = () => list()?.querySelector(':scope > li.turn');
      const before = first();
      const button = [...document.querySelectorAll('.d-toolbar button')].find((b) => /Oldest|Newest/.test(b.textContent));
      const next = () => new Promise((resolve) => requestAnimationFrame(resolve));
      performance.mark('order-click');
      button.click();
      while (!(first() && first() !== before)) await next();
      performance.mark('order-shown');
      while (list().hasAttribute('aria-busy')) await next();
      performance.mark('order-whole');
      // One more painted frame, so the trace holds the paint of the last change.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    });
    const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
    const mark = (name) => events.find((e) => e.name === name);
    const click = mark('order-click');
    // The first frame painted once the new first turn, or the last turn, is in the page.
    const paintedAfter = (at) => {
      const paint = events.filter((e) => e.name === 'Paint' && e.pid === click.pid && e.ts >= at.ts).sort((a, b) => a.ts - b.ts)[0];
      return (paint.ts + paint.dur - click.ts) / 1000;
    };
    shown.push(paintedAfter(mark('order-shown')));
    whole.push(paintedAfter(mark('order-whole')));
  }
  const summary = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const r = (x) => Math.round(x);
    return `median ${r(sorted[Math.floor(sorted.length / 2)])} ms (${r(sorted[0])}–${r(sorted.at(-1))})`;
  };
  console.log(`transcript order, 2,000 turns, ${runs} runs`);
  console.log(`  new first turn painted: ${summary(shown)}`);
  console.log(`  every turn in place:    ${summary(whole)}`);
  console.log(`  rows in the page after the last run: ${await page.locator('.trace:not([hidden]) > li.turn').count()}`);
} finally {
  await session.close();
  await browser.close();
  await server.close();
}
