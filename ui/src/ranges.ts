import type { Filter, RangeId, UiFilters } from './types';

export const DAY_MS = 86_400_000;

export const RANGE_PRESETS: { id: RangeId; label: string }[] = [
  { id: 'today', label: 'Today' },
  { id: 'yesterday', label: 'Yesterday' },
  { id: '7d', label: 'Last 7 days' },
  { id: '30d', label: 'Last 30 days' },
  { id: '90d', label: 'Last 90 days' },
];

export const DEFAULT_FILTERS: UiFilters = { tool: null, range: 'today', project: null };

export function isRangeId(value: unknown): value is RangeId {
  return RANGE_PRESETS.some((preset) => preset.id === value);
}

/** The local midnight that starts the calendar day `daysBack` days before the day of `time`. */
export function localMidnight(time: number, daysBack = 0): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

export interface RangeBounds {
  from: number;
  to: number;
  prevFrom: number;
  prevTo: number;
  /** The compared period as a noun ("previous 7 days"), to follow "vs". */
  prevLabel: string;
  /** The same period to end a sentence ("in the previous 7 days"). */
  prevWhen: string;
}

/** A preset's range and the period it is compared with. */
export function rangeBounds(rangeId: string, now = Date.now()): RangeBounds {
  const m0 = localMidnight(now);
  const m1 = localMidnight(now, 1);
  if (rangeId === 'today') {
    return {
      from: m0,
      to: now,
      prevFrom: m1,
      prevTo: m1 + (now - m0),
      prevLabel: 'same time yesterday',
      prevWhen: 'at the same time yesterday',
    };
  }
  if (rangeId === 'yesterday') {
    return {
      from: m1,
      to: m0,
      prevFrom: localMidnight(now, 2),
      prevTo: m1,
      prevLabel: 'the day before',
      prevWhen: 'the day before',
    };
  }
  const days = rangeId === '7d' ? 7 : rangeId === '30d' ? 30 : 90;
  const from = localMidnight(now, days - 1);
  return {
    from,
    to: now,
    prevFrom: from - days * DAY_MS,
    prevTo: from,
    prevLabel: `previous ${days} days`,
    prevWhen: `in the previous ${days} days`,
  };
}

export function toFilter(filters: UiFilters, now = Date.now()): Filter {
  const { from, to } = rangeBounds(filters.range, now);
  return { tool: filters.tool, project: filters.project, from, to };
}
