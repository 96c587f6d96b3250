// Number, money, time and name formatting shared by every screen. Numbers follow en-US
// conventions, dates the en-GB day-month style, times of day the system's locale.

import { DAY_MS, localMidnight } from './ranges';
import type { ContentPolicy } from './types';

const countFmt = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });
const compactFmt = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 });
const usdFmt = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const usdCompactFmt = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  notation: 'compact',
  minimumFractionDigits: 0,
  maximumFractionDigits: 1,
});

export function formatCount(n: number): string {
  return n < 10_000 ? countFmt.format(n) : compactFmt.format(n);
}

export function formatCountFull(n: number): string {
  return countFmt.format(n);
}

export function formatUsd(value: number | null | undefined, fallback = 'No price'): string {
  if (value === null || value === undefined) return fallback;
  if (value > 0 && value < 0.01) return '<$0.01';
  return value < 10_000 ? usdFmt.format(value) : usdCompactFmt.format(value);
}

export function formatShare(fraction: number): string {
  if (fraction > 0 && fraction < 0.01) return '<1%';
  return `${Math.round(fraction * 100)}%`;
}

export function formatDuration(ms: number): string {
  const m = Math.round(ms / 60_000);
  if (m < 1) return 'under a minute';
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

export function formatAgo(time: number, now = Date.now()): string {
  const m = Math.floor((now - time) / 60_000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  if (m < 1440) return `${Math.floor(m / 60)} h ago`;
  const d = Math.floor(m / 1440);
  return d === 1 ? '1 day ago' : `${d} days ago`;
}

function toMs(time: number | string): number {
  return typeof time === 'number' ? time : new Date(time).getTime();
}

// Built once: a formatter per call costs far more than the formatting, which shows in long lists.
// Every time of day in the window keeps the system's clock, 12 or 24 hours ("4:36 AM", "04:36"),
// in the window's English: a German system reads "Fri 17:44" and "02", never "Fr." or "02 Uhr".
const systemCycle = new Intl.DateTimeFormat([], { hour: 'numeric' }).resolvedOptions().hourCycle;
const hourCycle = systemCycle === 'h11' || systemCycle === 'h12' ? systemCycle : 'h23';
const clockFmt = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hourCycle });
const hourFmt = new Intl.DateTimeFormat('en-US', { hour: 'numeric', hourCycle });
const weekdayFmt = new Intl.DateTimeFormat('en-GB', { weekday: 'short' });
const dayFmt = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' });
const dayYearFmt = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });

export function formatClock(time: number | string): string {
  return clockFmt.format(new Date(toMs(time)));
}

/** The hour alone, as a chart's hour ticks read: "2 AM", or "02" on a 24-hour clock. */
export function formatHour(time: number): string {
  return hourFmt.format(new Date(time));
}

/** The short weekday, "Fri". */
export function formatWeekday(time: number): string {
  return weekdayFmt.format(new Date(time));
}

/** The full local date and time, for the tooltip of a relative time: "18 Dec 2026, 17:44". */
export function formatDateTime(time: number): string {
  return `${dayYearFmt.format(new Date(time))}, ${formatClock(time)}`;
}

export function formatDayLabel(time: number | string, now = Date.now()): string {
  const t = toMs(time);
  const days = Math.round((localMidnight(now) - localMidnight(t)) / DAY_MS);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  const sameYear = new Date(t).getFullYear() === new Date(now).getFullYear();
  return (sameYear ? dayFmt : dayYearFmt).format(new Date(t));
}

/** A time with its day, as a session's start reads where nothing around it says the day: "Yesterday, 11:50 PM". */
export function formatDayTime(time: number | string, now = Date.now()): string {
  return `${formatDayLabel(time, now)}, ${formatClock(time)}`;
}

export const MODEL_WORDS: Record<string, string> = { gpt: 'GPT', ai: 'AI', xl: 'XL', r1: 'R1', v3: 'V3', glm: 'GLM' };

const DATE_SUFFIX = /[-@](?:20\d{6}|\d{4}-\d{2}-\d{2}|latest|preview)$/i;
const SHORT_NUMBER = /^\d{1,2}$/;

