import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';

const { server, session } = sharedSession();

const storedFilters = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('filters')));
const toolButtons = (page) => page.locator('.tooltabs [role="radio"]');
const checkedTool = (page) => page.locator('.tooltabs [aria-checked="true"]');

describe('sections', () => {
  test('the sidebar switches sections and the filter bar shows only on the statistics screens', async () => {
    const page = await visit(session, server.url, { width: 1000 });
    await page.locator('.filterbar').waitFor();
    await page.locator('.filterbar select').last().selectOption('30d');
    for (const [label, filtered] of [
      ['Models', true],
      ['Projects', true],
      ['Sessions', true],
      ['Activity', false],
      ['Settings', false],
      ['Overview', true],
    ]) {
      await page.locator('.side-item', { hasText: label }).click();
      assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), label);
      assert.equal(await page.locator('.filterbar').count(), filtered ? 1 : 0, label);
      // Sessions lays out its own panes, Settings opens on its first section and the overview
      // with a greeting instead of its name.
      if (label === 'Sessions') await page.locator('aside.s-list[aria-label="Sessions"]').waitFor();
      else if (label === 'Settings') await page.locator('#cc-h').waitFor();
      else {
        const heading =
          label === 'Overview' ? /^Good (morning|afternoon|evening), Robin$|^Working late, Robin$/ : new RegExp(`^${label}$`);
        assert.match(await page.locator('.content h1').first().textContent(), heading);
      }
    }
    assert.equal(await page.locator('.filterbar select').last().inputValue(), '30d');
    assert.deepEqual(session.problems, []);
  });

  test('below 720px the tab strip navigates, with arrow keys wrapping round', async () => {
    const page = await visit(session, server.url, { width: 600 });
    await page.locator('[role="tab"][aria-selected="true"]').waitFor();
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    await page.locator('[role="tab"]', { hasText: 'Settings' }).click();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), 'Overview');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), 'Settings');
    assert.deepEqual(
      await page.locator('[role="tab"]').evaluateAll((tabs) => tabs.map((t) => t.tabIndex)),
      [-1, -1, -1, -1, -1, 0],
    );
  });

  for (const [screen, expected] of [
    ['home', 'Overview'],
    ['sessions', 'Sessions'],
    ['unknown', 'Overview'],
  ]) {
    test(`initial screen "${screen}" opens ${expected}`, async () => {
      const page = await visit(session, server.url, { query: `?screen=${screen}` });
      await page.locator('.sidebar').waitFor();
      assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), expected);
    });
  }

  test('the sync button uploads, then shows the fresh sync time', async () => {
    const page = await visit(session, server.url);
    const sync = page.getByRole('button', { name: 'Sync now' });
    await sync.waitFor();
    assert.equal(await page.locator('.side-sync .truncate').textContent(), 'Synced 3 min ago');
    await sync.click();
    await page.locator('.side-sync .truncate', { hasText: 'Uploading' }).waitFor();
    assert.equal(await sync.isDisabled(), true);
    assert.equal(await page.locator('.side-sync svg.spin').count(), 1);
    await page.locator('.side-sync .truncate', { hasText: 'Synced just now' }).waitFor();
    assert.equal(await sync.isDisabled(), false);
  });

  test('while paused the sync button stays disabled; the update pill opens Settings', async () => {
    const page = await visit(session, server.url, { query: '?phase=paused&update=available' });
    await page.locator('.sidebar').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).isDisabled(), true);
    await page.locator('.update-pill.side').click();
    assert.equal(await page.locator('.side-item[aria-current="page"]').textContent(), 'Settings');
    assert.equal(await page.locator('.update-pill.narrow').isVisible(), false);
  });
});

describe('filter bar and stored filters', () => {
  test("lists detected tools in the tools' order and keeps the choice across reloads", async () => {
    const page = await visit(session, server.url);
    await toolButtons(page).nth(5).waitFor();
    assert.deepEqual(await toolButtons(page).evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), [
      'All tools',
      'Claude Code',
      'Codex',
      'Cursor',
      'GitHub Copilot',
      'Gemini CLI',
    ]);
    await toolButtons(page).nth(2).click();
    await page.locator('.filterbar select').last().selectOption('7d');
    assert.deepEqual(await storedFilters(page), { tool: 'codex', range: '7d', project: null });

    await page.reload();
    await checkedTool(page).waitFor();
    assert.equal(await checkedTool(page).getAttribute('aria-label'), 'Codex');
    assert.equal(await page.locator('.filterbar select').last().inputValue(), '7d');
    await page.keyboard.press('Tab');
    await checkedTool(page).focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal(await checkedTool(page).getAttribute('aria-label'), 'Claude Code');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Claude Code');
  });

  test('an unknown stored range falls back to the defaults, which are written back', async () => {
    const page = await visit(session, server.url, {
      storage: { filters: JSON.stringify({ tool: 'codex', range: '14d', project: 'infra' }) },
    });
    await checkedTool(page).waitFor();
    assert.equal(await checkedTool(page).getAttribute('aria-label'), 'All tools');
    assert.deepEqual(await storedFilters(page), { tool: null, range: 'today', project: null });
  });

  test('a stored tool and project that are not listed are kept', async () => {
    const page = await visit(session, server.url, {
      storage: { filters: JSON.stringify({ tool: 'amp', range: '7d', project: 'ghost-project' }) },
    });
    const project = page.locator('.filterbar select').first();
    await page.locator('.select.on').waitFor();
    assert.equal(await checkedTool(page).count(), 0);
    assert.equal(await project.inputValue(), 'ghost-project');
    assert.deepEqual((await project.locator('option').allTextContents()).slice(0, 2), ['All projects', 'ghost-project']);

    await toolButtons(page).first().focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await checkedTool(page).getAttribute('aria-label'), 'All tools');

    await page.getByRole('button', { name: 'Clear project filter' }).click();
    assert.deepEqual(await storedFilters(page), { tool: null, range: '7d', project: null });
    assert.equal(await page.locator('.select.on').count(), 0);
  });
});
