import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, deferred, installFakeDesktop, mount, settle } from '../testing/dom';
import type { ToolLimits } from '../types';
import { formatClock } from '../format';
import { clampPct, formatAsOf, formatResetsIn, limitTone, windowName } from './texts';

const desktop = installFakeDesktop();
const { PlanLimitsCard, LimitWindows } = await import('./PlanLimits');

const MIN = 60_000;
const NOW = new Date(2025, 2, 12, 15, 20).getTime(); // a Wednesday

beforeEach(() => desktop.reset());
afterEach(() => {
  document.body.innerHTML = '';
});

describe('limit texts', () => {
  it.each([
    [59.4 * MIN, 'Resets in 59 min'],
    [59.6 * MIN, 'Resets in 1 h 0 min'],
    [-5 * MIN, 'Resets in 0 min'],
    [(23 * 60 + 59) * MIN, 'Resets in 23 h 59 min'],
  ])('a reset %s ms away reads "%s (clock)"', (away, text) => {
    expect(formatResetsIn(NOW + away, NOW)).toBe(`${text} (${formatClock(NOW + away)})`);
  });

  it('names the weekday of a reset a day or more away', () => {
    const at = NOW + 1440 * MIN;
    expect(formatResetsIn(at, NOW)).toBe(`Resets ${new Date(at).toLocaleDateString([], { weekday: 'short' })} ${formatClock(at)}`);
    expect(formatClock(new Date(2025, 2, 12, 9, 5).getTime())).toMatch(/^0?9[:.]05/);
  });

  it.each([
    [20_000, 'as of just now'],
    [-3 * MIN, 'as of just now'],
    [59 * MIN, 'as of 59 min ago'],
    [(47 * 60 + 59) * MIN, 'as of 47 h ago'],
    [48 * 60 * MIN, 'as of 2 days ago'],
  ])('a reading %s ms old reads "%s"', (age, text) => {
    expect(formatAsOf(NOW - age, NOW)).toBe(text);
  });

  it.each([
    [120, 100, 'bad'],
    [90, 90, 'bad'],
    [89.9, 89.9, 'warn'],
    [75, 75, 'warn'],
    [74.6, 74.6, ''],
    [-5, 0, ''],
  ])('%s %% used is shown as %s with tone "%s"', (used, clamped, tone) => {
    expect(clampPct(used)).toBe(clamped);
    expect(limitTone(used)).toBe(tone);
  });

  it('names the two known windows and passes others through', () => {
    expect(['5h', 'Week', 'Month'].map(windowName)).toEqual(['5-hour', 'Weekly', 'Month']);
  });
});

const claude = (fields: Partial<ToolLimits> = {}): ToolLimits => ({
  tool: 'claude_code',
  plan: 'Max',
  status: 'unavailable',
  windows: [],
  note: 'Turn on Claude Code limits to see your 5-hour and weekly use here.',
  as_of: null,
  hook: false,
  ...fields,
});
const codex: ToolLimits = {
  tool: 'codex',
  plan: 'plus_subscription',
  status: 'ok',
  windows: [
    { label: '5h', used_pct: 74.6, resets_at: NOW + 42 * MIN },
    { label: 'Week', used_pct: 120, resets_at: null },
  ],
  note: null,
  as_of: NOW - 12 * MIN,
};
const cursor: ToolLimits = {
  tool: 'cursor',
  plan: null,
  status: 'unavailable',
  windows: [],
  note: 'Cursor keeps its limits on its servers.',
  as_of: null,
};

const blocks = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.limit')];

describe('window rows', () => {
  it('shows used and left, a meter toned by the unrounded value, and the reset line', async () => {
    const view = await mount(<LimitWindows limit={codex} now={NOW} />);
    const wins = [...view.container.querySelectorAll('.limit-win')];
    expect(wins.map((w) => w.querySelector('.limit-pct')!.textContent)).toEqual(['75% used · 25% left', '100% used · 0% left']);
    const meters = [...view.container.querySelectorAll('[role="meter"]')];
    expect(meters.map((m) => m.className)).toEqual(['meter', 'meter bad']);
    expect(meters[0].getAttribute('aria-label')).toBe('Codex 5-hour limit used');
    expect(meters[1].getAttribute('aria-valuenow')).toBe('100');
    expect((meters[1].firstElementChild as HTMLElement).style.width).toBe('100%');
    expect([...view.container.querySelectorAll('.limit-reset')].map((r) => r.textContent)).toEqual([
      formatResetsIn(NOW + 42 * MIN, NOW),
    ]);
    await view.rerender(<LimitWindows limit={{ ...codex, status: 'unavailable' }} now={NOW} />);
    expect(view.container.innerHTML).toBe('');
    await view.unmount();
  });
});

