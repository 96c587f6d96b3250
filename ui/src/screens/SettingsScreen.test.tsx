import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { buttonByText, click, deferred, installFakeDesktop, mount, sampleState, settle } from '../testing/dom';
import type { ContentPolicy, StatusSnapshot } from '../types';

const desktop = installFakeDesktop();
const { SettingsScreen } = await import('./SettingsScreen');

interface Call {
  name: string;
  args: Record<string, unknown>;
}
let calls: Call[] = [];
const record = (name: string, answer: (args: Record<string, unknown>) => unknown = () => null) => {
  desktop.handlers[name] = (args) => {
    calls.push({ name, args });
    return answer(args);
  };
};
const argsOf = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);

const section = (root: HTMLElement, id: string) => root.querySelector<HTMLElement>(`section[aria-labelledby="${id}"]`)!;
const switchNamed = (root: HTMLElement, name: string) =>
  root.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${name}"]`)!;
const banner = (root: HTMLElement) => root.querySelector('.banner')?.textContent ?? null;

async function open(over: Partial<StatusSnapshot> = {}) {
  const view = await mount(<SettingsScreen state={sampleState(over)} />);
  await settle();
  return view;
}

function typeInto(el: HTMLTextAreaElement, value: string) {
  return act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  desktop.reset();
  calls = [];
  record('tool_accounts', () => []);
  record('claude_hook', () => ({ detected: true, on: true }));
});
afterEach(() => {
  document.body.innerHTML = '';
});

it('lays out the seven sections under their fixed ids', async () => {
  const view = await open();
  expect([...view.container.querySelectorAll('section.section > h2, section.section > .stack > h2')].map((h) => `${h.id} ${h.textContent}`)).toEqual([
    'cc-h Content capture',
    'acc-h Accounts on this computer',
    'sync-h Syncing',
    'lim-h Plan limits',
    'theme-h Appearance',
    'account-h Account',
    'about-h About',
  ]);
  await view.unmount();
});

