import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { installRecorder, recordedCalls, recorderStorage } from './recorder.mjs';
import { saveShot } from './shots.mjs';

const { server, session } = sharedSession();

const RANGE_90D = JSON.stringify({ tool: null, range: '90d', project: null });

async function open(query = '', { width = 1200, theme = 'light', recorder = {}, filters = RANGE_90D } = {}) {
  await installRecorder(session);
  return visit(session, server.url, {
    query: `?screen=sessions&theme=${theme}${query}`,
    width,
    height: 760,
    storage: { filters, ...recorderStorage(recorder) },
  });
}

const listRequests = async (page) =>
  (await recordedCalls(page, 'list_sessions')).filter((c) => c.args.limit === 40).map((c) => c.args);
const rows = (page) => page.locator('.s-list .s-row[data-id]');
// The list runs newest first, so which tool heads it depends on the hour the preview is loaded:
// a test that reads a transcript opens a session of a tool that keeps one.
const withTranscript = (page) => page.locator('.s-list .s-row[data-id][data-tool="claude_code"]');
const countText = (page) => page.locator('.s-tools [aria-live]').textContent();

describe('session list', () => {
  test('fast typing sends one search, clearing reloads, and the sort reorders by cost', async () => {
    const page = await open();
    await rows(page).first().waitFor();
    assert.equal((await listRequests(page)).length, 1);
    const all = await countText(page);
    assert.match(all, /^\d{3},?\d* sessions$/);

    // Five keystrokes in one go: a loaded test machine must not turn them into slow typing.
    await page.getByRole('textbox', { name: 'Search sessions' }).evaluate((input) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      for (const text of ['r', 're', 'ret', 'retr', 'retry']) {
        setValue.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.waitForFunction((text) => document.querySelector('.s-tools [aria-live]').textContent !== text, all);
    await page.waitForTimeout(300);
    assert.deepEqual((await listRequests(page)).slice(1).map((a) => a.query), ['retry']);
    // The preview matches titles and branches among others.
    for (const text of await rows(page).allTextContents()) assert.match(text, /retry/i);

    await page.getByRole('button', { name: 'Clear search' }).click();
    await page.waitForFunction((text) => document.querySelector('.s-tools [aria-live]').textContent === text, all);
    assert.deepEqual((await listRequests(page)).slice(2).map((a) => a.query), [null]);

    const newest = await rows(page).first().getAttribute('data-id');
    await page.getByRole('radio', { name: 'Cost' }).click();
    await page.waitForFunction(
      (id) => document.querySelector('.s-list .s-row[data-id]').dataset.id !== id,
      newest,
    );
    assert.equal(await page.locator('.s-day').count(), 0);
    const last = (await listRequests(page)).at(-1);
    assert.deepEqual({ sort: last.sort, offset: last.offset, limit: last.limit }, { sort: 'cost', offset: 0, limit: 40 });
    const prices = (await page.locator('.s-list .s-row[data-id] .pill').allTextContents()).map((p) =>
      Number(p.replace(/[$,]/g, '')),
    );
    assert.deepEqual(prices, [...prices].sort((a, b) => b - a));
    assert.deepEqual(session.problems, []);
  });

  test("a sub-agent's title finds its group, the search's runs of spaces read as one", async () => {
    const page = await open();
    await rows(page).first().waitFor();
    const all = await countText(page);
    await page.getByRole('textbox', { name: 'Search sessions' }).fill('search  docs   for the API');
    await page.waitForFunction((text) => document.querySelector('.s-tools [aria-live]').textContent !== text, all);
    assert.match(await countText(page), /^[1-9]\d* sessions?$/);
    // The rows are the groups' heads; the words are a sub-agent's.
    const first = page.locator('.s-list .s-ul > li').filter({ has: page.locator('.s-subtoggle') }).first();
    await first.locator('.s-subtoggle').click();
    const subs = await first.locator('.s-subs .s-title').allTextContents();
    assert.ok(subs.includes('Search docs for the API shape'), `sub-agents: ${subs.join(' | ')}`);
    assert.deepEqual(session.problems, []);
  });

  test('scrolling to the end loads the next page', async () => {
    const page = await open();
    await rows(page).nth(39).waitFor();
    assert.equal(await rows(page).count(), 40);
    await page.locator('.s-scroll').evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await rows(page).nth(79).waitFor();
    assert.deepEqual((await listRequests(page)).map((a) => a.offset), [0, 40]);
    // Day headings continue across pages without repeating.
    const days = await page.locator('.s-day').allTextContents();
    assert.equal(new Set(days).size, days.length);
  });

  test('"/" goes to the search, the arrows pick rows and the session opens', async () => {
    const page = await open();
    await rows(page).first().waitFor();
    await page.locator('.summary-lead').waitFor();
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Search sessions');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const second = rows(page).nth(1);
    assert.equal(await second.getAttribute('aria-current'), 'true');
    assert.equal(await second.evaluate((el) => el === document.activeElement), true);
    // The second row may be of a tool without transcripts (the list's head depends on the hour of
    // the load): its detail, transcript or not, is what opens.
    await page.locator('.d-title', { hasText: await second.locator('.s-title').textContent() }).waitFor();
    const detail = (await recordedCalls(page, 'session_detail')).at(-1);
    assert.deepEqual(detail.args, { tool: await second.getAttribute('data-tool'), id: await second.getAttribute('data-id') });
    assert.equal(await page.locator('.d-title').textContent(), await second.locator('.s-title').textContent());
  });

  test('a transcript can be searched, expanded and copied from', async () => {
    const page = await open();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await withTranscript(page).first().click();
    await page.locator('.trace').waitFor();

    const prompt = page.locator('.t-user').first();
    await prompt.hover();
    await prompt.getByRole('button', { name: 'Copy prompt' }).click();
    await prompt.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await prompt.locator('.bubble').textContent());

    const tools = page.locator('details.t-tool');
    assert.equal(await page.locator('details.t-tool[open]').count(), 0);
    await page.getByRole('button', { name: 'Expand all' }).click();
    assert.equal(await page.locator('details.t-tool[open]').count(), await tools.count());
    await tools.first().getByRole('button', { name: 'Copy output' }).click();
    assert.equal(await tools.first().evaluate((d) => d.open), true, 'copying does not close the row');

    await page.getByRole('textbox', { name: 'Search this session' }).fill('RETRY');
    await page.locator('.d-count', { hasText: /^[1-9]\d* match/ }).waitFor();
    assert.deepEqual(new Set(await page.locator('.trace mark').allTextContents()), new Set(['retry']));
    await page.getByRole('button', { name: 'Hide tools' }).click();
    assert.equal(await page.getByRole('button', { name: 'Collapse all' }).isDisabled(), true);
    assert.deepEqual(session.problems, []);
  });

  test("the toolbar stays still while its buttons flip their words", async () => {
    const page = await open('', { width: 960 });
    await withTranscript(page).first().click();
    await page.locator('.trace').waitFor();
    const bar = page.locator('.d-toolbar');
    const places = () =>
      bar.evaluate((el) => [...el.children].map((c) => {
        const r = c.getBoundingClientRect();
        return `${c.className} ${r.left.toFixed(1)}+${r.width.toFixed(1)}`;
      }));
    const start = await places();
    for (const [from, to] of [['Oldest', 'Newest'], ['Expand all', 'Collapse all'], ['Hide tools', 'Show tools']]) {
      const button = page.getByRole('button', { name: new RegExp(`^${from}$|^${to}$`) });
      await button.click();
      await page.getByRole('button', { name: new RegExp(`^${to}$`) }).waitFor();
      assert.deepEqual(await places(), start, `after "${from}"`);
      await button.click();
      await page.getByRole('button', { name: new RegExp(`^${from}$`) }).waitFor();
    }
    assert.deepEqual(session.problems, []);
  });

  for (const theme of ['light', 'dark']) {
    test(`${theme}: the head's tokens add up, a title is found by its shown words, a tool without transcripts says so`, async () => {
      const page = await open('&crowded', { width: 960, theme });
      await rows(page).first().waitFor();
      // A Markdown title is found by the words it shows, and so are its prompt's inside it.
      await page.getByRole('textbox', { name: 'Search sessions' }).fill('the dashboard load usage_q');
      await page.locator('.s-tools [aria-live]', { hasText: /^1 session$/ }).waitFor();
      await rows(page).first().click();
      await page.locator('.trace').waitFor();
      await page.getByRole('textbox', { name: 'Search this session' }).fill('the dashboard load usage_q');
      await page.waitForFunction(() => document.querySelector('.d-count')?.textContent === '1 match');
      assert.equal((await page.locator('.t-user .bubble mark').allTextContents()).join(''), 'the dashboard load usage_q');
      // The bar is the row's: its input, output and cache writes are the row's "Tokens".
      const legend = await page.locator('.tk-legend b').evaluateAll((bs) => bs.map((b) => Number(b.parentElement.title.replace(/,/g, ''))));
      const tokens = Number((await page.locator('.d-stats .figure', { hasText: 'Tokens' }).locator('dd').first().getAttribute('title')).split('.')[0].replace(/,/g, ''));
      assert.equal(legend[0] + legend[1] + legend[3], tokens);
      assert.match(await page.locator('.d-stats').textContent(), /\+[\d.,]+[KM]? cache reads(?! in)/);
      await saveShot(page, `sessions-detail-row-tokens-960-${theme}`);

      await page.getByRole('button', { name: 'Clear search' }).first().click();
      await page.getByRole('textbox', { name: 'Search sessions' }).fill('gemini');
      await rows(page).first().waitFor();
      await page.locator('.s-row[data-tool="gemini_cli"]').first().click();
      await page.locator('.empty', { hasText: 'No transcript' }).waitFor();
      assert.equal(
        await page.locator('.s-detail .empty').textContent(),
        'No transcriptGemini CLI keeps no transcript Vigil can read. The figures above come from its usage records.',
      );
      assert.equal(await page.locator('.d-toolbar').count(), 0);
      await saveShot(page, `sessions-detail-no-transcript-960-${theme}`);
      assert.deepEqual(session.problems, []);
    });
  }

  test('a narrow window shows the list, then the transcript alone with its back button', async () => {
    const page = await open('', { width: 600 });
    await rows(page).first().waitFor();
    assert.equal(await page.locator('.s-detail').isVisible(), false);
    await withTranscript(page).first().click();
    await page.locator('.trace').waitFor();
    assert.equal(await page.locator('.s-list').isVisible(), false);
    await page.getByRole('button', { name: 'Sessions', exact: true }).click();
    assert.equal(await page.locator('.s-list').isVisible(), true);
    assert.equal(await page.locator('.s-detail').isVisible(), false);
  });

  for (const [query, title, text] of [
    ['&fail', "Couldn't load sessions", "Couldn't read the local usage database. Try again in a moment."],
    ['&empty', 'No sessions in this range', 'Try a longer date range.'],
  ]) {
    test(`the ${query.slice(1)} scenario says so`, async () => {
      const page = await open(query);
      await page.locator('.s-list', { hasText: title }).waitFor();
      assert.ok((await page.locator('.s-list .s-scroll').textContent()).includes(text));
    });
  }

  test('a transcript at the 2,000-turn cap paints in under a second', async () => {
    const page = await open('', { recorder: { longTranscript: 2000 } });
    await rows(page).first().waitFor();
    const ms = await page.evaluate(async () => {
      const t0 = performance.now();
      document.querySelector('.s-list .s-row[data-id]').click();
      await new Promise((resolve) => {
        const look = () => (document.querySelector('.trace') ? resolve() : requestAnimationFrame(look));
        look();
      });
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - t0;
    });
    assert.ok(ms < 1000, `first paint took ${Math.round(ms)} ms`);
    console.log(`# 2,000-turn transcript: first paint after ${Math.round(ms)} ms`);
    // 500 prompts, 500 replies and 500 tool rows, of which only those near the view are built.
    const built = () => page.locator('.trace > li.turn');
    const place = async (li) => Number(await li.getAttribute('aria-posinset'));
    assert.ok((await built().count()) < 40, `${await built().count()} rows built`);
    assert.equal(await built().first().getAttribute('aria-setsize'), '1500');
    const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const scrollTo = async (top) => {
      await page.locator('.d-scroll').evaluate((el, y) => el.scrollTo({ top: y === 'end' ? el.scrollHeight : y }), top);
      await frames();
      await frames();
    };
    // The row at the top of the view (or the row at a place), and how far below the view's top it starts.
    const rowAt = (place) =>
      page.locator('.d-scroll').evaluate((pane, at) => {
        const top = pane.getBoundingClientRect().top;
        const rows = [...pane.querySelectorAll('.trace > li.turn')];
        const li = at ? rows.find((r) => r.getAttribute('aria-posinset') === String(at)) : rows.find((r) => r.getBoundingClientRect().bottom > top);
        return li && { place: Number(li.getAttribute('aria-posinset')), offset: li.getBoundingClientRect().top - top };
      }, place);

    // A tool row opened by hand stays open when it comes back into the page.
    await scrollTo(8_000);
    const tool = page.locator('.trace > li.t-tool-item').nth(1);
    const toolPlace = await place(tool);
    await tool.locator('summary').click();
    await scrollTo('end');
    assert.equal(await place(built().last()), 1500);
    assert.match(await built().last().textContent(), /^Bashcargo test -- retry::case_499 ?60 lines/);
    assert.equal(await page.locator('.d-body > ol + p.truncated').isVisible(), true);
    // Going back up, rows built above the view with their real heights do not move what it shows:
    // the row that was at the top has moved down by just as much as the view went up.
    for (const step of [300, 500, 700, 300]) {
      const before = await rowAt();
      await page.locator('.d-scroll').evaluate((el, by) => el.scrollBy({ top: -by }), step);
      await frames();
      await frames();
      const after = await rowAt(before.place);
      assert.ok(after && Math.abs(after.offset - before.offset - step) <= 1, JSON.stringify({ step, before, after }));
    }
    await scrollTo(8_000);
    const again = page.locator(`.trace > li[aria-posinset="${toolPlace}"] details`);
    assert.equal(await again.evaluate((d) => d.open), true);

    // The keyboard reaches rows beyond the first ones built.
    await page.locator('.trace > li.t-tool-item summary').first().focus();
    const last = await place(built().last());
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => Number(document.activeElement.closest('.trace > li.turn')?.getAttribute('aria-posinset')));
    assert.ok(focused > last, `the focus is on row ${focused}, the first rows built ended at ${last}`);

    // The window stays usable: the newest turns are one click away.
    await scrollTo(0);
    await page.getByRole('button', { name: /Oldest/ }).click();
    await page.locator('.truncated').first().waitFor();
    assert.equal(await page.locator('.d-body > p.truncated + ol').count(), 1);
    assert.match(await built().first().textContent(), /^Bashcargo test -- retry::case_499 ?60 lines/);
    assert.equal(await place(built().first()), 1);
    assert.ok((await built().count()) < 40);
    await saveShot(page, 'sessions-long-transcript');
    await scrollTo('end');
    const mirrored = page.locator(`.trace > li[aria-posinset="${1501 - toolPlace}"] details`);
    for (let i = 0; i < 30 && (await mirrored.count()) === 0; i++) {
      await page.locator('.d-scroll').evaluate((el) => el.scrollBy({ top: -500 }));
      await frames();
    }
    assert.equal(await mirrored.evaluate((d) => d.open), true);

    // Expand-all opens the tool rows wherever they are; a search marks its hits down to the last.
    await scrollTo(0);
    await page.getByRole('button', { name: 'Expand all' }).click();
    await scrollTo(20_000);
    const tools = page.locator('.trace > li.t-tool-item details');
    assert.ok((await tools.count()) > 0);
    assert.deepEqual(new Set(await tools.evaluateAll((ds) => ds.map((d) => d.open))), new Set([true]));
    await page.getByRole('textbox', { name: 'Search this session' }).fill('retry::case_1');
    await page.locator('.d-count', { hasText: /^111 matches$/ }).waitFor();
    await scrollTo('end');
    assert.equal(await place(built().last()), 111);
    assert.equal(await built().last().locator('.t-tool-input mark').textContent(), 'retry::case_1');
    assert.deepEqual(session.problems, []);
  });
});

describe('sessions screenshots', () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [600, 1000, 1400]) {
      test(`${theme} at ${width}px`, async () => {
        const page = await open('', { width, theme });
        await rows(page).first().waitFor();
        if (width > 900) {
          await page.locator('.summary-lead').waitFor();
          await saveShot(page, `sessions-${theme}-${width}-summary`);
        } else {
          await saveShot(page, `sessions-${theme}-${width}-list`);
        }
        await page.locator('.s-subtoggle').first().click();
        await rows(page).nth(2).click();
        await page.locator('.trace').waitFor();
        await saveShot(page, `sessions-${theme}-${width}-detail`);
        await page.getByRole('button', { name: 'Expand all' }).click();
        await page.locator('.d-scroll').evaluate((el) => el.scrollTo({ top: 700 }));
        await saveShot(page, `sessions-${theme}-${width}-tools`);
        const noDocumentScroll = await page.evaluate(() => {
          const el = document.scrollingElement;
          return el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth;
        });
        assert.equal(noDocumentScroll, true);
        assert.deepEqual(session.problems, []);
      });
    }
  }
});
