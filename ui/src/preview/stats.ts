// The statistics answers, computed from the generated sessions the way the local store would.

import { modelLabel } from '../format';
import { shownInlineText } from '../screens/sessions/markdown';
import { searchForm } from '../search';
import { byRecency, lastActivity } from './sessions';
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

/**
 * The range rule of every answer, as the store's: a group counts in [from, to) when its time, from
 * its earliest start to its latest end (load time while it runs), overlaps the range, so work that
 * went on past midnight counts on both days and work that begins at `to` or later does not.
 */
export function matches(s: SessionRow, f: Filter, loadTime: number): boolean {
  return (
    (!f.tool || s.tool === f.tool) &&
    (!f.project || s.project === f.project) &&
    s.started < f.to &&
    f.from <= lastActivity(s, loadTime)
  );
}

/**
 * A cost as the store sums one: null only when some usage has no price and none has one;
 * otherwise the priced part, rounded to millionths of a dollar (0 with no usage at all).
 */
class CostSum {
  private sum = 0;
  private priced = false;
  private unpriced = false;

  add(cost: number | null, tokens: number): void {
    if (cost !== null) {
      this.sum += cost;
      this.priced = true;
    } else if (tokens > 0) {
      this.unpriced = true;
    }
  }

  get raw(): number {
    return this.sum;
  }

  shown(): number | null {
    return this.unpriced && !this.priced ? null : Math.round(this.sum * 1e6) / 1e6;
  }
}

const byName = <T>(key: (row: T) => string) => (a: T, b: T) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0);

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
  const rows = all.filter((s) => matches(s, f, loadTime));
  const hourly = f.to - f.from <= 48 * HOUR_MS;
  const buckets = bucketStarts(f.from, f.to, hourly).map((start) => ({
    start,
    cost: new CostSum(),
    tokens: 0,
    requests: 0,
    by_tool: {} as Record<string, number>,
  }));
  const total = new CostSum();
  const activeHours = new Set<number>();
  const byTool = new Map<string, Omit<OverviewToolRow, 'cost_usd'> & { cost: CostSum; hours: Set<number> }>();

  for (const s of rows) {
    total.add(s.cost_usd, s.tokens);
    let bucket = buckets[0];
    for (const b of buckets) if (b.start <= s.started) bucket = b;
    if (bucket) {
      bucket.tokens += s.tokens;
      bucket.requests += s.requests;
      bucket.cost.add(s.cost_usd, s.tokens);
      bucket.by_tool[s.tool] = (bucket.by_tool[s.tool] ?? 0) + (s.cost_usd ?? 0);
    }
    const end = lastActivity(s, loadTime);
    for (let t = s.started; t <= end; t += HOUR_MS) activeHours.add(Math.floor(t / HOUR_MS));

    let entry = byTool.get(s.tool);
    if (!entry) {
      entry = { tool: s.tool, cost: new CostSum(), tokens: 0, sessions: 0, requests: 0, active_hours: 0, cache_read: 0, hours: new Set() };
      byTool.set(s.tool, entry);
    }
    entry.cost.add(s.cost_usd, s.tokens);
    entry.tokens += s.tokens;
    entry.sessions += 1;
    entry.requests += s.requests;
    const firstHour = Math.floor(s.started / HOUR_MS);
    const span = Math.max(1, Math.ceil((end - s.started) / HOUR_MS));
    for (let h = 0; h < span; h++) entry.hours.add(firstHour + h);
  }

  const tokens = rows.reduce((sum, s) => sum + s.tokens, 0);
  const inScope = (tool: string, project: string | null) =>
    (!f.tool || f.tool === tool) && (!f.project || f.project === project);
  const lastActive: Record<string, number> = {};
  if (!empty) {
    // Gemini CLI's one session, five days old, left no usage: the store found it and knows when it
    // was last active, but it counts in no figure.
    if (inScope('gemini_cli', null)) lastActive.gemini_cli = loadTime - 5 * 24 * HOUR_MS;
    for (const s of all) {
      if (!inScope(s.tool, s.project)) continue;
      lastActive[s.tool] = Math.max(lastActive[s.tool] ?? 0, lastActivity(s, loadTime));
    }
  }

  return {
    cost_usd: total.shown(),
    unpriced_tokens: rows.filter((s) => s.cost_usd === null).reduce((sum, s) => sum + s.tokens, 0),
    tokens: tokenSplit(tokens),
    sessions: rows.length,
    requests: rows.reduce((sum, s) => sum + s.requests, 0),
    active_hours: activeHours.size,
    bucket: hourly ? 'hour' : 'day',
    buckets: buckets.map(({ cost, by_tool, ...b }): OverviewBucket => ({
      ...b,
      cost_usd: cost.shown(),
      by_tool: Object.fromEntries(Object.entries(by_tool).sort(byName(([tool]) => tool))),
    })),
    // In the store's order: by tool name.
    by_tool: [...byTool.values()].sort(byName((r) => r.tool)).map(({ hours, cost, ...row }) => ({
      ...row,
      cost_usd: cost.shown(),
      active_hours: hours.size,
      cache_read: row.tokens * CACHE_READS_PER_TOKEN,
    })),
    tools_detected: detected,
    tools_last_active: Object.fromEntries(Object.entries(lastActive).sort(byName(([tool]) => tool))),
  };
}