describe('content capture', () => {
  const cc = (over: Partial<ContentPolicy>): ContentPolicy => ({ enabled: false, ...over });
  it.each([
    ['not known yet', null, " Checking your workspace's setting", []],
    ['optional', cc({ policy: 'optional', enabled: true }), 'Capture contentOn, your choice', []],
    ['no policy but changeable', cc({ can_change: true, reason: 'workspace_default' }), "Capture contentOff, your workspace's default", []],
    // Without a policy the member decides, as the one-line label elsewhere reads it: never the
    // admin's required view over capture that is off.
    ['no policy at all', cc({}), 'Capture contentOff, your choice', []],
    ['no policy, not changeable', cc({ can_change: false, exemption: { status: 'pending' } }), 'Capture contentOff, your choice', []],
    ['disabled', cc({ policy: 'disabled' }), 'Turned off by your workspace admin', []],
    [
      'approved',
      cc({ policy: 'required', exemption: { status: 'approved' } }),
      'Off, exemption approvedWithdrawing turns capture back on.',
      ['Withdraw exemption'],
    ],
    [
      'declined with a note',
      cc({ policy: 'required', exemption: { status: 'denied', note: 'Needed for the audit.' } }),
      'Required by your workspace adminYour last exemption request was declined.Ask againNeeded for the audit.',
      ['Ask again'],
    ],
    [
      'declined without a note',
      cc({ policy: 'required', exemption: { status: 'denied' } }),
      'Required by your workspace adminYour last exemption request was declined.',
      ['Ask again'],
    ],
    ['an unknown status', cc({ policy: 'required', exemption: { status: 'odd' } }), 'Required by your workspace admin', ['Request exemption']],
  ] as const)('%s', async (_name, policy, text, buttons) => {
    const view = await open({ content_capture: policy as ContentPolicy | null });
    const body = section(view.container, 'cc-h');
    const shown = body.textContent!;
    expect(shown.startsWith(`Content capture${text}`)).toBe(true);
    expect(shown.endsWith('Turning it off stops new capture. What was already uploaded stays until an admin deletes it.')).toBe(true);
    expect([...body.querySelectorAll('button:not([role="switch"])')].map((b) => b.textContent)).toEqual(buttons);
    await view.unmount();
  });

  it('turns capture on through the command and shows its message, or the failure with the switch unmoved', async () => {
    record('set_content_preference');
    const view = await open({ content_capture: cc({ policy: 'optional' }) });
    const body = section(view.container, 'cc-h');
    await click(switchNamed(body, 'Capture content'));
    await settle();
    expect(argsOf('set_content_preference')).toEqual([{ enabled: true }]);
    expect(banner(body)).toBe('Content capture is on. New prompts and replies will be uploaded.');

    record('set_content_preference', () => Promise.reject("Your workspace admin changed the policy, so this setting can't be changed here. It's been refreshed."));
    await click(switchNamed(body, 'Capture content'));
    await settle();
    expect(body.querySelector('[role="alert"]')!.textContent).toBe(
      "Your workspace admin changed the policy, so this setting can't be changed here. It's been refreshed.",
    );
    expect(switchNamed(body, 'Capture content').getAttribute('aria-checked')).toBe('false');
    await view.unmount();
  });

  it('asks for an exemption with the reason as typed; Cancel keeps the text', async () => {
    const answer = deferred<null>();
    record('request_exemption', () => answer.promise);
    const view = await open({ content_capture: cc({ policy: 'required', enabled: true }) });
    const body = section(view.container, 'cc-h');
    await click(buttonByText(body, 'Request exemption'));
    const reason = body.querySelector<HTMLTextAreaElement>('textarea#reason')!;
    expect(document.activeElement).toBe(reason);
    expect(reason.maxLength).toBe(500);
    const send = () => buttonByText(body, 'Send request');
    expect(send().disabled).toBe(true);
    await typeInto(reason, '   ');
    expect(send().disabled).toBe(true);
    await typeInto(reason, '  I handle patient data.');
    expect(send().disabled).toBe(false);
    expect(body.textContent).toContain('24/500');

    await click(buttonByText(body, 'Cancel'));
    expect(body.querySelector('textarea')).toBeNull();
    await click(buttonByText(body, 'Request exemption'));
    expect(body.querySelector<HTMLTextAreaElement>('textarea')!.value).toBe('  I handle patient data.');

    await click(send());
    expect(send().disabled).toBe(true);
    expect(send().querySelector('.spinner')).not.toBeNull();
    // While it runs, the button that opened the form is not there to press.
    answer.resolve(null);
    await settle();
    expect(argsOf('request_exemption')).toEqual([{ reason: '  I handle patient data.' }]);
    expect(body.querySelector('textarea')).toBeNull();
    expect(banner(body)).toBe('Request sent to your admins.');
    await click(buttonByText(body, 'Request exemption'));
    expect(body.querySelector<HTMLTextAreaElement>('textarea')!.value).toBe('');
    await view.unmount();
  });

  it('withdraws a pending request', async () => {
    record('withdraw_exemption');
    const view = await open({ content_capture: cc({ policy: 'required', exemption: { status: 'pending' } }) });
    const body = section(view.container, 'cc-h');
    await click(buttonByText(body, 'Withdraw request'));
    await settle();
    expect(argsOf('withdraw_exemption')).toEqual([{}]);
    expect(banner(body)).toBe('Request withdrawn.');
    await view.unmount();
  });
});

