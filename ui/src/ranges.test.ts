import { describe, expect, it } from 'vitest';
import { DAY_MS, localMidnight, rangeBounds, toFilter } from './ranges';
import { inTimeZone } from './testing/zone';

// Europe/Berlin moves to summer time on 30 March 2025: the tests of that change run in its zone.
const BERLIN = 'Europe/Berlin';
const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();

describe('range bounds', () => {
  it('steps back by calendar days, whatever their length', () =>
    inTimeZone(BERLIN, () => {
      expect(localMidnight(local(2025, 3, 31, 12), 1)).toBe(local(2025, 3, 30));
      expect(localMidnight(local(2025, 3, 31, 12), 2)).toBe(local(2025, 3, 29));
      // The day of the change is 23 hours long.
      expect(local(2025, 3, 31) - local(2025, 3, 30)).toBe(23 * 3_600_000);
      expect(localMidnight(local(2025, 3, 1, 9), 1)).toBe(local(2025, 2, 28));
    }));

  it('compares today just after midnight with the same stretch of yesterday', () => {
    const now = local(2025, 3, 10, 0, 0, 30);
    expect(rangeBounds('today', now)).toEqual({
      from: local(2025, 3, 10),
      to: now,
      prevFrom: local(2025, 3, 9),
      prevTo: local(2025, 3, 9, 0, 0, 30),
      prevLabel: 'same time yesterday',
      prevWhen: 'at the same time yesterday',
    });
  });

  it('ends yesterday at midnight rather than now', () => {
    expect(rangeBounds('yesterday', local(2025, 3, 10, 15))).toEqual({
      from: local(2025, 3, 9),
      to: local(2025, 3, 10),
      prevFrom: local(2025, 3, 8),
      prevTo: local(2025, 3, 9),
      prevLabel: 'the day before',
      prevWhen: 'the day before',
    });
  });

  it.each([
    ['7d', 7],
    ['30d', 30],
    ['90d', 90],
    ['14d', 90],
  ])('%s covers today and the days before, compared with as many 24-hour days', (id, days) => {
    const now = local(2025, 6, 15, 18);
    const b = rangeBounds(id, now);
    expect(b.from).toBe(localMidnight(now, days - 1));
    expect(b.to).toBe(now);
    expect(b.prevFrom).toBe(b.from - days * DAY_MS);
    expect(b.prevTo).toBe(b.from);
    expect(b.prevLabel).toBe(`previous ${days} days`);
    expect(b.prevWhen).toBe(`in the previous ${days} days`);
  });

  it('lets the comparison start drift by the daylight-saving hour', () =>
    inTimeZone(BERLIN, () => {
      const b = rangeBounds('7d', local(2025, 4, 8, 12));
      expect(b.from).toBe(local(2025, 4, 2));
      expect(b.prevFrom).toBe(local(2025, 3, 25, 23));
    }));

  it('builds the command filter from the UI filters', () => {
    const now = local(2025, 3, 10, 12);
    expect(toFilter({ tool: 'codex', range: 'yesterday', project: 'infra' }, now)).toEqual({
      tool: 'codex',
      project: 'infra',
      from: local(2025, 3, 9),
      to: local(2025, 3, 10),
    });
  });
});