/** claude-sonnet-4-5-20250929 reads as Claude Sonnet 4.5, gpt-5.1-codex as GPT-5.1 Codex. */
export function modelLabel(model: string | null | undefined): string {
  if (!model) return 'Unknown model';
  const base = model.slice(model.lastIndexOf('/') + 1).replace(DATE_SUFFIX, '');
  const versions: string[] = [];
  for (const part of base.split(/[-_]/)) {
    if (!part) continue;
    const last = versions[versions.length - 1];
    if (SHORT_NUMBER.test(part) && last !== undefined && SHORT_NUMBER.test(last)) {
      versions[versions.length - 1] = `${last}.${part}`;
    } else {
      versions.push(part);
    }
  }
  const words: string[] = [];
  for (const part of versions) {
    const startsWithDigit = /^\d/.test(part);
    if (startsWithDigit && words[words.length - 1] === 'GPT') {
      words[words.length - 1] = `GPT-${part}`;
    } else if (MODEL_WORDS[part.toLowerCase()]) {
      words.push(MODEL_WORDS[part.toLowerCase()]);
    } else if (/^o\d/.test(part) || startsWithDigit) {
      words.push(part);
    } else {
      words.push(part[0].toUpperCase() + part.slice(1));
    }
  }
  return words.join(' ');
}

/**
 * Which rows would read alike by name: two ids of one tool that `modelLabel` gives the same name
 * (a dated and an undated id, say). Those rows show their ids too.
 */
export function readsAlike(rows: readonly { model: string; tool: string }[]): (row: { model: string; tool: string }) => boolean {
  const key = (row: { model: string; tool: string }) => `${row.tool}\u0000${modelLabel(row.model)}`;
  const seen = new Map<string, number>();
  for (const row of rows) seen.set(key(row), (seen.get(key(row)) ?? 0) + 1);
  return (row) => (seen.get(key(row)) ?? 0) > 1;
}

export function planLabel(kind: string | null | undefined): string {
  const lower = (kind ?? '').toLowerCase();
  if (lower.includes('subscription')) return 'Subscription';
  if (lower.includes('api') || lower.includes('console')) return 'API key';
  return lower
    .split(/[_\s-]+/)
    .filter((word) => word.length > 0)
    .map((word) => word[0].toUpperCase() + word.slice(1))
    .join(' ');
}

export interface CaptureLabel {
  on: boolean | null;
  label: string;
}

/**
 * Who decides content capture, as every screen reads the workspace's setting: nobody yet (not
 * fetched), the admin (off, or required with the exemption flow), or else the member. One reading
 * keeps Settings' control and the one-line label elsewhere telling the same story.
 */
export type CaptureReading = 'checking' | 'admin_off' | 'required' | 'member';

export function captureReading(cc: ContentPolicy | null | undefined): CaptureReading {
  if (!cc) return 'checking';
  if (cc.policy === 'disabled') return 'admin_off';
  if (cc.policy === 'required') return 'required';
  return 'member';
}

export function contentCaptureLabel(cc: ContentPolicy | null | undefined): CaptureLabel {
  const reading = captureReading(cc);
  if (!cc || reading === 'checking') return { on: null, label: "Checking your workspace's setting" };
  if (reading === 'admin_off') return { on: false, label: 'Off, turned off by your workspace admin' };
  if (reading === 'required') {
    const status = cc.exemption?.status;
    if (status === 'approved') return { on: false, label: 'Off, exemption approved' };
    if (status === 'pending') return { on: true, label: 'On, exemption requested' };
    return { on: true, label: 'On, required by your workspace admin' };
  }
  const word = cc.enabled ? 'On' : 'Off';
  if (cc.reason === 'workspace_default') return { on: cc.enabled, label: `${word}, your workspace's default` };
  return { on: cc.enabled, label: `${word}, your choice` };
}

/** A sorted copy: strings by locale, anything else as numbers with a missing value as -1. */
export function sortRows<T>(rows: readonly T[], key: keyof T, dir: 1 | -1): T[] {
  const num = (v: unknown) => (v === null || v === undefined ? -1 : Number(v));
  return [...rows].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (typeof x === 'string' && typeof y === 'string') return x.localeCompare(y) * dir;
    return (num(x) - num(y)) * dir;
  });
}
