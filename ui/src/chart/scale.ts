// The usage chart's arithmetic: value scale, column and bar geometry, label thinning and the
// texts of ticks and tooltips. Pure, so each rule can be checked against a table of cases.

import { formatClock, formatCount, formatHour, formatUsd } from '../format';
import type { OverviewBucket } from '../types';

export type Metric = 'cost' | 'tokens' | 'requests';
export type BucketKind = 'hour' | 'day';

export const CHART_HEIGHT = 208;
export const PLOT_TOP = 10;
export const PLOT_RIGHT = 4;
export const PLOT_BOTTOM = 24;
export const PLOT_LEFT = 44;
export const PLOT_HEIGHT = CHART_HEIGHT - PLOT_TOP - PLOT_BOTTOM;
export const BASELINE = PLOT_TOP + PLOT_HEIGHT;
/** At most one time label per this many pixels. */
export const LABEL_SPACING = 52;
export const MIN_WIDTH = 240;
/** A tooltip whose column centre lies closer than this to the right edge opens to the left. */
export const TOOLTIP_ROOM = 200;

// Ratios like 2 / 1 can come out as 2.0000000000000004; that noise must not pick the next step.
const EPSILON = 1e-9;

export function metricValue(bucket: OverviewBucket, metric: Metric): number {
  if (metric === 'cost') return bucket.cost_usd ?? 0;
  return metric === 'tokens' ? bucket.tokens : bucket.requests;
}

/** The mean over every bucket, zeros included, once at least two buckets have usage; else 0. */
export function averageOfActive(buckets: readonly OverviewBucket[], metric: Metric): number {
  const values = buckets.map((b) => metricValue(b, metric));
  if (values.filter((v) => v > 0).length < 2) return 0;
  return values.reduce((sum, v) => sum + v, 0) / values.length;
}

const usdAxisCompact = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  notation: 'compact',
  minimumFractionDigits: 0,
  maximumFractionDigits: 1,
});

/**
 * Below a dollar, as many decimals as the value needs, at least one and at most three (the
 * cost axis never steps by less than a tenth of a cent, so neighbouring ticks always differ).
 */
export function formatUsdAxis(value: number): string {
  if (value === 0) return '$0';
  if (value < 1) return `$${value.toFixed(3).replace(/0+$/, '').replace(/\.$/, '.0')}`;
  if (value < 1000) return Number.isInteger(value) ? `$${value}` : `$${value.toFixed(1)}`;
  return usdAxisCompact.format(value);
}

export function formatMetric(value: number, metric: Metric): string {
  return metric === 'cost' ? formatUsd(value) : formatCount(value);
}

export function formatTick(value: number, metric: Metric): string {
  return metric === 'cost' ? formatUsdAxis(value) : formatCount(value);
}

/** The smallest tick step of the cost axis, a tenth of a cent: finer ticks would read alike. */
export const COST_TICK_UNIT = 0.001;

/** The smallest tick step of a measure; counts may split into halves, as the empty chart does. */
export function tickUnit(metric: Metric): number {
  return metric === 'cost' ? COST_TICK_UNIT : 0;
}

/**
 * A rounded step (1, 2, 2.5 or 5 times a power of ten) that splits `max` into about `intervals`,
 * never finer than `unit`; a 2.5 step that would need a digit below the unit becomes 5.
 */
export function niceStep(max: number, intervals = 3, unit = 0): number {
  const n = max / intervals || 1;
  if (unit > 0 && n <= unit * (1 + EPSILON)) return unit;
  const p = 10 ** Math.floor(Math.log10(n));
  const f = n / p;
  if (f <= 1 + EPSILON) return p;
  if (f <= 2 + EPSILON) return p * 2;
  if (f <= 2.5 + EPSILON && p >= 10 * unit * (1 - EPSILON)) return p * 2.5;
  if (f <= 5 + EPSILON) return p * 5;
  return p * 10;
}

export interface Scale {
  max: number;
  step: number;
  top: number;
  ticks: number[];
  /** The vertical pixel position of a value. */
  y(value: number): number;
}

