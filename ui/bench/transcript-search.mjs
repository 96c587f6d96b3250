// Benchmark, not a test: what a keystroke in the session's search costs on a long line of a
// reply, in Debian's headless Chromium over the built preview. The reply is one line of plain
// text, code spans and bold runs, 20 KB (the back end's cap on a turn's text) or 192 KB (ten times
// past it), in two shapes: many short parts with a hit in every fourth ("parts"), and longer parts
// with a hit in every few words ("hits"). Each run types "e" and times the keystroke to the end of
// the first frame that shows the marks, then clears the field and times the frame without them.
//
//   npm run build && node bench/transcript-search.mjs [runs]      (in ui/; default 9 runs)

import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DIST, launchBrowser, newSession, startServer, visit } from '../e2e/harness.mjs';
import { installRecorder, recorderStorage } from '../e2e/recorder.mjs';

if (!existsSync(join(DIST, 'index.html'))) {
  console.error('transcript-search: build the UI first (npm run build)');
  process.exit(1);
}

const runs = Number(process.argv[2] ?? 9);
const server = await startServer();
const browser = await launchBrowser();
const session = await newSession(browser);

// One keystroke: the field's new text, then the frame in which the marks are there (or gone).
const keystroke = (text) =>
  new Promise((resolve) => {
    const input = document.querySelector('input[aria-label="Search this session"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const channel = new MessageChannel();
    const t0 = performance.now();
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const look = () =>
      requestAnimationFrame(() => {
        const marked = document.querySelector('.t-asst mark') !== null;
        channel.port1.onmessage = () => (marked === (text !== '') ? resolve(performance.now() - t0) : look());
        channel.port2.postMessage(0);
      });
    look();
  });

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const r = (x) => Math.round(x);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { median, text: `median ${r(median)} ms (${r(sorted[0])}–${r(sorted.at(-1))})` };
};

try {
  await installRecorder(session);
  console.log(`transcript search, a reply of one marked-up line, ${runs} runs`);
  const PARTS = '`x` e **y** ';
  const HITS = 'Set `retry_delay` to **thirty seconds** and keep the queue ';
  for (const [shape, piece, bytes] of [
    ['parts', PARTS, 20_000],
    ['parts', PARTS, 192_000],
    ['hits', HITS, 20_000],
    ['hits', HITS, 192_000],
  ]) {
    const page = await visit(session, server.url, {
      query: '?screen=sessions',
      width: 960,
      height: 680,
      storage: recorderStorage({ wideReply: { bytes, piece } }),
    });
    await page.locator('.s-list .s-row[data-id]').first().click();
    await page.locator('.t-asst').waitFor();
    const marked = [];
    const plain = [];
    for (let i = 0; i < runs; i++) {
      marked.push(await page.evaluate(keystroke, 'e'));
      plain.push(await page.evaluate(keystroke, ''));
    }
    const a = summary(marked);
    const b = summary(plain);
    const ratio = (a.median / b.median).toFixed(1);
    console.log(`  ${shape}, ${bytes / 1000} KB: with the search ${a.text}; without ${b.text}; ratio ${ratio}`);
  }
} finally {
  await session.close();
  await browser.close();
  await server.close();
}
