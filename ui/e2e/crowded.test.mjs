// A full home as the screens meet it: eleven assistants (one of them without a priced model) and a
// session whose title, project and branch are very long, at the narrow, middle and wide widths
// and in both themes. Every tool stays reachable in the filter bar and nothing is cut off.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { saveScreen, saveShot } from './shots.mjs';

const { server, session } = sharedSession();

// Every supported tool, as the tool list orders them.
const ORDER = [
  'Claude Code',
  'Codex',
  'Cursor',
  'GitHub Copilot',
  'Gemini CLI',
  'Qwen Code',
  'OpenCode',
  'Cline',
  'Roo Code',
  'Kilo Code',
  'Amp',
  'Windsurf',
  'Kiro',
];
// The filter bar: every tool found (all but Windsurf and Kiro), in the tool list's order.
const ELEVEN = ['All tools', ...ORDER.filter((name) => name !== 'Windsurf' && name !== 'Kiro')];
const LONG_PROJECT = 'harborlume-desktop-companion-monorepo-packages-usage-collector-experiments-windows-nightly';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const open = (page, label) => page.locator('.side-item, .tab', { hasText: label }).locator('visible=true').click();

/** Every tool chip lies wholly inside the window and the filter bar, none hidden under another. */
async function assertToolsReachable(page, what) {
  const report = await page.evaluate(() => {
    const bar = document.querySelector('.filterbar').getBoundingClientRect();
    const chips = [...document.querySelectorAll('.tooltabs [role="radio"]')].map((el) => {
      const r = el.getBoundingClientRect();
      const inside = r.width > 0 && r.left >= bar.left && r.right <= bar.right && r.top >= bar.top && r.bottom <= bar.bottom;
      const topmost = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label: el.getAttribute('aria-label'), inside, onTop: el.contains(topmost), right: r.right };
    });
    const select = document.querySelector('.filterbar .select select');
    return { chips, width: innerWidth, selectWidth: select.getBoundingClientRect().width };
  });
  assert.deepEqual(report.chips.map((c) => c.label), ELEVEN, what);
  for (const chip of report.chips) {
    assert.ok(chip.inside && chip.onTop && chip.right <= report.width, `${what}: ${chip.label} is cut off or covered`);
  }
  assert.ok(report.selectWidth <= 150, `${what}: the project select is ${report.selectWidth}px wide`);
}

/** The spend legend lays out in rows across the panel, and every change badge is one line. */
async function assertHeroRoomy(page, what) {
  const report = await page.evaluate(() => {
    const hero = document.querySelector('.hero');
    const inner = hero.clientWidth - parseFloat(getComputedStyle(hero).paddingLeft) - parseFloat(getComputedStyle(hero).paddingRight);
    const legend = document.querySelector('.split-legend');
    const lines = new Set([...legend.children].map((c) => Math.round(c.getBoundingClientRect().top))).size;
    const tall = [...document.querySelectorAll('.delta')]
      .filter((d) => d.getBoundingClientRect().height > 20)
      .map((d) => `${d.textContent} (${d.getBoundingClientRect().height}px)`);
    const cut = [...document.querySelectorAll('.delta-text')].filter((t) => t.scrollWidth > t.clientWidth).map((t) => t.textContent);
    return { share: legend.getBoundingClientRect().width / inner, lines, tall, cut };
  });
  assert.ok(report.share > 0.95, `${what}: the legend has ${Math.round(report.share * 100)}% of the panel`);
  assert.ok(report.lines <= 3, `${what}: the legend takes ${report.lines} lines`);
  assert.deepEqual(report.tall, [], `${what}: badges broken over lines`);
  assert.deepEqual(report.cut, [], `${what}: badges cut short`);
}

/** No table cell is wider than its column, and the table needs no sideways scrolling. */
async function assertTableFits(page, what) {
  const report = await page.evaluate(() => {
    const wrap = document.querySelector('.table-wrap');
    const cells = [...document.querySelectorAll('.table td, .table th')]
      .filter((td) => getComputedStyle(td).display !== 'none')
      .filter((td) => td.scrollWidth > td.clientWidth + 1)
      .map((td) => td.textContent);
    // No text breaks over two lines ("No price" did); names are cut, not broken.
    const broken = (td) => {
      const walk = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        if (node.parentElement.closest('.truncate')) continue;
        range.selectNodeContents(node);
        if (range.getClientRects().length > 1) return true;
      }
      return false;
    };
    const lines = [...document.querySelectorAll('.table td')]
      .filter((td) => getComputedStyle(td).display !== 'none')
      .filter(broken)
      .map((td) => td.textContent);
    return { scroll: wrap.scrollWidth - wrap.clientWidth, cells, lines };
  });
  assert.deepEqual(report, { scroll: 0, cells: [], lines: [] }, what);
}

