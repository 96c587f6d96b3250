import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { installRecorder, recordedCalls, recorderStorage } from './recorder.mjs';
import { saveShot } from './shots.mjs';

const { server, session } = sharedSession();

const ACCOUNTS = [
  { account_ref: 'acc_claude_1', tool: 'claude_code', email: 'robin.hale@example.com', class: 'work', locked_by_admin: false },
  { account_ref: 'acc_git_2', tool: 'git', email: 'robin@home.example', class: 'personal', locked_by_admin: false },
  { account_ref: 'acc_codex_3', tool: 'codex', email: '', class: 'work', locked_by_admin: true },
];

async function open(query = '', { width = 1000, height = 700, theme = 'light', recorder = {} } = {}) {
  await installRecorder(session);
  const page = await visit(session, server.url, {
    query: `?screen=settings&theme=${theme}${query}`,
    width,
    height,
    storage: recorderStorage({ answers: { tool_accounts: { value: ACCOUNTS } }, ...recorder }),
  });
  await page.locator('#cc-h').waitFor();
  await page.locator('#lim-h').waitFor();
  return page;
}

/** Each click of a control sends exactly one command with these arguments. */
async function sends(page, action, name, args) {
  const before = (await recordedCalls(page, name)).length;
  await action();
  await page.waitForFunction(
    ([n, count]) => window.__recorder.calls.filter((c) => c.name === n).length > count,
    [name, before],
  );
  const calls = await recordedCalls(page, name);
  assert.equal(calls.length, before + 1, name);
  assert.deepEqual(calls.at(-1).args, args, name);
}

const feedbackOf = (page, id) => page.locator(`section[aria-labelledby="${id}"] .banner`);

