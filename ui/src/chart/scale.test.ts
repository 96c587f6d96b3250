import { describe, expect, it } from 'vitest';
import type { OverviewBucket } from '../types';
import {
  averageOfActive,
  BASELINE,
  bucketCostText,
  bucketTitle,
  chartColumns,
  chartScale,
  formatTick,
  formatUsdAxis,
  labelEvery,
  niceStep,
  plainBarHeight,
  roundedBarPath,
  stackSegments,
  tickUnit,
  timeLabel,
  tooltipPlacement,
} from './scale';

// Times in the zone the tests run in.
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

const bucket = (fields: Partial<OverviewBucket> = {}): OverviewBucket => ({
  start: local(2025, 3, 3),
  cost_usd: 0,
  tokens: 0,
  requests: 0,
  by_tool: {},
  ...fields,
});

describe('value scale', () => {
  it.each([
    [0, 1],
    [0.3, 0.1],
    [1, 0.5],
    [3, 1],
    [6, 2],
    [7, 2.5],
    [15, 5],
    [16, 10],
    [100, 50],
    [1234, 500],
    [0.06, 0.02],
    [0.6, 0.2],
    [60, 20],
  ])('niceStep(%s) is %s', (max, step) => expect(niceStep(max)).toBeCloseTo(step, 12));

  it.each([
    [7, 2.5, 7.5, [0, 2.5, 5, 7.5]],
    [100, 50, 100, [0, 50, 100]],
    [1234, 500, 1500, [0, 500, 1000, 1500]],
    [0, 0.5, 0.5, [0, 0.5]],
    // 0.3 / 0.1 is 2.9999999999999996 and 3 x 0.1 is 0.30000000000000004: neither adds a tick.
    [0.3, 0.1, 0.3, [0, 0.1, 0.2, 0.3]],
    [0.7, 0.25, 0.75, [0, 0.25, 0.5, 0.75]],
  ])('max %s gives step %s, top %s and ticks %j', (max, step, top, ticks) => {
    const scale = chartScale([max / 2, max]);
    expect(scale.step).toBeCloseTo(step, 12);
    expect(scale.top).toBeCloseTo(top, 12);
    expect(scale.ticks).toEqual(ticks);
  });

  // Below a cent the cost axis steps by at least a tenth of a cent and writes the digits a step
  // needs, so no two ticks read alike.
  it.each([
    [0.012, ['$0', '$0.005', '$0.01', '$0.015']],
    [0.007, ['$0', '$0.005', '$0.01']],
    [0.004, ['$0', '$0.002', '$0.004']],
    [0.0007, ['$0', '$0.001']],
    [0.07, ['$0', '$0.025', '$0.05', '$0.075']],
  ])('a cost maximum of %s gives ticks that read apart', (max, labels) => {
    const scale = chartScale([max], tickUnit('cost'));
    expect(scale.ticks.map((t) => formatTick(t, 'cost'))).toEqual(labels);
  });

  it('never repeats a cost tick label, whatever the maximum', () => {
    for (let max = 0.00001; max < 3; max *= 1.07) {
      const labels = chartScale([max], tickUnit('cost')).ticks.map((t) => formatTick(t, 'cost'));
      expect(new Set(labels).size, `max ${max}: ${labels.join(' ')}`).toBe(labels.length);
    }
  });

  it('takes negative values as nothing and maps the top to the plot top', () => {
    const scale = chartScale([-3, -1]);
    expect(scale.max).toBe(0);
    expect(scale.y(0)).toBe(BASELINE);
    expect(scale.y(scale.top)).toBe(10);
  });

  it.each([
    [0, '$0'],
    [0.5, '$0.5'],
    [0.25, '$0.25'],
    [0.1, '$0.1'],
    [0.05, '$0.05'],
    [7.5, '$7.5'],
    [500, '$500'],
    [1000, '$1K'],
    [1500, '$1.5K'],
    [2_500_000, '$2.5M'],
  ])('formatUsdAxis(%s) is %s', (value, text) => expect(formatUsdAxis(value)).toBe(text));

  it('writes token and request ticks as counts', () => {
    expect(formatTick(25_000, 'tokens')).toBe('25K');
    expect(formatTick(7.5, 'requests')).toBe('7.5');
    expect(formatTick(7.5, 'cost')).toBe('$7.5');
  });
});

describe('average line', () => {
  it.each<[string, (number | null)[], number]>([
    ['no buckets', [], 0],
    ['all zero', [0, 0, 0], 0],
    ['one positive among zeros', [0, 4, 0], 0],
    ['two positive: their sum over every bucket', [0, 4, 0, 2], 1.5],
    ['an unpriced bucket counts as zero', [null, 3, 3], 2],
  ])('%s', (_, costs, avg) => {
    expect(averageOfActive(costs.map((c) => bucket({ cost_usd: c })), 'cost')).toBe(avg);
  });

  it('reads the measure asked for', () => {
    const buckets = [bucket({ tokens: 10, requests: 1 }), bucket({ tokens: 30, requests: 0 })];
    expect(averageOfActive(buckets, 'tokens')).toBe(20);
    expect(averageOfActive(buckets, 'requests')).toBe(0);
  });
});