/**
 * Per tool, what the sync state counts: the sessions the statistics would count for the same
 * tool and range, and their tokens.
 */
export function toolTotals(
  all: SessionRow[],
  tool: string,
  from: number,
  to: number,
  loadTime: number,
): { sessions: number; tokens: number } {
  const rows = all.filter((s) => matches(s, { tool, project: null, from, to }, loadTime));
  return { sessions: rows.length, tokens: rows.reduce((sum, s) => sum + s.tokens, 0) };
}

interface Group {
  cost: CostSum;
  tokens: number;
  requests: number;
}

function addTo(g: Group, s: SessionRow): void {
  g.cost.add(s.cost_usd, s.tokens);
  g.tokens += s.tokens;
  g.requests += s.requests;
}

/**
 * As the store answers: each row's share of the table's cost, or of its tokens when nothing in
 * it is priced; the largest share first, then the most tokens.
 */
export function models(all: SessionRow[], f: Filter, loadTime: number): ModelStats[] {
  const groups = new Map<string, Group & { model: string; tool: string }>();
  for (const s of all) {
    if (!matches(s, f, loadTime)) continue;
    const key = `${s.tool}\u0000${s.model ?? ''}`;
    let g = groups.get(key);
    if (!g) {
      g = { model: s.model || 'unknown', tool: s.tool, cost: new CostSum(), tokens: 0, requests: 0 };
      groups.set(key, g);
    }
    addTo(g, s);
  }
  const rows = [...groups.values()];
  const allCost = rows.reduce((sum, g) => sum + g.cost.raw, 0);
  const allTokens = rows.reduce((sum, g) => sum + g.tokens, 0);
  const share = (g: Group) => (allCost > 0 ? g.cost.raw / allCost : allTokens >= 1 ? g.tokens / allTokens : 0);
  return rows
    .map((g) => ({ model: g.model, tool: g.tool, cost_usd: g.cost.shown(), tokens: g.tokens, requests: g.requests, share: share(g) }))
    .sort((a, b) => b.share - a.share || b.tokens - a.tokens);
}

/** As the store answers: the costliest first, unpriced projects after every priced one, then by tokens. */
export function projects(all: SessionRow[], f: Filter, loadTime: number): ProjectStats[] {
  const groups = new Map<string, Group & { tools: Set<string>; sessions: number; last_active: number }>();
  for (const s of all) {
    if (!matches(s, f, loadTime)) continue;
    const name = s.project ?? '(no project)';
    let g = groups.get(name);
    if (!g) {
      g = { cost: new CostSum(), tokens: 0, requests: 0, tools: new Set(), sessions: 0, last_active: 0 };
      groups.set(name, g);
    }
    addTo(g, s);
    g.tools.add(s.tool);
    g.sessions += 1;
    g.last_active = Math.max(g.last_active, Math.min(lastActivity(s, loadTime), f.to));
  }
  return [...groups.entries()]
    .map(([project, g]) => ({
      project,
      tools: [...g.tools].sort(),
      cost_usd: g.cost.shown(),
      sessions: g.sessions,
      requests: g.requests,
      tokens: g.tokens,
      last_active: g.last_active,
    }))
    .sort((a, b) => (b.cost_usd ?? -1) - (a.cost_usd ?? -1) || b.tokens - a.tokens);
}

/**
 * Whether one row, a group's head or a sub-agent, holds the query (in search form): in its id, title,
 * project, model (its id or its name) or branch, as the back end searches; never its tool, which the
 * tool filter picks.
 */
function rowHolds(r: SessionRow, q: string): boolean {
  // A title reads with its Markdown rendered, and is searched as it reads.
  const title = r.title && shownInlineText(r.title);
  const model = r.model && [r.model, modelLabel(r.model)];
  return [r.id, title, r.project, model, r.git_branch]
    .flat()
    .some((v) => !!v && searchForm(v).includes(q));
}

export function listSessions(
  all: SessionRow[],
  f: Filter,
  query: string | null | undefined,
  sort: string | null | undefined,
  limit: number | null | undefined,
  offset: number | null | undefined,
  loadTime: number,
): SessionPage {
  let rows = all.filter((s) => matches(s, f, loadTime));
  const q = searchForm(query ?? '');
  // A group is found by any of its rows.
  if (q) rows = rows.filter((s) => [s, ...(s.subagents ?? [])].some((r) => rowHolds(r, q)));
  if (sort === 'cost') {
    const cost = (s: SessionRow) => s.cost_usd ?? -Infinity;
    rows = [...rows].sort((a, b) => (cost(a) === cost(b) ? 0 : cost(a) < cost(b) ? 1 : -1));
  } else {
    rows = [...rows].sort(byRecency(loadTime));
  }
  const start = offset ?? 0;
  const count = limit ?? 50;
  return { total: rows.length, items: rows.slice(start, start + count) };
}
