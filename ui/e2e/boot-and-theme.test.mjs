import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit, token } from './harness.mjs';

const { server, session } = sharedSession();

describe('boot and phase routing', () => {
  const cases = [
    ['logged_out', 'h1', 'See your AI coding tool usage in Harborlume'],
    ['needs_consent', 'h1', 'Before the first upload'],
    ['idle', '.sidebar [aria-current="page"]', 'Overview'],
    ['paused', '.sidebar [aria-current="page"]', 'Overview'],
    ['syncing', '.sidebar [aria-current="page"]', 'Overview'],
    ['offline', '.sidebar [aria-current="page"]', 'Overview'],
    ['attention', '.sidebar [aria-current="page"]', 'Overview'],
  ];
  for (const [phase, selector, text] of cases) {
    test(`phase ${phase} shows its screen under the strict policy`, async () => {
      const page = await visit(session, server.url, { query: `?phase=${phase}` });
      await page.locator(selector, { hasText: text }).waitFor();
      assert.equal(await page.locator('.titlebar .brand').textContent(), 'Harborlume Vigil');
      assert.equal(await page.locator('.titlebar .status').count(), phase === 'logged_out' ? 0 : 1);
      assert.deepEqual(await page.evaluate(() => document.querySelector('.app').className), 'app os-macos');
      assert.deepEqual(session.problems, []);
    });
  }

  test('shows the placeholder while the state is on its way, with the stored theme already applied', async () => {
    const page = await visit(session, server.url, {
      query: '?slow&theme=system',
      storage: { theme: 'dark' },
    });
    await page.locator('.content[aria-busy="true"] .skeleton').first().waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await token(page, '--page'), '#161616');
    // The state says "system": the attribute goes and the light system preference shows.
    await page.locator('.sidebar').waitFor({ timeout: 5000 });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false);
    assert.equal(await token(page, '--page'), '#f8fafb');
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'system');
  });
});

describe('themes', () => {
  const cases = [
    ['dark', 'light', '#161616', 'dark'],
    ['light', 'dark', '#f8fafb', 'light'],
    ['system', 'dark', '#161616', null],
    ['system', 'light', '#f8fafb', null],
  ];
  for (const [theme, system, page_, attribute] of cases) {
    test(`theme ${theme} on a ${system} system`, async () => {
      const page = await visit(session, server.url, {
        query: `?theme=${theme}`,
        colorScheme: system,
      });
      await page.locator('.sidebar').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), attribute);
      assert.equal(await token(page, '--page'), page_);
      assert.equal(await page.evaluate(() => localStorage.getItem('theme')), theme);
      const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
      assert.equal(scheme, page_ === '#161616' ? 'dark' : 'light');
    });
  }

  test('follows a system switch at once when the theme is "system"', async () => {
    const page = await visit(session, server.url, { query: '?theme=system' });
    await page.locator('.sidebar').waitFor();
    assert.equal(await token(page, '--ink-primary'), '#15191e');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await token(page, '--ink-primary'), '#ededed');
    // A tool the stylesheet has no colour for (one newer than this build) takes its fallback.
    const fallback = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--tool-new-tool, var(--tool-x1))';
      document.body.append(probe);
      return getComputedStyle(probe).color;
    });
    assert.equal(fallback, 'rgb(0, 140, 128)');
  });
});