describe('columns and bars', () => {
  it.each([
    // width, buckets, column width, bar width
    [48 + 8 * 10, 10, 8, 7],
    [48 + 40 * 10, 10, 40, 26.4],
    [48 + 60 * 10, 10, 60, 28],
    [48 + 1.5 * 100, 100, 1.5, 1],
    [600, 0, 552, 28],
  ])('width %s with %s buckets: columns %s px, bars %s px', (width, count, col, bar) => {
    const cols = chartColumns(width, count);
    expect(cols.colWidth).toBeCloseTo(col, 9);
    expect(cols.barWidth).toBeCloseTo(bar, 9);
  });

  it('centres each bar in its column', () => {
    const cols = chartColumns(48 + 400, 10);
    expect(cols.x(2)).toBe(44 + 80);
    expect(cols.barX(2) + cols.barWidth / 2).toBeCloseTo(cols.centre(2), 9);
  });

  it.each([
    [200, 552, 20],
    [24, 552, 3],
    [7, 552, 1],
    [90, 40, 90],
  ])('%s buckets over %s px: every %s-th gets a label', (count, plot, every) => {
    expect(labelEvery(count, plot)).toBe(every);
  });

  it('keeps a tiny bar 1.5 px high and draws none at zero', () => {
    const scale = chartScale([1000]);
    expect(plainBarHeight(0.001, scale)).toBe(1.5);
    expect(plainBarHeight(0, scale)).toBe(0);
    expect(plainBarHeight(1000, scale)).toBe(174);
  });

  it('rounds only the top corners, never more than the bar allows', () => {
    expect(roundedBarPath(10, 20, 8, 30, 3)).toBe('M10,50 L10,23 Q10,20 13,20 L15,20 Q18,20 18,23 L18,50 Z');
    // A 2 px wide, 1 px high bar: the radius shrinks to the height.
    expect(roundedBarPath(0, 0, 2, 1, 3)).toBe('M0,1 L0,1 Q0,0 1,0 L1,0 Q2,0 2,1 L2,1 Z');
  });

  it('stacks the tools with cost, bottom first, with a 1.5 px gap under each upper segment', () => {
    const scale = chartScale([4]); // step 2, top 4
    const b = bucket({ cost_usd: 4, by_tool: { claude_code: 2, codex: 0, amp: 2 } });
    const segs = stackSegments(b, ['claude_code', 'codex', 'amp'], scale);
    expect(segs.map((s) => s.tool)).toEqual(['claude_code', 'amp']);
    const unit = 174 / 4;
    expect(segs[0]).toMatchObject({ top: false, y: BASELINE - (2 * unit - 1.5) });
    expect(segs[0].height).toBeCloseTo(2 * unit - 1.5, 9);
    expect(segs[1].top).toBe(true);
    expect(segs[1].height).toBeCloseTo(2 * unit, 9);
    expect(segs[1].y).toBeCloseTo(BASELINE - 4 * unit, 9);
  });

  it('keeps tiny segments at least 1 px high and scales by the bucket cost, not the sum', () => {
    const scale = chartScale([1000]);
    const segs = stackSegments(bucket({ cost_usd: 1000, by_tool: { a: 0.001, b: 0.001 } }), ['a', 'b'], scale);
    expect(segs.map((s) => s.height)).toEqual([1, 1]);
    expect(stackSegments(bucket({ by_tool: {} }), ['a', 'b'], scale)).toEqual([]);
  });
});

describe('labels and tooltip', () => {
  it('labels hours by the local hour and days in the British style', () => {
    const start = local(2025, 3, 3, 15);
    expect(timeLabel(start, 'hour')).toBe(new Date(start).toLocaleTimeString([], { hour: 'numeric' }));
    expect(timeLabel(start, 'day')).toBe('3 Mar');
  });

  it('titles a day bucket by its date and an hour bucket by its hour span', () => {
    const start = local(2025, 3, 3, 14);
    expect(bucketTitle(bucket({ start }), 'day')).toBe('Mon 3 Mar');
    const clock = (t: number) => new Date(t).toLocaleTimeString([], { timeStyle: 'short' });
    expect(bucketTitle(bucket({ start }), 'hour')).toBe(`Mon 3 Mar, ${clock(start)} to ${clock(start + 3_600_000)}`);
  });

  it.each<[number | null, number, string]>([
    [null, 500, 'No price'],
    [null, 0, '$0.00'],
    [0, 0, '$0.00'],
    [1.234, 10, '$1.23'],
  ])('a bucket costing %s with %s tokens reads %s', (cost, tokens, text) => {
    expect(bucketCostText(bucket({ cost_usd: cost, tokens }))).toBe(text);
  });

  it('opens to the left of a column whose centre is within 200 px of the right edge', () => {
    expect(tooltipPlacement(300, 600)).toEqual({ left: 312 });
    expect(tooltipPlacement(400, 600)).toEqual({ left: 412 });
    expect(tooltipPlacement(401, 600)).toEqual({ right: 211 });
  });
});
