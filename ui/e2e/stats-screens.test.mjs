import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { saveScreen } from './shots.mjs';

const { server, session } = sharedSession();

// The preview's data ends at load time, so "today" can be empty early in the morning; the last
// seven days always have sessions.
const filters = (range, extra = {}) => ({ filters: JSON.stringify({ tool: null, range, project: null, ...extra }) });

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Nothing pokes out sideways: neither the document nor the content pane scrolls horizontally. */
async function assertFits(page, what) {
  const overflow = await page.evaluate(() => {
    const doc = document.scrollingElement;
    const pane = document.querySelector('.content');
    return {
      doc: doc.scrollWidth - doc.clientWidth,
      docY: doc.scrollHeight - doc.clientHeight,
      pane: pane ? pane.scrollWidth - pane.clientWidth : 0,
    };
  });
  assert.deepEqual(overflow, { doc: 0, docY: 0, pane: 0 }, what);
}

const open = (page, label) => page.locator('.side-item', { hasText: label }).click();

const SCREENS = {
  async data(page, shot) {
    await page.locator('.hero-value').waitFor();
    await page.locator('.tool-card .tc-value').first().waitFor();
    await page.locator('.mini li').nth(9).waitFor();
    await page.locator('.limit-win').first().waitFor();
    await frames(page);
    assert.match(await page.locator('.hero-value').textContent(), /^\$\d/);
    assert.ok((await page.locator('.chart svg path').count()) > 0, 'the chart has bars');
    assert.equal(await page.locator('.chart svg line.avg').count(), 1);
    assert.ok((await page.locator('.tool-card').count()) >= 3);
    assert.equal(await page.locator('.cards-3 .limit').count(), 3);
    const tokens = await page.locator('.hero .figure .value').first().textContent();
    await saveScreen(page, `${shot}-overview`);

    await open(page, 'Models');
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor();
    const summary = await page.locator('.page-head .muted').textContent();
    assert.match(summary, /^\d+ models · \$[\d,.]+ · [\d.]+[KM]? tokens$/);
    // "Tokens" is one figure on every screen: the overview's is the models' sum.
    assert.ok(summary.endsWith(` · ${tokens} tokens`), `the overview reads ${tokens} tokens, the models "${summary}"`);
    await saveScreen(page, `${shot}-models`);

    await open(page, 'Projects');
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor();
    const rows = await page.locator('.table tbody tr').count();
    assert.match(await page.locator('.page-head .muted').textContent(), new RegExp(`^${rows} projects · \\d+ sessions$`));
    await saveScreen(page, `${shot}-projects`);
  },

  async empty(page, shot) {
    await page.locator('.hero-value').waitFor();
    await page.locator('.chart-empty').waitFor();
    assert.equal(await page.locator('.hero-value').textContent(), '$0.00');
    assert.equal(await page.locator('.hero .delta').textContent(), 'No change vs previous 7 days');
    assert.equal(await page.locator('.chart svg path').count(), 0);
    await page.locator('.cards-3 .card', { hasText: 'No models used in the last 7 days.' }).waitFor();
    await saveScreen(page, `${shot}-overview`);

    await open(page, 'Models');
    await page.locator('.empty-title', { hasText: 'No models used in this range' }).waitFor();
    await saveScreen(page, `${shot}-models`);
    await open(page, 'Projects');
    await page.locator('.empty-title', { hasText: 'No projects in this range' }).waitFor();
    await saveScreen(page, `${shot}-projects`);
  },

  async fail(page, shot) {
    const failure = "Couldn't read the local usage database. Try again in a moment.";
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), `Couldn't read your local usage${failure}`);
    assert.equal(await page.locator('.chart, .by-tool').count(), 0);
    // The limits come from their own command, which still answers.
    await page.locator('.cards-3 .limit').first().waitFor();
    await page.locator('.cards-3', { hasText: "Couldn't read project usage." }).waitFor();
    await saveScreen(page, `${shot}-overview`);

    await open(page, 'Models');
    await page.getByRole('alert').filter({ hasText: `Couldn't read model usage${failure}` }).waitFor();
    await saveScreen(page, `${shot}-models`);
    await open(page, 'Projects');
    await page.getByRole('alert').filter({ hasText: `Couldn't read project usage${failure}` }).waitFor();
    await saveScreen(page, `${shot}-projects`);
  },

  async slow(page, shot) {
    await page.locator('.hero[aria-busy="true"]').waitFor({ timeout: 5000 });
    assert.equal(await page.locator('.tool-card[aria-busy="true"]').count(), 3);
    assert.equal(await page.locator('.card-head h2').first().textContent(), 'Spend by day');
    await saveScreen(page, `${shot}-overview-loading`);
    await page.locator('.hero-value').waitFor({ timeout: 5000 });

    await open(page, 'Models');
    await page.locator('.table tbody[aria-busy="true"]').waitFor();
    await saveScreen(page, `${shot}-models-loading`);
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor({ timeout: 5000 });
    await open(page, 'Projects');
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor({ timeout: 5000 });
  },
};

describe('statistics screens in every scenario, theme and width', () => {
  for (const scenario of ['data', 'empty', 'fail', 'slow']) {
    for (const theme of ['light', 'dark']) {
      for (const width of [900, 1200, 1440]) {
        test(`${scenario}, ${theme}, ${width}px`, async () => {
          const query = `?theme=${theme}${scenario === 'data' ? '' : `&${scenario}`}`;
          const page = await visit(session, server.url, { query, width, height: 800, colorScheme: theme, storage: filters('7d') });
          await SCREENS[scenario](page, `stats/${scenario}-${theme}-${width}`);
          await assertFits(page, `${scenario} ${theme} ${width}`);
          assert.deepEqual(session.problems, []);
        });
      }
    }
  }
});