describe('settings controls reach their commands', () => {
  test('content capture, accounts, syncing, limits, theme and updates', async () => {
    const page = await open('&update=uptodate', { recorder: { answers: { tool_accounts: { value: ACCOUNTS }, install_update: { value: null } } } });
    const sw = (name) => page.getByRole('switch', { name, exact: true });

    await sends(page, () => sw('Capture content').click(), 'set_content_preference', { enabled: true });
    await feedbackOf(page, 'cc-h').filter({ hasText: 'Content capture is on.' }).waitFor();

    assert.equal(await sw('Personal account: acc_codex_3').count(), 0);
    assert.equal(await sw('Personal account: codex').isDisabled(), true);
    await sends(page, () => sw('Personal account: robin.hale@example.com').click(), 'set_account_class', {
      accountRef: 'acc_claude_1',
      class: 'personal',
    });
    await sends(page, () => sw('Personal account: robin@home.example').click(), 'set_account_class', {
      accountRef: 'acc_git_2',
      class: 'work',
    });

    await sends(page, () => sw('Pause syncing').click(), 'set_paused', { paused: true });
    await page.waitForFunction(() => document.querySelector('[aria-label="Pause syncing"]').ariaChecked === 'true');
    await sends(page, () => sw('Pause syncing').click(), 'set_paused', { paused: false });
    await sends(page, () => sw('Launch at login').click(), 'set_autostart', { enabled: false });
    await page.waitForFunction(() => document.querySelector('[aria-label="Launch at login"]').ariaChecked === 'false');

    await sends(page, () => sw('Show Claude Code limits').click(), 'set_claude_hook', { enabled: false });
    await feedbackOf(page, 'lim-h').filter({ hasText: "Off. Claude Code's previous status line is back." }).waitFor();
    assert.equal(await sw('Show Claude Code limits').getAttribute('aria-checked'), 'false');

    await sends(page, () => page.getByRole('radio', { name: 'Dark' }).click(), 'set_theme', { theme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await page.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked'), 'true');

    await sends(page, () => page.getByRole('button', { name: 'Open dashboard' }).click(), 'open_dashboard', {});
    await sends(page, () => page.getByRole('button', { name: 'Check for updates' }).click(), 'check_update', {});
    await page.getByText("You're up to date (0.3.1-dev)").waitFor();
    await sends(page, () => sw('Check for updates automatically').click(), 'set_auto_update', { enabled: false });
    assert.deepEqual(session.problems, []);
  });

  test("a hook whose files another user could change keeps its switch still and says why", async () => {
    for (const [scenario, on, says] of [
      ['blocked', 'false', "Vigil can't add its status-line hook to Claude Code: it would keep your status line in "],
      ['stuck', 'true', "Vigil can't turn off its status-line hook: it keeps the status line it replaced in "],
    ]) {
      const page = await open(`&hook=${scenario}`);
      const sw = page.getByRole('switch', { name: 'Show Claude Code limits', exact: true });
      const reason = feedbackOf(page, 'lim-h');
      await reason.filter({ hasText: says }).waitFor();
      assert.match(await reason.textContent(), /, which lies in \/mnt\/disk, a folder of sam's, .* Ask sam or your system administrator to give \/mnt\/disk to you or to root, then turn this (on|off)/);
      assert.equal(await sw.isDisabled(), true, scenario);
      assert.equal(await sw.getAttribute('aria-checked'), on, scenario);
      await sw.click({ force: true });
      await page.locator('#lim-h').scrollIntoViewIfNeeded();
      await saveShot(page, `settings-light-1000-hook-${scenario}`);
      assert.equal((await recordedCalls(page, 'set_claude_hook')).length, 0, scenario);
    }
    assert.deepEqual(session.problems, []);
  });

  test('an exemption request sends the reason as typed, and the withdrawal follows', async () => {
    const page = await open('', {
      recorder: {
        answers: { tool_accounts: { value: [] } },
        overlay: { content_capture: { enabled: true, policy: 'required', reason: 'policy', can_change: false } },
      },
    });
    await page.getByRole('button', { name: 'Request exemption' }).click();
    const reason = page.getByLabel('Why should content capture be off for you?');
    assert.equal(await reason.evaluate((el) => el === document.activeElement), true);
    await reason.fill('   ');
    assert.equal(await page.getByRole('button', { name: 'Send request' }).isDisabled(), true);
    await reason.fill('  I review medical records.');
    await page.getByText('27/500').waitFor();
    await sends(page, () => page.getByRole('button', { name: 'Send request' }).click(), 'request_exemption', {
      reason: '  I review medical records.',
    });
    await feedbackOf(page, 'cc-h').filter({ hasText: 'Request sent to your admins.' }).waitFor();
    await saveShot(page, 'settings-light-1000-request-sent');

    await page.evaluate(() =>
      window.__recorder.push({
        content_capture: { enabled: true, policy: 'required', can_change: false, exemption: { status: 'pending' } },
      }),
    );
    await sends(page, () => page.getByRole('button', { name: 'Withdraw request' }).click(), 'withdraw_exemption', {});
    await feedbackOf(page, 'cc-h').filter({ hasText: 'Request withdrawn.' }).waitFor();
  });

  test('an available update installs with its progress, and logging out leads to the sign-in screen', async () => {
    const page = await open('&update=downloading');
    const button = page.getByRole('button', { name: 'Downloading 42%' });
    await button.waitFor();
    assert.equal(await button.isDisabled(), true);
    assert.equal(await page.getByRole('progressbar', { name: 'Update download' }).getAttribute('aria-valuenow'), '42');
    await page.locator('#about-h').scrollIntoViewIfNeeded();
    await saveShot(page, 'settings-light-1000-downloading');

    const available = await open('&update=available', { recorder: { answers: { install_update: { value: null } } } });
    await sends(available, () => available.getByRole('button', { name: 'Install and restart' }).click(), 'install_update', {});
    await sends(available, () => available.getByRole('button', { name: 'Log out' }).click(), 'logout', {});
    await available.getByRole('button', { name: 'Log in with your browser' }).waitFor();
  });

  test('accounts that a sync brings show once it finishes, with the section left open', async () => {
    const page = await open('', { recorder: { answers: { tool_accounts: { value: [] } } } });
    const accounts = page.locator('section[aria-labelledby="acc-h"]');
    await accounts.getByText('No tool or git accounts found in what has synced so far.').waitFor();
    // The service lists them once the pass has uploaded them.
    await page.evaluate((list) => window.__recorder.answer('tool_accounts', { value: list }), ACCOUNTS);
    await page.locator('.side-sync').getByRole('button', { name: 'Sync now' }).click();
    await page.locator('.side-sync', { hasText: 'Uploading' }).waitFor();
    await accounts.locator('.switch-row').nth(2).waitFor();
    await page.waitForFunction(() => window.__recorder.idle());
    // One load on opening, one for the finished pass; none for the states pushed while it ran.
    assert.equal((await recordedCalls(page, 'tool_accounts')).length, 2);
    assert.deepEqual(session.problems, []);
  });

  test('a failed check shows its sentence in About, and a failed accounts load in its section', async () => {
    const page = await open('&update=error', { recorder: { answers: { tool_accounts: { error: "You're signed out." } } } });
    await page.locator('section[aria-labelledby="acc-h"] [role="alert"]', { hasText: "Couldn't load accountsYou're signed out." }).waitFor();
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page
      .locator('section[aria-labelledby="about-h"] [role="alert"]', {
        hasText: "Couldn't check for updates. Check your connection and try again.",
      })
      .waitFor();
  });
});

describe('settings screenshots', () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [600, 1000, 1400]) {
      test(`${theme} at ${width}px`, async () => {
        const page = await open('&update=available', { width, height: 1900, theme });
        await page.locator('.switch-row', { hasText: 'robin.hale@example.com' }).waitFor();
        await saveShot(page, `settings-${theme}-${width}`);
        const wide = await page.evaluate(() => document.querySelector('.container.settings').getBoundingClientRect().width);
        assert.ok(wide <= 600, `the settings column is ${wide}px wide`);
        assert.deepEqual(session.problems, []);
      });
    }
  }
});