describe('accounts on this computer', () => {
  const accounts = [
    { account_ref: 'a1', tool: 'claude_code', email: 'me@work.example', class: 'work', locked_by_admin: false },
    { account_ref: 'a2', tool: 'git', email: '', class: 'personal', locked_by_admin: false },
    { account_ref: 'a3', tool: 'codex', email: 'boss@work.example', class: 'personal', locked_by_admin: true },
    { account_ref: 'a4', tool: 'new_tool', class: 'work' },
  ];

  it('names each account and its source, and locks what the admin set', async () => {
    record('tool_accounts', () => accounts);
    const view = await open();
    const body = section(view.container, 'acc-h');
    expect([...body.querySelectorAll('.switch-row')].map((r) => r.textContent)).toEqual([
      'me@work.exampleClaude. Work account.Personal',
      'Unknown accountGit. Labelled personal, left out of company totals, never content-captured.Personal',
      'boss@work.exampleCodex. Set to work by your admin.Personal',
      'Unknown accountnew_tool. Work account.Personal',
    ]);
    expect([...body.querySelectorAll('[role="switch"]')].map((s) => [s.getAttribute('aria-label'), s.getAttribute('aria-checked'), (s as HTMLButtonElement).disabled])).toEqual([
      ['Personal account: me@work.example', 'false', false],
      ['Personal account: git', 'true', false],
      ['Personal account: boss@work.example', 'true', true],
      ['Personal account: new_tool', 'false', false],
    ]);
    await view.unmount();
  });

  it('changes a class, holds every switch meanwhile and reloads the list even after a failure', async () => {
    record('tool_accounts', () => accounts);
    const change = deferred<null>();
    record('set_account_class', () => change.promise);
    const view = await open();
    const body = section(view.container, 'acc-h');
    await click(switchNamed(body, 'Personal account: me@work.example'));
    expect(argsOf('set_account_class')).toEqual([{ accountRef: 'a1', class: 'personal' }]);
    expect([...body.querySelectorAll<HTMLButtonElement>('[role="switch"]')].every((s) => s.disabled)).toBe(true);

    change.reject("Your admin set this account to work, so it can't be changed here.");
    await settle();
    expect(argsOf('tool_accounts')).toEqual([{}, {}]);
    expect(body.querySelector('[role="alert"]')!.textContent).toBe(
      "Your admin set this account to work, so it can't be changed here.",
    );
    expect(switchNamed(body, 'Personal account: me@work.example').disabled).toBe(false);
    await view.unmount();
  });

  it('loads the list again once per finished sync, keeping the old one on screen meanwhile', async () => {
    const fresh = deferred<typeof accounts>();
    let n = 0;
    record('tool_accounts', () => (++n === 1 ? [] : fresh.promise));
    const view = await open({ phase: 'syncing', last_sync_at: null });
    const body = () => section(view.container, 'acc-h');
    const shown = () => body().querySelector('p.secondary')?.textContent ?? null;
    expect(shown()).toBe('No tool or git accounts seen yet. They appear after the first sync.');

    // States that leave the sync time alone, the pass still running among them, ask nothing.
    await view.rerender(<SettingsScreen state={sampleState({ phase: 'syncing', last_sync_at: null, status_line: 'Uploading' })} />);
    await view.rerender(<SettingsScreen state={sampleState({ phase: 'syncing', last_sync_at: null, theme: 'dark' })} />);
    expect(argsOf('tool_accounts')).toHaveLength(1);

    const first = Date.UTC(2025, 2, 10, 11, 57);
    await view.rerender(<SettingsScreen state={sampleState({ phase: 'idle', last_sync_at: first })} />);
    await view.rerender(<SettingsScreen state={sampleState({ phase: 'idle', last_sync_at: first, theme: 'light' })} />);
    expect(argsOf('tool_accounts')).toHaveLength(2);
    expect(shown()).toBe('No tool or git accounts seen yet. They appear after the first sync.');
    fresh.resolve(accounts);
    await settle();
    expect(body().querySelectorAll('.switch-row')).toHaveLength(4);

    await view.rerender(<SettingsScreen state={sampleState({ phase: 'idle', last_sync_at: first + 600_000 })} />);
    await settle();
    expect(argsOf('tool_accounts')).toHaveLength(3);
    await view.unmount();
  });

  it('shows the answer of the latest load when an older one comes back after it', async () => {
    const slow = deferred<typeof accounts>();
    let n = 0;
    record('tool_accounts', () => (++n === 2 ? slow.promise : n === 1 ? [] : accounts.slice(0, 1)));
    const view = await open({ last_sync_at: null });
    await view.rerender(<SettingsScreen state={sampleState({ last_sync_at: 1 })} />);
    await view.rerender(<SettingsScreen state={sampleState({ last_sync_at: 2 })} />);
    await settle();
    slow.resolve(accounts);
    await settle();
    expect(section(view.container, 'acc-h').querySelectorAll('.switch-row')).toHaveLength(1);
    await view.unmount();
  });

  it.each([
    [
      'an answer that is not a list before the first sync',
      () => ({ accounts: [] }),
      null,
      'No tool or git accounts seen yet. They appear after the first sync.',
    ],
    // A sync has happened: "after the first sync" would promise what has already passed.
    ['an empty list after a sync', () => [], Date.UTC(2025, 2, 10, 11, 57), 'No tool or git accounts found in what has synced so far.'],
    ['a failure', () => Promise.reject("You're signed out."), null, "Couldn't load accountsYou're signed out."],
  ])('shows %s', async (_name, answer, lastSync, text) => {
    record('tool_accounts', answer);
    const view = await open({ last_sync_at: lastSync });
    expect(section(view.container, 'acc-h').textContent).toBe(
      `Accounts on this computerEvery account counts as work unless you mark it personal.${text}`,
    );
    await view.unmount();
  });
});

