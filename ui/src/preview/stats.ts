// The statistics answers, computed from the generated sessions the way the local store would.

import { shownInlineText } from '../screens/sessions/markdown';
import type {
  Filter,
  ModelStats,
  OverviewBucket,
  OverviewToolRow,
  ProjectStats,
  SessionPage,
  SessionRow,
  StatsOverview,
  TokenSplit,
} from '../types';

const HOUR_MS = 3_600_000;
const CACHE_READS_PER_TOKEN = 9;

export function matches(s: SessionRow, f: Filter): boolean {
  return (!f.tool || s.tool === f.tool) && (!f.project || s.project === f.project) && f.from <= s.started && s.started < f.to;
}

/** null when nothing was priced; otherwise unpriced entries count as nothing. */
function sumCost(costs: (number | null)[]): number | null {
  return costs.every((c) => c === null) ? null : costs.reduce<number>((sum, c) => sum + (c ?? 0), 0);
}

function addCost(total: number | null, cost: number | null): number | null {
  return cost === null ? total : (total ?? 0) + cost;
}

function endOf(s: SessionRow, loadTime: number): number {
  return s.ended ?? loadTime;
}

function bucketStarts(from: number, to: number, hourly: boolean): number[] {
  const first = new Date(from);
  if (hourly) first.setMinutes(0, 0, 0);
  else first.setHours(0, 0, 0, 0);
  const starts: number[] = [];
  for (const d = first; d.getTime() < to; hourly ? d.setHours(d.getHours() + 1) : d.setDate(d.getDate() + 1)) {
    starts.push(d.getTime());
  }
  return starts;
}

/**
 * A sessions' token total split the way the store counts it: a session's `tokens` are its input,
 * output and cache writes (reasoning is part of the output); the cache reads come on top, nine
 * times as many, as in every tool's row.
 */
function tokenSplit(total: number): TokenSplit {
  const input = Math.round(total * 0.6);
  const output = Math.round(total * 0.3);
  return {
    input,
    output,
    cache_read: total * CACHE_READS_PER_TOKEN,
    cache_write: total - input - output,
    reasoning: Math.round(total * 0.05),
  };
}

export function overview(
  all: SessionRow[],
  f: Filter,
  loadTime: number,
  detected: string[],
): StatsOverview {
  const empty = detected.length === 0;
  const rows = all.filter((s) => matches(s, f));
  const hourly = f.to - f.from <= 48 * HOUR_MS;
  const buckets: OverviewBucket[] = bucketStarts(f.from, f.to, hourly).map((start) => ({
    start,
    cost_usd: null,
    tokens: 0,
    requests: 0,
    by_tool: {},
  }));
  const activeHours = new Set<number>();
  const byTool = new Map<string, OverviewToolRow & { hours: Set<number> }>();

  for (const s of rows) {
    let bucket = buckets[0];
    for (const b of buckets) if (b.start <= s.started) bucket = b;
    if (bucket) {
      bucket.tokens += s.tokens;
      bucket.requests += s.requests;
      if (s.cost_usd !== null) {
        bucket.cost_usd = (bucket.cost_usd ?? 0) + s.cost_usd;
        bucket.by_tool[s.tool] = (bucket.by_tool[s.tool] ?? 0) + s.cost_usd;
      }
    }
    const end = endOf(s, loadTime);
    for (let t = s.started; t <= end; t += HOUR_MS) activeHours.add(Math.floor(t / HOUR_MS));

    let entry = byTool.get(s.tool);
    if (!entry) {
      entry = { tool: s.tool, cost_usd: null, tokens: 0, sessions: 0, requests: 0, active_hours: 0, cache_read: 0, hours: new Set() };
      byTool.set(s.tool, entry);
    }
    entry.cost_usd = addCost(entry.cost_usd, s.cost_usd);
    entry.tokens += s.tokens;
    entry.sessions += 1;
    entry.requests += s.requests;
    const firstHour = Math.floor(s.started / HOUR_MS);
    const span = Math.max(1, Math.ceil((end - s.started) / HOUR_MS));
    for (let h = 0; h < span; h++) entry.hours.add(firstHour + h);
  }

  const total = rows.reduce((sum, s) => sum + s.tokens, 0);
  const lastActive: Record<string, number> = {};
  if (!empty) {
    lastActive.gemini_cli = loadTime - 5 * 24 * HOUR_MS;
    for (const s of all) {
      if (f.project && s.project !== f.project) continue;
      lastActive[s.tool] = Math.max(lastActive[s.tool] ?? 0, endOf(s, loadTime));
    }
  }

  return {
    cost_usd: sumCost(rows.map((s) => s.cost_usd)),
    unpriced_tokens: rows.filter((s) => s.cost_usd === null).reduce((sum, s) => sum + s.tokens, 0),
    tokens: tokenSplit(total),
    sessions: rows.length,
    requests: rows.reduce((sum, s) => sum + s.requests, 0),
    active_hours: activeHours.size,
    bucket: hourly ? 'hour' : 'day',
    buckets,
    by_tool: [...byTool.values()].map(({ hours, ...row }) => ({
      ...row,
      active_hours: hours.size,
      cache_read: row.tokens * CACHE_READS_PER_TOKEN,
    })),
    tools_detected: detected,
    tools_last_active: lastActive,
  };
}

