import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatLocalDateTime, formatResetsIn } from './limits/texts';
import {
  contentCaptureLabel,
  formatAgo,
  formatClock,
  formatCount,
  formatCountFull,
  formatDayLabel,
  formatDuration,
  formatShare,
  formatUsd,
  modelLabel,
  planLabel,
  sortRows,
} from './format';
import type { ContentPolicy } from './types';
import { useSystemLocale } from './testing/locale';
import { inTimeZone } from './testing/zone';

// Times in the zone the tests run in; a test of a change of the clocks runs in a zone that has one.
const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();

describe('number and money formatters', () => {
  it.each([
    [0, '0'],
    [2.5, '2.5'],
    [1.23456, '1.235'],
    [9999, '9,999'],
    [10000, '10K'],
    [12345, '12.3K'],
    [1_234_567, '1.2M'],
  ])('formatCount(%s) is %s', (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    [12345, '12,345'],
    [1_234_567.5, '1,234,567.5'],
  ])('formatCountFull(%s) is %s', (n, text) => expect(formatCountFull(n)).toBe(text));

  it.each<[number | null | undefined, string]>([
    [null, 'No price'],
    [undefined, 'No price'],
    [0, '$0.00'],
    [0.004, '<$0.01'],
    [0.01, '$0.01'],
    [1234.5, '$1,234.50'],
    [9999.994, '$9,999.99'],
    [12345, '$12.3K'],
    [2_500_000, '$2.5M'],
  ])('formatUsd(%s) is %s', (value, text) => expect(formatUsd(value)).toBe(text));

  it('formatUsd takes another fallback for a missing price', () => {
    expect(formatUsd(null, '—')).toBe('—');
  });

  it.each([
    [0, '0%'],
    [0.004, '<1%'],
    [0.256, '26%'],
    [1, '100%'],
  ])('formatShare(%s) is %s', (f, text) => expect(formatShare(f)).toBe(text));
});

describe('time formatters', () => {
  it.each([
    [29_999, 'under a minute'],
    [59_000, '1 min'],
    [59 * 60_000, '59 min'],
    [3_600_000, '1 h'],
    [5_400_000, '1 h 30 min'],
    [26 * 3_600_000 + 5 * 60_000, '26 h 5 min'],
  ])('formatDuration(%s) is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  const now = local(2025, 3, 10, 12);
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [59 * 60_000, '59 min ago'],
    [60 * 60_000, '1 h ago'],
    [1439 * 60_000, '23 h ago'],
    [1440 * 60_000, '1 day ago'],
    [2880 * 60_000, '2 days ago'],
  ])('formatAgo at %s ms back is %s', (back, text) => expect(formatAgo(now - back, now)).toBe(text));

  it.each([
    [local(2025, 3, 10, 0, 0, 1), 'Today'],
    [local(2025, 3, 9, 23, 59), 'Yesterday'],
    [local(2025, 3, 3, 8), '3 Mar'],
    [local(2024, 3, 3, 8), '3 Mar 2024'],
    [new Date(local(2025, 3, 9, 10)).toISOString(), 'Yesterday'],
  ])('formatDayLabel(%s) is %s', (time, text) => expect(formatDayLabel(time, now)).toBe(text));

  it('counts calendar days across the change to summer time', () =>
    inTimeZone('Europe/Berlin', () => {
      // 30 March 2025 is 23 hours long in Berlin.
      expect(local(2025, 3, 31) - local(2025, 3, 30)).toBe(23 * 3_600_000);
      expect(formatDayLabel(local(2025, 3, 30, 1), local(2025, 3, 31, 0, 30))).toBe('Yesterday');
    }));

  it('formatClock shows hour and minute of a time given in ms or as text', () => {
    const t = local(2025, 3, 10, 7, 5);
    expect(formatClock(t)).toMatch(/0?7.05/);
    expect(formatClock(new Date(t).toISOString())).toBe(formatClock(t));
  });

  it("writes a time of day one way on every screen: the locale's own short time", () => {
    // "1:51 AM" in the United States, "01:51" in Germany; never "01:51 AM" here and "1:51 AM" there.
    const t = local(2025, 3, 10, 1, 51);
    const short = new Intl.DateTimeFormat([], { timeStyle: 'short' }).format(t);
    expect(formatClock(t)).toBe(short);
    expect(formatResetsIn(t, t - 30 * 60_000)).toBe(`Resets in 30 min (${short})`);
    expect(formatLocalDateTime(t).endsWith(short)).toBe(true);
  });
});