describe('plan limits card', () => {
  // The card keeps its own clock.
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const card = (data: ToolLimits[] | null, extra: { tool?: string | null; error?: string | null; refresh?: () => void } = {}) => (
    <PlanLimitsCard tool={extra.tool ?? null} limits={{ data, error: extra.error ?? null }} refresh={extra.refresh ?? (() => {})} />
  );

  it('shows each entry by its state: the hook offer, a reading, and a tool without limits', async () => {
    const view = await mount(card([claude(), codex, cursor]));
    const [c, x, cu] = blocks(view.container);
    expect(c.querySelector('.limit-head')!.textContent).toBe('Claude CodeMax');
    expect(c.querySelector('.limit-cta')!.textContent).toBe(
      'Turn onAdds a small status-line hook to Claude Code. Your current status line keeps working.',
    );
    expect(x.querySelector('.limit-head')!.textContent).toBe('CodexSubscriptionas of 12 min ago');
    expect(x.querySelectorAll('.limit-win')).toHaveLength(2);
    expect(cu.querySelector('.limit-head')!.textContent).toBe('CursorNot available');
    expect(cu.querySelector('.limit-note')!.textContent).toBe('Cursor keeps its limits on its servers.');
    await view.unmount();
  });

  it("names in one line the tools whose limits can't be read, and lists all in the tools' order", async () => {
    const unreadable = (tool: string): ToolLimits => ({ ...cursor, tool, note: "Vigil can't read this tool's limits yet." });
    // The back end's order: the store's tools by name, then Cursor.
    const view = await mount(card([unreadable('amp'), claude(), unreadable('copilot'), codex, unreadable('gemini_cli'), cursor]));
    const all = blocks(view.container);
    expect(all.map((b) => b.querySelector('.limit-name')?.textContent ?? b.textContent)).toEqual([
      'Claude Code',
      'Codex',
      'Cursor',
      "Vigil can't read the limits of GitHub Copilot, Gemini CLI and Amp yet.",
    ]);
    expect(view.container.textContent!.match(/Not available/g)).toHaveLength(1);
    expect(all[3].querySelectorAll('.tool-mark')).toHaveLength(3);
    await view.unmount();
  });

  it('with the hook on but no reading yet, shows only the head and the note', async () => {
    const note = 'Appears after your next Claude Code message.';
    const view = await mount(card([claude({ hook: true, note })]));
    const [c] = blocks(view.container);
    expect(c.querySelector('.limit-head')!.textContent).toBe('Claude CodeMax');
    expect(c.querySelector('.limit-cta')).toBeNull();
    expect(c.querySelector('.limit-note')!.textContent).toBe(note);
    await view.unmount();
  });

  it.each<[string, ToolLimits[] | null, { tool?: string | null; error?: string | null }, string]>([
    ['a tool without an entry', [claude(), codex, cursor], { tool: 'copilot' }, 'No plan limits for this tool.'],
    ['all tools, none with an entry', [], { tool: null }, 'No plan limits to show yet.'],
    ['a failed load, even with an older answer', [codex], { error: "Vigil's local data couldn't be read." }, "Couldn't read plan limits. Vigil's local data couldn't be read."],
  ])('%s', async (_, data, extra, text) => {
    const view = await mount(card(data, extra));
    expect(view.container.querySelector('p.muted')!.textContent).toBe(text);
    expect(blocks(view.container)).toHaveLength(0);
    await view.unmount();
  });

  it('shows only the filtered tool, and placeholders while loading', async () => {
    const view = await mount(card([claude(), codex, cursor], { tool: 'codex' }));
    expect(blocks(view.container).map((b) => b.querySelector('.limit-name')!.textContent)).toEqual(['Codex']);
    await view.rerender(card(null));
    expect(view.container.querySelectorAll('[aria-busy="true"] .skeleton')).toHaveLength(4);
    await view.unmount();
  });

  it('turns the hook on once at a time, then asks for the limits again', async () => {
    const answer = deferred<unknown>();
    const args: unknown[] = [];
    desktop.handlers.set_claude_hook = (a) => {
      args.push(a);
      return answer.promise;
    };
    const refresh = vi.fn();
    const view = await mount(card([claude()], { refresh }));
    await click(buttonByText(view.container, 'Turn on'));
    const button = view.container.querySelector<HTMLButtonElement>('.limit-cta button')!;
    expect(button.disabled).toBe(true);
    expect(button.querySelector('.spinner')).not.toBeNull();
    await click(button);
    answer.resolve({ detected: true, on: true });
    await settle();
    expect(args).toEqual([{ enabled: true }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(false);
    await view.unmount();
  });

  it.each([
    ["Claude Code's settings file isn't valid JSON, so Vigil left it alone.", "Claude Code's settings file isn't valid JSON, so Vigil left it alone."],
    ['', 'Something went wrong.'],
    [{ code: 5 }, 'Something went wrong.'],
  ])('a failed turn-on shows its sentence under the button (%j)', async (failure, text) => {
    desktop.handlers.set_claude_hook = () => Promise.reject(failure);
    const refresh = vi.fn();
    const view = await mount(card([claude()], { refresh }));
    await click(buttonByText(view.container, 'Turn on'));
    await settle();
    expect(view.container.querySelector('.limit-error')!.textContent).toBe(text);
    expect(refresh).not.toHaveBeenCalled();
    expect(buttonByText(view.container, 'Turn on').disabled).toBe(false);
    await view.unmount();
  });
});