export function chartScale(values: readonly number[], unit = 0): Scale {
  const max = Math.max(0, ...values);
  const step = niceStep(max || 1, 3, unit);
  const top = Math.max(step, Math.ceil(max / step - EPSILON) * step);
  const count = Math.round(top / step) + 1;
  // 3 x 0.1 is 0.30000000000000004; the labels should read the value meant.
  const ticks = Array.from({ length: count }, (_, i) => Number((i * step).toPrecision(12)));
  return { max, step, top, ticks, y: (v) => PLOT_TOP + PLOT_HEIGHT - (v / top) * PLOT_HEIGHT };
}

export interface Columns {
  plotWidth: number;
  colWidth: number;
  barWidth: number;
  /** The left edge of column i. */
  x(i: number): number;
  /** The left edge of the bar, centred in column i. */
  barX(i: number): number;
  /** The horizontal centre of column i. */
  centre(i: number): number;
}

export function chartColumns(width: number, count: number): Columns {
  const plotWidth = width - PLOT_LEFT - PLOT_RIGHT;
  const colWidth = plotWidth / Math.max(1, count);
  const raw = colWidth > 8 ? 0.66 * colWidth : colWidth - 1;
  const barWidth = Math.min(28, Math.max(1, raw));
  const x = (i: number) => PLOT_LEFT + colWidth * i;
  return {
    plotWidth,
    colWidth,
    barWidth,
    x,
    barX: (i) => x(i) + (colWidth - barWidth) / 2,
    centre: (i) => x(i) + colWidth / 2,
  };
}

/** Every how many buckets a time label goes, so labels stay at least 52 px apart. */
export function labelEvery(count: number, plotWidth: number): number {
  return Math.max(1, Math.ceil(count / Math.max(1, Math.floor(plotWidth / LABEL_SPACING))));
}

/** A bar outline with rounded top corners and square bottom corners. */
export function roundedBarPath(x: number, y: number, w: number, h: number, r: number): string {
  const rr = Math.min(r, w / 2, h);
  return [
    `M${x},${y + h}`,
    `L${x},${y + rr}`,
    `Q${x},${y} ${x + rr},${y}`,
    `L${x + w - rr},${y}`,
    `Q${x + w},${y} ${x + w},${y + rr}`,
    `L${x + w},${y + h}`,
    'Z',
  ].join(' ');
}

export interface Segment {
  tool: string;
  y: number;
  height: number;
  /** The top segment of a stack gets the rounded outline. */
  top: boolean;
}

/**
 * The stacked segments of one bucket, bottom first: the given tools with a positive cost in it.
 * Every segment but the top one gives up 1.5 px to the gap above it; each stays at least 1 px.
 */
export function stackSegments(bucket: OverviewBucket, tools: readonly string[], scale: Scale): Segment[] {
  const present = tools.filter((tool) => (bucket.by_tool[tool] ?? 0) > 0);
  const segments: Segment[] = [];
  let sum = 0;
  present.forEach((tool, i) => {
    const value = bucket.by_tool[tool];
    const bottom = scale.y(sum);
    const span = bottom - scale.y(sum + value);
    const top = i === present.length - 1;
    const height = Math.max(1, top ? span : span - 1.5);
    segments.push({ tool, y: bottom - height, height, top });
    sum += value;
  });
  return segments;
}

/** The height of a single-colour bar: nothing at 0, never thinner than 1.5 px otherwise. */
export function plainBarHeight(value: number, scale: Scale): number {
  if (value <= 0) return 0;
  return Math.max(1.5, (value / scale.top) * PLOT_HEIGHT);
}

export function timeLabel(start: number, kind: BucketKind): string {
  if (kind === 'hour') return formatHour(start);
  return new Date(start).toLocaleDateString('en-GB', { day: 'numeric', month: 'short' });
}

export function bucketTitle(bucket: OverviewBucket, kind: BucketKind): string {
  const day = new Date(bucket.start).toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' });
  if (kind === 'day') return day;
  return `${day}, ${formatClock(bucket.start)} to ${formatClock(bucket.start + 3_600_000)}`;
}

/** The tooltip's horizontal anchor: to the right of the column, or to its left near the edge. */
export function tooltipPlacement(centre: number, width: number): { left: number } | { right: number } {
  if (centre > width - TOOLTIP_ROOM) return { right: width - centre + 12 };
  return { left: centre + 12 };
}

export function bucketCostText(bucket: OverviewBucket): string {
  return formatUsd(bucket.cost_usd, bucket.tokens > 0 ? 'No price' : '$0.00');
}