describe('times of day on a system in another language', () => {
  let locale: { restore: () => void } | null = null;
  afterEach(() => {
    locale?.restore();
    locale = null;
    vi.resetModules();
  });

  // The window's words stay English; only the clock (12 or 24 hours) follows the system.
  it.each([
    ['de-DE', '02', 'Resets Fri 17:44', '18 Dec 2026, 17:44', 'Fri 18 Dec, 17:00 to 18:00'],
    ['fr-FR', '02', 'Resets Fri 17:44', '18 Dec 2026, 17:44', 'Fri 18 Dec, 17:00 to 18:00'],
    ['en-US', '2 AM', 'Resets Fri 5:44 PM', '18 Dec 2026, 5:44 PM', 'Fri 18 Dec, 5:00 PM to 6:00 PM'],
    ['ko-KR', '2 AM', 'Resets Fri 5:44 PM', '18 Dec 2026, 5:44 PM', 'Fri 18 Dec, 5:00 PM to 6:00 PM'],
  ])('%s: tick %s, "%s", "%s", "%s"', async (tag, tick, reset, dateTime, title) => {
    locale = useSystemLocale(tag);
    vi.resetModules();
    const texts = await import('./limits/texts');
    const scale = await import('./chart/scale');
    const at = local(2026, 12, 18, 17, 44);
    expect(scale.timeLabel(local(2026, 12, 18, 2), 'hour')).toBe(tick);
    expect(texts.formatResetsIn(at, at - 2 * 86_400_000)).toBe(reset);
    expect(texts.formatLocalDateTime(at)).toBe(dateTime);
    const bucket = { start: local(2026, 12, 18, 17), cost_usd: null, tokens: 0, requests: 0, by_tool: {} };
    expect(scale.bucketTitle(bucket, 'hour')).toBe(title);
  });
});

describe('names', () => {
  // Ids of every kind are in tests/fixtures/search/shown_names.json (shownNames.test.ts).
  it('names a session without a model', () => expect(modelLabel(null)).toBe('Unknown model'));

  it.each([
    ['stripe_subscription', 'Subscription'],
    ['API', 'API key'],
    ['console_credits', 'API key'],
    ['team__pro-plan', 'Team Pro Plan'],
    ['max', 'Max'],
  ])('planLabel(%s) is %s', (kind, text) => expect(planLabel(kind)).toBe(text));

  it.each<[ContentPolicy | null, boolean | null, string]>([
    [null, null, "Checking your workspace's setting"],
    [{ policy: 'disabled', enabled: false }, false, 'Off, turned off by your workspace admin'],
    [{ policy: 'required', enabled: false, exemption: { status: 'approved' } }, false, 'Off, exemption approved'],
    [{ policy: 'required', enabled: true, exemption: { status: 'pending' } }, true, 'On, exemption requested'],
    [{ policy: 'required', enabled: true, exemption: { status: 'denied' } }, true, 'On, required by your workspace admin'],
    [{ policy: 'optional', enabled: true, reason: 'workspace_default' }, true, "On, your workspace's default"],
    [{ policy: 'optional', enabled: false, reason: 'member_choice' }, false, 'Off, your choice'],
  ])('contentCaptureLabel(%j)', (cc, on, label) => expect(contentCaptureLabel(cc)).toEqual({ on, label }));
});

describe('sortRows', () => {
  const rows = [
    { name: 'beta', cost: 2 },
    { name: 'alpha', cost: null },
    { name: 'gamma', cost: 0 },
  ];
  it('orders strings by locale and numbers with a missing value as -1, without touching the input', () => {
    expect(sortRows(rows, 'name', 1).map((r) => r.name)).toEqual(['alpha', 'beta', 'gamma']);
    expect(sortRows(rows, 'cost', -1).map((r) => r.name)).toEqual(['beta', 'gamma', 'alpha']);
    expect(sortRows(rows, 'cost', 1).map((r) => r.name)).toEqual(['alpha', 'gamma', 'beta']);
    expect(rows[0].name).toBe('beta');
  });
});