describe('syncing, plan limits, appearance and account', () => {
  it('sends each switch its value; pausing stays possible while the login item changes', async () => {
    const login = deferred<null>();
    record('set_autostart', () => login.promise);
    record('set_paused');
    const view = await open({ paused: false, autostart: true });
    const body = section(view.container, 'sync-h');
    await click(switchNamed(body, 'Launch at login'));
    expect(switchNamed(body, 'Launch at login').disabled).toBe(true);
    expect(switchNamed(body, 'Pause syncing').disabled).toBe(false);
    await click(switchNamed(body, 'Pause syncing'));
    expect(argsOf('set_autostart')).toEqual([{ enabled: false }]);
    expect(argsOf('set_paused')).toEqual([{ paused: true }]);
    // The switches show the state, not the click.
    expect(switchNamed(body, 'Pause syncing').getAttribute('aria-checked')).toBe('false');
    login.reject("Couldn't change the login item.");
    await settle();
    await view.unmount();
  });

  it('shows the login item failure in its section', async () => {
    record('set_autostart', () => Promise.reject("Couldn't change the login item."));
    const view = await open({ autostart: false });
    const body = section(view.container, 'sync-h');
    await click(switchNamed(body, 'Launch at login'));
    await settle();
    expect(body.querySelector('[role="alert"]')!.textContent).toBe("Couldn't change the login item.");
    expect(section(view.container, 'account-h').querySelector('.banner')).toBeNull();
    await view.unmount();
  });

  it('follows the hook command\'s answer and hides the section without Claude Code', async () => {
    record('set_claude_hook', (a) => ({ detected: true, on: a.enabled }));
    const view = await open();
    const body = section(view.container, 'lim-h');
    await click(switchNamed(body, 'Show Claude Code limits'));
    await settle();
    expect(argsOf('set_claude_hook')).toEqual([{ enabled: false }]);
    expect(switchNamed(body, 'Show Claude Code limits').getAttribute('aria-checked')).toBe('false');
    expect(banner(body)).toBe("Off. Claude Code's previous status line is back.");
    await view.unmount();

    for (const answer of [() => ({ detected: false, on: false }), () => Promise.reject('Something went wrong reading local data.')]) {
      record('claude_hook', answer);
      const hidden = await open();
      expect(hidden.container.querySelector('#lim-h')).toBeNull();
      await hidden.unmount();
    }
  });

  const BLOCKED = "Vigil can't add its status-line hook to Claude Code: it would keep your status line in /mnt/disk/robin/x.json, which lies in /mnt/disk, a folder of sam's.";

  it.each([
    ['off, and it can\'t go in', false],
    ['on, and it can\'t be turned off', true],
  ])('disables the hook switch and says why when it is %s', async (_, on) => {
    record('claude_hook', () => ({ detected: true, on, blocked: BLOCKED }));
    record('set_claude_hook');
    const view = await open();
    const body = section(view.container, 'lim-h');
    const hookSwitch = switchNamed(body, 'Show Claude Code limits');
    expect(hookSwitch.disabled).toBe(true);
    expect(hookSwitch.getAttribute('aria-checked')).toBe(String(on));
    expect([...body.querySelectorAll('.banner')].map((b) => `${b.className} ${b.textContent}`)).toEqual([`banner warn feedback ${BLOCKED}`]);
    await click(hookSwitch);
    expect(argsOf('set_claude_hook')).toEqual([]);
    await view.unmount();
  });

  it.each([
    ['the hook became blocked since the section loaded', BLOCKED, { detected: true, on: false, blocked: BLOCKED }, 'warn', true],
    ['another failure', "Claude Code's settings file isn't valid JSON, so Vigil left it alone.", { detected: true, on: false }, 'bad', false],
  ])('a refused turn-on asks for the status again: %s', async (_, refusal, after, tone, disabled) => {
    record('claude_hook', () => ({ detected: true, on: false }));
    record('set_claude_hook', () => {
      record('claude_hook', () => after);
      return Promise.reject(refusal);
    });
    const view = await open();
    const body = section(view.container, 'lim-h');
    await click(switchNamed(body, 'Show Claude Code limits'));
    await settle();
    expect(argsOf('set_claude_hook')).toEqual([{ enabled: true }]);
    expect(argsOf('claude_hook')).toHaveLength(2);
    // The sentence shows once, as what it is.
    expect([...body.querySelectorAll('.banner')].map((b) => `${b.className} ${b.textContent}`)).toEqual([`banner ${tone} feedback ${refusal}`]);
    expect(switchNamed(body, 'Show Claude Code limits').disabled).toBe(disabled);
    await view.unmount();
  });

  it('asks for a theme and moves the segment only with the state', async () => {
    record('set_theme');
    const view = await open({ theme: 'system' });
    const body = section(view.container, 'theme-h');
    const checked = () => body.querySelector('[aria-checked="true"]')!.textContent;
    await click(buttonByText(body, 'Dark'));
    expect(argsOf('set_theme')).toEqual([{ theme: 'dark' }]);
    expect(checked()).toBe('System');
    await view.rerender(<SettingsScreen state={sampleState({ theme: 'dark' })} />);
    expect(checked()).toBe('Dark');
    await view.unmount();
  });

  it('opens the dashboard and logs out', async () => {
    const out = deferred<string | null>();
    record('open_dashboard');
    record('logout', () => out.promise);
    const view = await open();
    const body = section(view.container, 'account-h');
    expect(body.querySelector('.kv')!.textContent).toBe('WorkspaceLanternfish LabsSigned in asrobin.hale@example.com');
    await click(buttonByText(body, 'Open dashboard'));
    await click(buttonByText(body, 'Log out'));
    const logout = buttonByText(body, 'Log out');
    expect(logout.disabled).toBe(true);
    expect(logout.querySelector('.spinner')).not.toBeNull();
    out.resolve("Signed out here. Harborlume couldn't be reached, so remove this device from the dashboard too.");
    await settle();
    expect(argsOf('open_dashboard')).toEqual([{}]);
    expect(argsOf('logout')).toEqual([{}]);
    expect(body.querySelector('.banner')).toBeNull();
    await view.unmount();
  });
});

