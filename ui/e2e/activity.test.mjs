import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { installRecorder, recordedCalls, recorderStorage } from './recorder.mjs';
import { saveShot } from './shots.mjs';

const { server, session } = sharedSession();

// The page's clock stands still at midday on Wednesday 11 March 2026, local time: the preview makes
// its sessions from the time it is loaded, so the days it lists are known. That clock is the page's
// own, so the visit pins no other load time.
const LOADED = new Date(2026, 2, 11, 12);

async function open(query = '', { width = 1000, theme = 'light', recorder = {} } = {}) {
  await session.page.clock.setFixedTime(LOADED);
  await installRecorder(session);
  const page = await visit(session, server.url, {
    query: `?screen=activity&theme=${theme}${query}`,
    width,
    storage: recorderStorage(recorder),
    loadTime: null,
  });
  await page.locator('.page-head h1', { hasText: 'Activity' }).waitFor();
  return page;
}

/**
 * The Codex card's figures worked out from the preview's own sessions, as the list gives them, and
 * written as the card writes them: tokens in the page's compact form, sessions with their noun.
 */
function codexFigures(page) {
  return page.evaluate(async () => {
    const now = Date.now();
    const compact = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 });
    const plain = new Intl.NumberFormat('en-US');
    const since = async (from) => {
      const filter = { tool: 'codex', project: null, from, to: now + 1 };
      const args = { filter, query: null, sort: 'recent', limit: 100_000, offset: 0 };
      const { total, items } = await window.__VIGIL__.invoke('list_sessions', args);
      const tokens = items.reduce((sum, s) => sum + s.tokens, 0);
      return {
        count: total,
        sessions: `${total} ${total === 1 ? 'session' : 'sessions'}`,
        tokens: (tokens < 10_000 ? plain : compact).format(tokens),
      };
    };
    return { today: await since(new Date(now).setHours(0, 0, 0, 0)), week: await since(now - 7 * 86_400_000) };
  });
}

describe('activity', () => {
  test('shows the found tools, the others, and the recent sessions by day; Sync now uploads', async () => {
    const page = await open();
    await page.locator('.recent .item').first().waitFor();
    // In the tools' own order, whatever the order of the state's list.
    assert.deepEqual(await page.locator('.tool .tool-name').allTextContents(), [
      'Claude Code',
      'Codex',
      'Cursor',
      'GitHub Copilot',
      'Gemini CLI',
    ]);
    // The preview's state lists only the five tools it found.
    assert.equal(await page.getByText('Also supported').count(), 0);
    assert.equal(await page.locator('.section p.small').textContent(), 'Content capture: Off, your choice');
    assert.equal(await page.locator('.recent .item').count(), 30);
    const days = await page.locator('.recent > section').evaluateAll((s) => s.map((x) => x.getAttribute('aria-label')));
    assert.deepEqual(days, ['Today', 'Yesterday', '9 Mar', '8 Mar', '7 Mar', '6 Mar']);

    assert.equal(await page.locator('.page-head .small.muted').textContent(), 'Synced 3 min ago');
    const sync = page.getByRole('button', { name: 'Sync now' }).last();
    await sync.click();
    await page.waitForFunction(() => [...document.querySelectorAll('.page-head button')].every((b) => b.disabled));
    await page.locator('.page-head .small.muted', { hasText: 'Synced just now' }).waitFor();
    assert.equal(await sync.isDisabled(), false);
    // The finished pass pushed a new sync time, which reloads the list.
    await page.waitForFunction(async () => window.__recorder.calls.filter((c) => c.name === 'recent_sessions').length === 2);
    assert.deepEqual(session.problems, []);
  });

  // Every one of the thirteen tools in the list is checked in the unit tests; the preview knows five.
  test('with no tool found, every tool is listed as supported and nothing as found', async () => {
    const page = await open('&empty');
    await page.locator('.screen p.secondary').waitFor();
    await page.evaluate(() => {
      const { tools } = window.__recorder.state();
      window.__recorder.push({ tools: tools.map((t) => ({ ...t, detected: false })), last_sync_at: null });
    });
    await page.getByText('Not synced yet').waitFor();
    assert.equal(await page.locator('.tool').count(), 0);
    assert.equal(
      await page.locator('.section p.small.muted').textContent(),
      'Also supported, not found here: Claude Code, Codex, Cursor, GitHub Copilot, Gemini CLI.',
    );
    assert.equal(
      await page.locator('.screen p.secondary').textContent(),
      'Sessions show up here after a supported AI coding tool runs on this computer.',
    );
    await saveShot(page, 'activity-light-1000-nothing-found');
  });

  test('skipped files and a failed read show; a later good read clears the failure', async () => {
    const page = await open('', { recorder: { answers: { recent_sessions: { error: 'database is locked' } } } });
    await page.evaluate(() => {
      const { tools } = window.__recorder.state();
      const shown = (t) => (t.tool === 'codex' ? { ...t, errors: 1 } : t.tool === 'cursor' ? t : { ...t, detected: false });
      window.__recorder.push({ tools: tools.map(shown) });
    });
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), "Couldn't read local sessionsdatabase is locked");
    await page.locator('.tool', { hasText: 'files skipped' }).waitFor();
    const [codex, cursor] = await page.locator('.tool').allTextContents();
    // The figures are the preview's Codex sessions that started today and in the last 168 hours.
    const figures = await codexFigures(page);
    assert.ok(figures.week.count > 0, 'the preview has Codex sessions this week');
    assert.equal(codex, `Codex1 files skippedToday ${figures.today.tokens} tokens, ${figures.today.sessions}Last 168 h ${figures.week.tokens}`);
    assert.equal(cursor, "CursorFoundCursor doesn't keep token counts on this computer, so Vigil only detects it.");
    await saveShot(page, 'activity-light-1000-errors');

    await page.evaluate(() => {
      window.__recorder.answer('recent_sessions', {
        value: [{ tool: 'codex', project: 'infra', model: '', tokens: 0, last_activity_at: new Date().toISOString() }],
      });
      window.__recorder.push({ last_sync_at: Date.now() });
    });
    await page.locator('.recent .item').waitFor();
    assert.equal(await alert.count(), 0);
    assert.equal(await page.locator('.recent .item .meta').textContent(), 'Codex·Unknown model');
    assert.equal((await recordedCalls(page, 'recent_sessions')).length, 2);
  });

  test('the fail scenario shows the preview\'s error and keeps Sync now usable', async () => {
    const page = await open('&fail&phase=offline');
    await page.getByRole('alert').waitFor();
    assert.equal(
      await page.getByRole('alert').locator('.small').textContent(),
      "Couldn't read the local usage database. Try again in a moment.",
    );
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).last().isDisabled(), false);
  });
});

describe('activity screenshots', () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [600, 1000, 1400]) {
      test(`${theme} at ${width}px`, async () => {
        const page = await open('', { width, theme });
        await page.locator('.recent .item').first().waitFor();
        await saveShot(page, `activity-${theme}-${width}`);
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