const byCostDesc = (a: { cost_usd: number | null }, b: { cost_usd: number | null }) =>
  (b.cost_usd ?? 0) - (a.cost_usd ?? 0);

export function models(all: SessionRow[], f: Filter): ModelStats[] {
  const groups = new Map<string, ModelStats>();
  for (const s of all) {
    if (!matches(s, f)) continue;
    const key = `${s.tool}\u0000${s.model}`;
    let row = groups.get(key);
    if (!row) {
      row = { model: s.model ?? 'unknown', tool: s.tool, cost_usd: null, tokens: 0, requests: 0, share: 0 };
      groups.set(key, row);
    }
    row.cost_usd = addCost(row.cost_usd, s.cost_usd);
    row.tokens += s.tokens;
    row.requests += s.requests;
  }
  const rows = [...groups.values()];
  const totalCost = rows.reduce((sum, r) => sum + (r.cost_usd ?? 0), 0);
  for (const r of rows) r.share = totalCost === 0 ? 0 : (r.cost_usd ?? 0) / totalCost;
  return rows.sort(byCostDesc);
}

export function projects(all: SessionRow[], f: Filter, loadTime: number): ProjectStats[] {
  const groups = new Map<string, ProjectStats>();
  for (const s of all) {
    if (!matches(s, f)) continue;
    const name = s.project ?? 'Other';
    let row = groups.get(name);
    if (!row) {
      row = { project: name, tools: [], cost_usd: null, sessions: 0, requests: 0, tokens: 0, last_active: 0 };
      groups.set(name, row);
    }
    if (!row.tools.includes(s.tool)) row.tools.push(s.tool);
    row.cost_usd = addCost(row.cost_usd, s.cost_usd);
    row.sessions += 1;
    row.requests += s.requests;
    row.tokens += s.tokens;
    row.last_active = Math.max(row.last_active, endOf(s, loadTime));
  }
  return [...groups.values()].sort(byCostDesc);
}

export function listSessions(
  all: SessionRow[],
  f: Filter,
  query: string | null | undefined,
  sort: string | null | undefined,
  limit: number | null | undefined,
  offset: number | null | undefined,
): SessionPage {
  let rows = all.filter((s) => matches(s, f));
  const q = (query ?? '').toLowerCase();
  if (q) {
    rows = rows.filter((s) =>
      // A title reads with its Markdown rendered, and is searched as it reads.
      [s.title && shownInlineText(s.title), s.project, s.model, s.tool, s.git_branch].some(
        (v) => !!v && v.toLowerCase().includes(q),
      ),
    );
  }
  if (sort === 'cost') {
    const cost = (s: SessionRow) => s.cost_usd ?? -Infinity;
    rows = [...rows].sort((a, b) => (cost(a) === cost(b) ? 0 : cost(a) < cost(b) ? 1 : -1));
  }
  const start = offset ?? 0;
  const count = limit ?? 50;
  return { total: rows.length, items: rows.slice(start, start + count) };
}
