import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, deferred, installFakeDesktop, mount, sampleState, settle } from '../testing/dom';
import type { ContentPolicy } from '../types';

const desktop = installFakeDesktop();
const { SignInScreen } = await import('./SignInScreen');
const { ConsentScreen } = await import('./ConsentScreen');

const texts = (root: HTMLElement, selector: string) =>
  [...root.querySelectorAll(selector)].map((el) => el.textContent?.trim());

beforeEach(() => {
  desktop.reset();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('sign-in screen', () => {
  it('names the host without its scheme and the tray by platform', async () => {
    const view = await mount(<SignInScreen state={sampleState({ dashboard_url: 'https://harbor.example/', os: 'windows' })} />);
    expect(view.container.textContent).toContain('sits in your system tray');
    expect(view.container.textContent).toContain('Opens harbor.example/ in your default browser.');
    await view.rerender(<SignInScreen state={sampleState({ os: 'macos' })} />);
    expect(view.container.textContent).toContain('sits in your menu bar');
    await view.unmount();
  });

  it('waits for the browser, and a cancelled sign-in leaves no banner', async () => {
    const login = deferred<null>();
    desktop.handlers.login = () => login.promise;
    desktop.handlers.cancel_login = () => login.reject('cancelled');
    const view = await mount(<SignInScreen state={sampleState({ dashboard_url: 'https://harbor.example' })} />);

    await click(buttonByText(view.container, 'Log in with your browser'));
    const main = view.container.querySelector<HTMLButtonElement>('.btn.primary')!;
    expect(main.disabled).toBe(true);
    expect(main.textContent).toBe(' Waiting for your browser');
    expect(view.container.textContent).toContain('Finish signing in on harbor.example, then come back here.');

    await click(buttonByText(view.container, 'Cancel'));
    await settle();
    expect(desktop.calls).toEqual(['login', 'cancel_login']);
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(buttonByText(view.container, 'Log in with your browser').disabled).toBe(false);
    await view.unmount();
  });

  it("shows the back end's sentence until the next press", async () => {
    desktop.handlers.login = () => Promise.reject('Sign-in timed out after 5 minutes. Try again.');
    const view = await mount(<SignInScreen state={sampleState()} />);
    await click(buttonByText(view.container, 'Log in with your browser'));
    await settle();
    const banner = view.container.querySelector('[role="alert"]')!;
    expect(banner.textContent).toBe("Sign-in didn't finishSign-in timed out after 5 minutes. Try again.");

    desktop.handlers.login = () => new Promise(() => {});
    await click(buttonByText(view.container, 'Log in with your browser'));
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    await view.unmount();
  });

  it("shows the back end's error while signed out, and nothing once it has gone", async () => {
    const notice = "You're signed out, but Vigil couldn't save that, so it would sign you back in the next time it starts.";
    const view = await mount(<SignInScreen state={sampleState({ phase: 'logged_out', error: notice })} />);
    const banner = view.container.querySelector('[role="status"]')!;
    expect(banner.querySelector('.title')!.textContent).toBe('Needs your attention');
    expect(banner.querySelector('.small.secondary')!.textContent).toBe(notice);
    await view.rerender(<SignInScreen state={sampleState({ phase: 'logged_out', error: null })} />);
    expect(view.container.querySelector('.banner')).toBeNull();
    await view.unmount();
  });
});

describe('consent screen', () => {
  const preview = { json: '{\n  "events": []\n}', tool: 'codex', sessions: 1, rows: 2 };

  it('asks for the preview once and shows it with the tool it is for', async () => {
    const answer = deferred<typeof preview>();
    desktop.handlers.preview_payload = () => answer.promise;
    const view = await mount(<ConsentScreen state={sampleState({ phase: 'needs_consent' })} />);
    expect(view.container.querySelector('[aria-label="Loading preview"]')).not.toBeNull();
    answer.resolve(preview);
    await settle();
    expect(view.container.textContent).toContain('Codex, first 2 rows of each list');
    expect(view.container.querySelector('pre[aria-label="Exact upload preview"]')!.textContent).toBe(preview.json);
    expect(texts(view.container, '.check-list.no li')).toEqual([
      'Prompts, replies and code',
      'File contents',
      'Your folder paths',
      'Passwords, keys and tokens',
    ]);

    await view.rerender(<ConsentScreen state={sampleState({ phase: 'needs_consent', status_line: 'Other' })} />);
    await settle();
    expect(desktop.calls.filter((c) => c === 'preview_payload')).toHaveLength(1);
    await view.unmount();
  });

  it('says so when nothing waits for upload, and shows a failed preview as an error', async () => {
    desktop.handlers.preview_payload = () => ({ json: '', tool: null });
    const view = await mount(<ConsentScreen state={sampleState({ phase: 'needs_consent' })} />);
    await settle();
    expect(view.container.textContent).toContain(
      'No AI coding tool sessions found on this computer yet. Uploads start after your first session.',
    );
    expect(view.container.textContent).not.toContain('first 2 rows');
    await view.unmount();

    desktop.handlers.preview_payload = () => Promise.reject('The store is locked.');
    const failed = await mount(<ConsentScreen state={sampleState({ phase: 'needs_consent' })} />);
    await settle();
    expect(failed.container.querySelector('[role="alert"]')!.textContent).toBe(
      "Couldn't build a previewThe store is locked.",
    );
    expect(buttonByText(failed.container, 'Start syncing').disabled).toBe(false);
    await failed.unmount();
  });

  it('explains required content capture and drops the content lines from "Never sent"', async () => {
    const cc: ContentPolicy = { enabled: true, policy: 'required', reason: 'policy', can_change: false };
    const view = await mount(<ConsentScreen state={sampleState({ phase: 'needs_consent', content_capture: cc })} />);
    expect(texts(view.container, '.check-list.no li')).toEqual(['Your folder paths', 'Passwords, keys and tokens']);
    const callout = view.container.querySelector('.callout')!.textContent!;
    expect(callout).toContain('Content capture is on for Lanternfish Labs');
    expect(callout.endsWith('Your admin requires it; you can ask for an exemption in Settings.')).toBe(true);
    await view.unmount();
  });

  it('waits for the content setting, offers Retry after 15 seconds and restarts the wait', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const state = sampleState({ phase: 'needs_consent', content_capture: null, account: null });
    const view = await mount(<ConsentScreen state={state} />);
    expect(view.container.textContent).toContain("Checking your workspace's content setting");
    expect(buttonByText(view.container, 'Start syncing').disabled).toBe(true);

    await act(async () => vi.advanceTimersByTime(14_999));
    expect(view.container.textContent).not.toContain('Taking longer than usual.');
    await act(async () => vi.advanceTimersByTime(1));
    expect(view.container.textContent).toContain('Taking longer than usual.');

    await click(buttonByText(view.container, 'Retry'));
    expect(desktop.calls).toContain('sync_now');
    expect(view.container.textContent).not.toContain('Taking longer than usual.');
    await act(async () => vi.advanceTimersByTime(15_000));
    expect(view.container.textContent).toContain('Taking longer than usual.');

    await view.rerender(<ConsentScreen state={{ ...state, content_capture: { enabled: false, policy: 'optional' } }} />);
    expect(view.container.textContent).not.toContain('Checking');
    expect(buttonByText(view.container, 'Start syncing').disabled).toBe(false);
    await view.unmount();
  });

  it('warns instead of waiting while the back end reports an error', async () => {
    const state = sampleState({ phase: 'needs_consent', content_capture: null, error: "Can't reach Harborlume." });
    const view = await mount(<ConsentScreen state={state} />);
    const banner = view.container.querySelector('.banner.warn')!;
    expect(banner.textContent).toContain("Can't reach Harborlume");
    expect(banner.textContent).toContain("The app needs to check Lanternfish Labs's content setting");
    expect(view.container.querySelector('.row .spinner')).toBeNull();
    expect(view.container.textContent).not.toContain('Retry');
    expect(buttonByText(view.container, 'Start syncing').disabled).toBe(true);
    await view.unmount();
  });

  it('sends consent once per press and re-enables the button when it fails', async () => {
    const consent = deferred<null>();
    desktop.handlers.give_consent = () => consent.promise;
    const view = await mount(<ConsentScreen state={sampleState({ phase: 'needs_consent' })} />);
    const start = buttonByText(view.container, 'Start syncing');
    await click(start);
    expect(start.disabled).toBe(true);
    expect(start.querySelector('.spinner')).not.toBeNull();
    consent.reject('No.');
    await settle();
    expect(start.disabled).toBe(false);
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(desktop.calls.filter((c) => c === 'give_consent')).toHaveLength(1);
    await view.unmount();
  });
});