describe('a crowded home', () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [700, 960, 1400]) {
      test(`${theme}, ${width}px: every tool reachable, tables and lists that fit`, async () => {
        const storage = { filters: JSON.stringify({ tool: 'roo_code', range: '7d', project: LONG_PROJECT }) };
        const page = await visit(session, server.url, { query: `?crowded&theme=${theme}`, width, height: 800, colorScheme: theme, storage });
        const shot = `crowded/${theme}-${width}`;
        await page.locator('.hero-value').waitFor();
        await page.locator('.tooltabs [role="radio"]').nth(11).waitFor();
        await frames(page);
        // A chosen tool shows its name and a long project is cut short: neither pushes a tool out.
        await saveShot(page, `${shot}-filtered`);
        await assertToolsReachable(page, `${shot} overview`);

        await page.getByRole('button', { name: 'Clear project filter' }).click();
        await page.getByRole('radio', { name: 'All tools' }).click();
        await page.locator('.tool-card').nth(8).waitFor();
        await page.locator('.cards-3 .mini li').nth(9).waitFor();
        await frames(page);
        await saveScreen(page, `${shot}-overview`);
        await assertHeroRoomy(page, `${shot} overview`);

        await open(page, 'Projects');
        await page.locator('.table tbody:not([aria-busy]) tr', { hasText: LONG_PROJECT }).waitFor();
        await frames(page);
        await saveScreen(page, `${shot}-projects`);
        await assertTableFits(page, `${shot} projects`);
        assert.equal(await page.locator('.table tbody tr', { hasText: LONG_PROJECT }).locator('.row-btn').getAttribute('title'), `Show sessions in ${LONG_PROJECT}`);

        await open(page, 'Models');
        await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor();
        await frames(page);
        await saveScreen(page, `${shot}-models`);
        await assertTableFits(page, `${shot} models`);

        await open(page, 'Sessions');
        const first = page.locator('.s-item').first();
        await first.waitFor();
        await frames(page);
        await saveShot(page, `${shot}-sessions`);
        const list = await page.locator('.s-list').boundingBox();
        const item = await first.boundingBox();
        assert.ok(item.x + item.width <= list.x + list.width + 0.5, `${shot} sessions: the first row pokes out`);
        // A short branch beside a long project keeps its name; the project gives way.
        const branch = page.locator('.s-item', { hasText: LONG_PROJECT }).locator('.branch', { hasText: /^main$/ });
        assert.equal(await branch.evaluate((b) => b.scrollWidth - b.clientWidth), 0, `${shot} sessions: "main" is cut`);
        await assertToolsReachable(page, `${shot} sessions`);
        assert.deepEqual(session.problems, []);
      });
    }
  }

  test('the Codex chart, whose usage has no price, says so and offers the tokens', async () => {
    const storage = { filters: JSON.stringify({ tool: 'codex', range: '7d', project: null }) };
    const page = await visit(session, server.url, { query: '?crowded', width: 1200, storage });
    const note = page.locator('.chart .chart-empty');
    await note.waitFor();
    assert.equal(await note.textContent(), 'Usage in this range has no known price. Show tokens');
    await saveScreen(page, 'crowded/codex-unpriced');
    await note.getByRole('button', { name: 'Show tokens' }).click();
    assert.equal(await page.locator('.card-head h2').first().textContent(), 'Tokens by day');
    assert.ok((await page.locator('.chart svg path').count()) > 0, 'the tokens have bars');
  });
});

