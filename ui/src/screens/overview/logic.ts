// The overview's display rules that are worth checking on their own: greeting, comparisons,
// the order of the tool cards and the small derived figures. Nothing here aggregates usage.

import { RANGE_PRESETS } from '../../ranges';
import { compareTools } from '../../tools';
import type { ModelStats, OverviewToolRow, RangeId, StatsOverview, ToolStatus } from '../../types';

export const SPEND_LABELS: Record<RangeId, string> = {
  today: 'Spent today',
  yesterday: 'Spent yesterday',
  '7d': 'Spent in the last 7 days',
  '30d': 'Spent in the last 30 days',
  '90d': 'Spent in the last 90 days',
};

/** Tools whose usage is not kept on this computer, so they can only be detected. */
export const DETECT_ONLY_TOOLS = ['cursor', 'windsurf', 'kiro'];

export function greetingFor(hour: number): string {
  if (hour < 5) return 'Working late';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function greeting(now: number, name: string | null | undefined): string {
  const first = (name ?? '').split(' ')[0];
  const text = greetingFor(new Date(now).getHours());
  return first ? `${text}, ${first}` : text;
}

export function offlineText(error: string | null, nextRetryAt: number | null, now: number): string {
  let text = `${error ?? ''} Your usage is kept on this computer`;
  if (nextRetryAt !== null) {
    text += ` and retried in ${Math.max(1, Math.ceil((nextRetryAt - now) / 60_000))} min`;
  }
  return `${text}.`;
}

/** A period's usage as a change badge compares it: its cost (null: no known price) and tokens. */
export interface Spend {
  cost: number | null;
  tokens: number;
}

export type Change =
  | { kind: 'none' }
  | { kind: 'same' }
  | { kind: 'new'; measure: 'cost' | 'tokens' }
  | { kind: 'from'; direction: 'up' | 'down' }
  | { kind: 'change'; measure: 'cost' | 'tokens'; direction: 'flat' | 'up' | 'down'; text: string };

function percentChange(cur: number, prev: number): { direction: 'flat' | 'up' | 'down'; text: string } {
  const r = (cur - prev) / prev;
  if (Math.abs(r) < 0.005) return { direction: 'flat', text: '0%' };
  // Math.round takes halves toward +infinity before the sign goes: -12.5 % reads −12%.
  const pct = Math.abs(Math.round(r * 100));
  return r > 0 ? { direction: 'up', text: `+${pct}%` } : { direction: 'down', text: `\u2212${pct}%` };
}

/**
 * A period against the previous one; `prev` null means not loaded yet. Costs are compared only
 * when both periods have a known price: an unknown price is no $0, so otherwise the tokens are.
 * A previous cost under a cent is shown as that figure: a percentage of next to nothing only says
 * the number is large.
 */
export function changeOf(cur: Spend, prev: Spend | null): Change {
  if (prev === null) return { kind: 'none' };
  if (cur.cost === null || prev.cost === null) {
    if (prev.tokens === 0) return cur.tokens === 0 ? { kind: 'same' } : { kind: 'new', measure: 'tokens' };
    return { kind: 'change', measure: 'tokens', ...percentChange(cur.tokens, prev.tokens) };
  }
  const [now, before] = [cur.cost, prev.cost];
  if (before === 0) return now === 0 ? { kind: 'same' } : { kind: 'new', measure: 'cost' };
  if (before > 0 && before < 0.01 && now !== before) return { kind: 'from', direction: now > before ? 'up' : 'down' };
  return { kind: 'change', measure: 'cost', ...percentChange(now, before) };
}

/**
 * The spend bar's segments: every tool with a cost other than 0, each its share of their total in
 * percent, so the segments fill the track whatever the sum in dollars (grow factors below 1 would
 * leave part of it empty).
 */
export function splitSegments(rows: readonly OverviewToolRow[]): { row: OverviewToolRow; pct: number }[] {
  const priced = rows.filter((r) => r.cost_usd !== null && r.cost_usd !== 0);
  const total = priced.reduce((sum, r) => sum + r.cost_usd!, 0);
  return priced.map((row) => ({ row, pct: total > 0 ? (row.cost_usd! / total) * 100 : 0 }));
}

/**
 * The tools that get a card: detected in the store, detected by the sync state, or with usage in
 * the range; costliest first, then most tokens, then tools with usage before bare detections.
 */
export function breakdownTools(d: StatsOverview, stateTools: readonly ToolStatus[]): string[] {
  const tools = [
    ...new Set([
      ...d.tools_detected,
      ...stateTools.filter((t) => t.detected).map((t) => t.tool),
      ...d.by_tool.map((r) => r.tool),
    ]),
  ];
  const rows = new Map(d.by_tool.map((r) => [r.tool, r]));
  const key = (tool: string): [number, number, number] => {
    const row = rows.get(tool);
    const presence = row ? 1 : DETECT_ONLY_TOOLS.includes(tool) ? -1 : 0;
    return [row?.cost_usd ?? 0, row?.tokens ?? 0, presence];
  };
  return tools.sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    return kb[0] - ka[0] || kb[1] - ka[1] || kb[2] - ka[2] || compareTools(a, b);
  });
}

export function sparkValues(d: StatsOverview, tool: string): number[] {
  return d.buckets.map((b) => b.by_tool[tool] ?? 0);
}

/** The sparkline's points in its 100 by 28 box, or null when there is no shape to draw. */
export function sparkPoints(values: readonly number[]): [number, number][] | null {
  const m = Math.max(...values);
  if (values.length < 2 || !(m > 0)) return null;
  return values.map((v, i) => [(i / (values.length - 1)) * 100, 27 - (v / m) * 24]);
}

/** The top model's part of its tool: by cost when the tool has one, else by tokens. */
export function modelShareOfTool(model: ModelStats, row: OverviewToolRow): number {
  if (row.cost_usd !== null && row.cost_usd !== 0) return (model.cost_usd ?? 0) / row.cost_usd;
  if (row.tokens !== 0) return model.tokens / row.tokens;
  return 0;
}

/** "today", "yesterday" or "in the last 7 days", to finish a sentence. */
export function rangeWhen(range: RangeId): string {
  const label = (RANGE_PRESETS.find((p) => p.id === range)?.label ?? '').toLowerCase();
  return range === 'today' || range === 'yesterday' ? label : `in the ${label}`;
}

/** The width of a top-list bar in percent; a sliver stays visible. */
export function miniBarPct(share: number): number {
  return Math.max(share * 100, share > 0 ? 1.5 : 0);
}