describe('usage chart', () => {
  test('reads each hour from the keyboard and keeps its tooltip inside the chart', async () => {
    const page = await visit(session, server.url, { width: 1200, storage: filters('yesterday') });
    const chart = page.getByRole('group', { name: 'Usage by hour. Use the left and right arrow keys to read each hour.' });
    await chart.locator('svg path').first().waitFor();
    await frames(page);
    assert.equal(await page.locator('.card-head h2').first().textContent(), 'Spend by hour');
    // About 850 px of plot fits 16 labels, so every second hour is labelled.
    const hours = await chart.locator('rect[fill="transparent"]').count();
    assert.equal(await chart.locator('text.tick[text-anchor="middle"]').count(), Math.ceil(hours / 2));

    await chart.focus();
    await page.keyboard.press('ArrowLeft');
    const tip = chart.getByRole('status');
    assert.match(await tip.locator('.tip-title').textContent(), /^\w{3} \d{1,2} \w{3,4}, .+ to .+$/);
    const box = await chart.boundingBox();
    const tipBox = await tip.boundingBox();
    assert.ok(tipBox.x >= box.x && tipBox.x + tipBox.width <= box.x + box.width, 'the last hour opens to the left');
    await saveScreen(page, 'stats/chart-tooltip-last-hour');

    await page.keyboard.press('Escape');
    assert.equal(await tip.count(), 0);
    await page.keyboard.press('ArrowRight');
    assert.match(await chart.getByRole('status').locator('dt').first().textContent(), /^Cost$/);

    // Pointing at a column shows it, leaving the chart ends it.
    const svg = await chart.locator('svg').boundingBox();
    await page.mouse.move(svg.x + svg.width * 0.55, svg.y + 100);
    await chart.getByRole('status').waitFor();
    await page.mouse.move(svg.x + svg.width * 0.55, svg.y - 40);
    assert.equal(await chart.getByRole('status').count(), 0);
  });

  test('stacks cost by tool with a legend, and switches to tokens and requests', async () => {
    const page = await visit(session, server.url, { width: 1200, storage: filters('30d') });
    await page.locator('.chart svg rect[fill*="--tool-"]').first().waitFor();
    assert.deepEqual(await page.locator('.card .legend > span').allTextContents().then((t) => t.slice(0, 3)), [
      'Claude Code',
      'Codex',
      'GitHub Copilot',
    ]);
    await page.getByRole('radio', { name: 'Tokens' }).click();
    assert.equal(await page.locator('.card-head h2').first().textContent(), 'Tokens by day');
    assert.equal(await page.locator('.chart svg rect[fill*="--tool-"]').count(), 0);
    assert.match(await page.locator('.card .legend').first().textContent(), /^Avg [\d.]+[KM]? a day$/);
    await page.getByRole('radio', { name: 'Requests' }).click();
    assert.equal(await page.locator('.card-head h2').first().textContent(), 'Requests by day');
  });
});

describe('overview links and actions', () => {
  test('turns the Claude Code hook on, after which its limits show', async () => {
    const page = await visit(session, server.url, { query: '?limits=off', storage: filters('7d') });
    const card = page.locator('.cards-3 .card').first();
    await card.getByRole('button', { name: 'Turn on' }).click();
    await card.locator('.limit').first().locator('.limit-win').first().waitFor();
    assert.equal(await card.getByRole('button', { name: 'Turn on' }).count(), 0);
    assert.match(await card.locator('.limit-head').first().textContent(), /^Claude CodeMaxas of 4 min ago$/);
    assert.deepEqual(session.problems, []);
  });

  test("a hook whose files another user could change isn't turned on, and the card says why", async () => {
    const page = await visit(session, server.url, { query: '?hook=blocked', storage: filters('7d') });
    const card = page.locator('.cards-3 .card').first();
    await card.getByRole('button', { name: 'Turn on' }).click();
    await card.locator('.limit-error', { hasText: "Vigil can't add its status-line hook to Claude Code: " }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Turn on' }).isDisabled(), false);
    assert.equal(await card.locator('.limit').first().locator('.limit-win').count(), 0);
    assert.deepEqual(session.problems, []);
  });

  test('a tool card opens that tool in Models; a top project opens its sessions', async () => {
    const page = await visit(session, server.url, { storage: filters('7d') });
    await page.getByRole('article', { name: 'Codex' }).getByRole('button', { name: 'Models' }).click();
    assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), 'Models');
    assert.equal(await page.locator('.tooltabs [aria-checked="true"]').getAttribute('aria-label'), 'Codex');
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor();
    assert.deepEqual(new Set(await page.locator('.table tbody .cell-name .muted').allTextContents()), new Set(['Codex']));

    await open(page, 'Overview');
    const top = page.locator('.card', { hasText: 'Top projects' }).locator('.mini button').first();
    const name = (await top.locator('.truncate').textContent()).trim();
    await top.click();
    assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), 'Sessions');
    assert.equal(await page.locator('.filterbar select').first().inputValue(), name);
  });

  test('the projects table opens a project and marks the filtered one', async () => {
    const page = await visit(session, server.url, { query: '?screen=projects', storage: filters('30d', { project: 'infra' }) });
    await page.locator('.table tbody:not([aria-busy]) tr').first().waitFor();
    assert.equal(await page.locator('tr[aria-selected="true"] .row-btn strong').textContent(), 'infra');
    await page.getByRole('button', { name: 'Spend' }).click();
    assert.equal(await page.locator('th[aria-sort="ascending"]').textContent(), 'Spend↑');
    await page.locator('.table tbody tr', { hasText: 'token-meter' }).locator('td').nth(2).click();
    assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), 'Sessions');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('filters'))), {
      tool: null,
      range: '30d',
      project: 'token-meter',
    });
  });
});
