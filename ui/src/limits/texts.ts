// How a plan-limit window reads: its name, how full it is, and when it resets.

import { formatClock, formatDateTime, formatWeekday } from '../format';

const MINUTE_MS = 60_000;

/** The back end's note for a tool whose limits it has no way to read. */
export const LIMITS_UNREADABLE_NOTE = "Vigil can't read this tool's limits yet.";

export const LIMIT_WINDOW_LABELS: Record<string, string> = { '5h': '5-hour', Week: 'Weekly' };

export function windowName(label: string): string {
  return LIMIT_WINDOW_LABELS[label] ?? label;
}

/** The used share as the meter shows it: readings outside 0..100 are clamped. */
export function clampPct(usedPct: number): number {
  return Math.min(100, Math.max(0, usedPct));
}

/** The meter's tone from the unrounded percentage, so 74.6 % reads "75% used" yet stays untinted. */
export function limitTone(usedPct: number): '' | 'warn' | 'bad' {
  const u = clampPct(usedPct);
  if (u >= 90) return 'bad';
  if (u >= 75) return 'warn';
  return '';
}

export function formatResetsIn(resetsAt: number, now: number): string {
  const m = Math.max(0, Math.round((resetsAt - now) / MINUTE_MS));
  const clock = formatClock(resetsAt);
  if (m < 60) return `Resets in ${m} min (${clock})`;
  if (m < 1440) return `Resets in ${Math.floor(m / 60)} h ${m % 60} min (${clock})`;
  return `Resets ${formatWeekday(resetsAt)} ${clock}`;
}

export function formatAsOf(asOf: number, now: number): string {
  const m = Math.max(0, Math.round((now - asOf) / MINUTE_MS));
  if (m < 1) return 'as of just now';
  if (m < 60) return `as of ${m} min ago`;
  if (m < 2880) return `as of ${Math.floor(m / 60)} h ago`;
  return `as of ${Math.floor(m / 1440)} days ago`;
}

/** The full local date and time, for the tooltip of a relative time. */
export function formatLocalDateTime(time: number): string {
  return formatDateTime(time);
}