describe('about and updates', () => {
  it('checks, says "up to date", and clears the mark at the next check', async () => {
    const second = deferred<null>();
    let n = 0;
    record('check_update', () => (++n === 1 ? null : second.promise));
    const view = await open({ update: null, version: '0.4.3' });
    const body = section(view.container, 'about-h');
    await click(buttonByText(body, 'Check for updates'));
    await settle();
    expect(body.textContent).toContain("You're up to date (0.4.3)");
    await click(buttonByText(body, 'Check for updates'));
    expect(body.textContent).not.toContain("You're up to date");
    expect(buttonByText(body, 'Checking…').disabled).toBe(true);
    second.reject("Couldn't check for updates. Check your connection and try again.");
    await settle();
    expect(body.querySelector('[role="alert"]')!.textContent).toBe(
      "Couldn't check for updates. Check your connection and try again.",
    );
    await view.unmount();
  });

  it.each([
    [0, 'Downloading 0%', true],
    [null, 'Install and restart', false],
  ] as const)('with progress %s the install button reads "%s"', async (progress, label, disabled) => {
    const view = await open({ update: { version: '0.5.0', notes: 'One.\nTwo.' }, update_progress: progress, os: 'macos' });
    const body = section(view.container, 'about-h');
    expect(body.textContent).toContain('Version 0.5.0 is available');
    expect(body.querySelector('p.small.secondary')!.textContent).toBe('One.\nTwo.');
    const button = buttonByText(body, label);
    expect(button.disabled).toBe(disabled);
    const bar = body.querySelector('[role="progressbar"]');
    expect(bar?.getAttribute('aria-valuenow') ?? null).toBe(progress === null ? null : '0');
    expect(body.textContent).toContain('macOS may ask for Keychain access after the update; choose Always Allow.');
    await view.unmount();
  });

  it('installs, shows an install failure, and switches automatic checks', async () => {
    record('install_update', () => Promise.reject('The update could not be verified.'));
    record('set_auto_update');
    const view = await open({ update: { version: '0.5.0', notes: null }, update_progress: null, os: 'windows', auto_update: true });
    const body = section(view.container, 'about-h');
    expect(body.textContent).not.toContain('Keychain');
    await click(buttonByText(body, 'Install and restart'));
    await settle();
    expect(body.querySelector('[role="alert"]')!.textContent).toBe('The update could not be verified.');
    await click(switchNamed(body, 'Check for updates automatically'));
    expect(argsOf('install_update')).toEqual([{}]);
    expect(argsOf('set_auto_update')).toEqual([{ enabled: false }]);
    await view.unmount();
  });
});