test('a chart whose days cost under a cent has ticks that read apart', async () => {
  const page = await visit(session, server.url, { query: '?cents', width: 1200, storage: { filters: JSON.stringify({ tool: null, range: '7d', project: null }) } });
  const chart = page.locator('.chart');
  await chart.locator('svg path').first().waitFor();
  const ticks = await chart.locator('text.tick[text-anchor="end"]').allTextContents();
  assert.ok(ticks.length >= 2, `ticks ${ticks}`);
  assert.equal(new Set(ticks).size, ticks.length, `ticks ${ticks}`);
  assert.ok(ticks.every((t) => /^\$0(\.\d{1,3})?$/.test(t)), `ticks ${ticks}`);
  await saveScreen(page, 'crowded/chart-under-a-cent');
});

test('a spend under a dollar fills the whole spend bar, each tool by its share', async () => {
  const page = await visit(session, server.url, { query: '?cents', width: 1200, storage: { filters: JSON.stringify({ tool: null, range: '7d', project: null }) } });
  await page.locator('.split-bar > span').nth(1).waitFor();
  const bar = await page.evaluate(() => {
    const track = document.querySelector('.split-bar').getBoundingClientRect().width;
    const segments = [...document.querySelectorAll('.split-bar > span')].map((s) => s.getBoundingClientRect().width);
    return { track, filled: segments.reduce((a, b) => a + b, 0), total: document.querySelector('.hero-value').textContent };
  });
  assert.ok(bar.total.startsWith('$0.') || bar.total === '<$0.01', `the range costs ${bar.total}`);
  assert.ok(Math.abs(bar.track - bar.filled) <= 1, `${bar.filled}px of ${bar.track}px filled`);
});

test("the Copilot note says where VS Code's chats show, and they show there", async () => {
  const storage = { filters: JSON.stringify({ tool: null, range: '30d', project: null }) };
  const page = await visit(session, server.url, { query: '?crowded', width: 1200, storage });
  const note = page.locator('.tool-card[aria-label="GitHub Copilot"] p.small.muted', { hasText: 'Copilot CLI' });
  await note.waitFor();
  assert.match(await note.textContent(), /aren't in these figures or in Sessions; Activity lists the recent ones\.$/);

  // Sessions lists Copilot's usage only: every row there has tokens.
  await page.getByRole('radio', { name: 'GitHub Copilot' }).click();
  await open(page, 'Sessions');
  await page.locator('.s-item').first().waitFor();
  const facts = await page.locator('.s-item .s-facts').allTextContents();
  assert.ok(facts.length > 0 && facts.every((f) => !/ 0 tok/.test(f)), `sessions: ${facts.join(' | ')}`);

  // Activity's recent list has the chats: Copilot, no model, no tokens.
  await open(page, 'Activity');
  const chats = page.locator('.recent .item', { hasText: 'GitHub Copilot' }).filter({ hasText: 'Unknown model' });
  await chats.first().waitFor();
  assert.equal(await chats.first().locator('.right .num').first().textContent(), '0');
  assert.deepEqual(session.problems, []);
});

test('tools come in one order on the filter bar, the plan-limits card and Activity', async () => {
  const storage = { filters: JSON.stringify({ tool: null, range: '30d', project: null }) };
  const page = await visit(session, server.url, { query: '?crowded', width: 1200, storage });
  await page.locator('.tooltabs [role="radio"]').nth(11).waitFor();
  await page.locator('.limit-unreadable').waitFor();
  const bar = (await page.locator('.tooltabs [role="radio"]').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')))).slice(1);
  const limits = await page.evaluate(() => {
    const named = [...document.querySelectorAll('.cards-3 .limit-name')].map((n) => n.textContent);
    const line = document.querySelector('.limit-unreadable').textContent;
    return [...named, ...line.replace(/^.* limits of /, '').replace(/ yet\.$/, '').split(/, | and /)];
  });
  await open(page, 'Activity');
  await page.locator('.tools .tool').first().waitFor();
  const activity = await page.locator('.tools .tool .tool-name').allTextContents();
  const missing = (await page.getByText('Also supported').textContent()).replace(/^.*here: /, '').replace(/\.$/, '').split(', ');

  // The filter bar holds every tool found; the tools' own order is the one of the tool list.
  assert.deepEqual(bar, ELEVEN.slice(1).sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b)));
  for (const [what, list] of Object.entries({ limits, activity, missing })) {
    const known = list.filter((name) => ORDER.includes(name));
    assert.deepEqual(known, [...known].sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b)), `${what}: ${list.join(', ')}`);
  }
  assert.equal(limits.length, 11);
  assert.deepEqual(session.problems, []);
});
