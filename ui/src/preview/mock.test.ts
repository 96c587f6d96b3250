import { describe, expect, it } from 'vitest';
import { rangeBounds, toFilter } from '../ranges';
import { modelShareOfTool } from '../screens/overview/logic';
import type {
  ModelStats,
  ProjectStats,
  RecentSessionRow,
  SessionDetail,
  SessionPage,
  StatsOverview,
  StatusSnapshot,
  ToolLimits,
} from '../types';
import { createPreview, HOOK_BLOCKED, HOOK_STUCK } from './mock';

const LOAD = new Date(2025, 2, 12, 15, 20).getTime(); // a Wednesday afternoon, local time

function preview(search = '') {
  const later: (() => void)[] = [];
  const p = createPreview({
    search,
    loadTime: LOAD,
    wait: (ms) => (ms === 1_200 ? new Promise<void>((resolve) => later.push(resolve)) : Promise.resolve()),
  });
  return { p, runLater: async () => later.splice(0).forEach((f) => f()) };
}

const filterFor = (range: 'today' | '7d' | '90d', extra = {}) => ({
  ...toFilter({ tool: null, project: null, range }, LOAD),
  ...extra,
});

describe('preview data', () => {
  it('is the same for the same address, newest first, with sub-agents and running sessions', async () => {
    const a = preview().p;
    const b = preview().p;
    expect(a.sessions.length).toBeGreaterThan(300);
    expect(a.sessions).toEqual(b.sessions);
    expect(a.sessions.every((s, i) => i === 0 || a.sessions[i - 1].started >= s.started)).toBe(true);
    expect(a.sessions.some((s) => (s.subagents ?? []).length > 0)).toBe(true);
    expect(a.sessions.every((s) => s.started <= LOAD)).toBe(true);
    expect(a.sessions.filter((s) => s.ended === null).every((s) => s.started + 1 > LOAD - 6 * 3_600_000)).toBe(true);

    const id = a.sessions[3].id;
    expect(await a.mockCall('session_detail', { tool: 'x', id })).toEqual(await b.mockCall('session_detail', { id }));
  });

  it('adds up the overview from the sessions the filter keeps', async () => {
    const { p } = preview();
    const filter = filterFor('7d', { tool: 'codex' });
    const ov = (await p.mockCall('stats_overview', { filter })) as StatsOverview;
    const page = (await p.mockCall('list_sessions', { filter, limit: 1000, offset: 0 })) as SessionPage;
    expect(ov.sessions).toBe(page.total);
    expect(ov.requests).toBe(page.items.reduce((n, s) => n + s.requests, 0));
    expect(ov.bucket).toBe('day');
    expect(ov.buckets).toHaveLength(7);
    expect(ov.by_tool.map((t) => t.tool)).toEqual(['codex']);
    expect(ov.buckets.reduce((n, b) => n + b.tokens, 0)).toBe(page.items.reduce((n, s) => n + s.tokens, 0));
  });

  it('gives empty statistics whose buckets still cover the range', async () => {
    const { p } = preview('?empty');
    const today = filterFor('today');
    const ov = (await p.mockCall('stats_overview', { filter: today })) as StatsOverview;
    // No usage costs nothing: 0, as the store answers, not the null of an unknown price.
    expect(ov).toMatchObject({ cost_usd: 0, sessions: 0, tools_detected: [], tools_last_active: {}, bucket: 'hour' });
    expect(ov.buckets).toHaveLength(16);
    expect(ov.buckets[0].start).toBe(rangeBounds('today', LOAD).from);
    expect(await p.mockCall('stats_models', { filter: today })).toEqual([]);
  });

  it('fails every command but get_state and usage_limits in the failing scenario', async () => {
    const { p } = preview('?fail');
    expect(((await p.mockCall('get_state')) as StatusSnapshot).phase).toBe('idle');
    expect(((await p.mockCall('usage_limits')) as ToolLimits[]).map((l) => l.tool)).toEqual(['claude_code', 'codex', 'cursor']);
    await expect(p.mockCall('preview_payload')).rejects.toBe("Couldn't read the local usage database. Try again in a moment.");
  });

  it('answers a missing session with its sentence and caps transcripts at twelve steps', async () => {
    const { p } = preview();
    await expect(p.mockCall('session_detail', { id: 'nope' })).rejects.toBe("That session isn't on this computer any more.");
    const long = p.sessions.find((s) => s.tool === 'claude_code' && s.requests > 12)!;
    const detail = (await p.mockCall('session_detail', { id: long.id })) as SessionDetail;
    expect(detail.truncated).toBe(true);
    expect(detail.turns.slice(0, 2).map((t) => t.kind)).toEqual(['system', 'user']);
    expect(detail.turns.filter((t) => t.kind === 'user')).toHaveLength(12);
  });
});

describe('preview sessions as the back end gives them', () => {
  it('finds a title by the words it shows, not by its Markdown', async () => {
    const { p } = preview('?crowded');
    const search = async (query: string) =>
      ((await p.mockCall('list_sessions', { filter: filterFor('90d'), query, limit: 50, offset: 0 })) as SessionPage).items.map((s) => s.title);
    expect(await search('the dashboard load usage_q rows')).toEqual(['Make the **dashboard** load `usage_q` rows lazily']);
    expect(await search('**dashboard**')).toEqual([]);
  });

  it('finds a session by the name its row shows for its model, as by its id, and never by its tool', async () => {
    const { p } = preview();
    const ids = async (query: string | null, tool: string | null = null) =>
      (
        (await p.mockCall('list_sessions', { filter: filterFor('90d', { tool }), query, limit: 1000, offset: 0 })) as SessionPage
      ).items.map((s) => s.id);
    const sonnet = await ids('claude-sonnet-4-5');
    expect(sonnet.length).toBeGreaterThan(5);
    expect(await ids('Claude Sonnet 4.5')).toEqual(sonnet);
    // A sub-agent's model finds its group, by either name.
    const haiku = await ids('haiku');
    expect(haiku.length).toBeGreaterThan(5);
    expect(await ids('HAIKU 4.5')).toEqual(haiku);
    expect(await ids('GitHub Copilot')).toEqual([]);
  });

  it('finds a group by any of its rows, runs of white space as one space', async () => {
    const { p } = preview();
    const group = p.sessions.find((s) => (s.subagents ?? []).length > 0 && s.started > LOAD - 80 * 86_400_000)!;
    const sub = group.subagents![0];
    const words = sub.title!.split(' ');
    const query = `  ${words[0].toUpperCase()}  ${words.slice(1).join('\t ')} `;
    const page = (await p.mockCall('list_sessions', { filter: filterFor('90d'), query, limit: 1000, offset: 0 })) as SessionPage;
    expect(page.items.map((s) => s.id)).toContain(group.id);
    // Sub-agents are never rows of their own.
    expect(page.items.map((s) => s.id)).not.toContain(sub.id);
  });

  it('heads a group with the figures of all its rows, from its first start to its last end', () => {
    const { p } = preview();
    const groups = p.sessions.filter((s) => (s.subagents ?? []).length > 0);
    expect(groups.length).toBeGreaterThan(10);
    for (const g of groups) {
      const subs = g.subagents!;
      const detail = p.sessions.find((s) => s.id === g.id)!;
      expect(detail.tokens).toBeGreaterThan(subs.reduce((n, s) => n + s.tokens, 0));
      expect(g.started).toBe(Math.min(g.started, ...subs.map((s) => s.started)));
      if (g.ended !== null) expect(g.ended).toBe(Math.max(...subs.map((s) => s.ended!), g.ended));
    }
    // One whose sub-agent ran past the root's own end: the group ends with the sub-agent.
    const longer = groups.find((g) => g.subagents!.some((s) => s.ended !== null && g.ended === s.ended));
    expect(longer).toBeDefined();
  });

  it('counts a group on every day it was active, as the store counts its usage', async () => {
    const { p } = preview();
    const midnight = (t: number) => new Date(t).setHours(0, 0, 0, 0);
    // A group that began one day and was still active after the next midnight.
    const late = p.sessions.find((s) => s.ended !== null && midnight(s.ended) > s.started)!;
    expect(late).toBeDefined();
    const from = midnight(late.ended!);
    const filter = { tool: late.tool, project: null, from, to: from + 86_400_000 };
    const page = (await p.mockCall('list_sessions', { filter, limit: 1000, offset: 0 })) as SessionPage;
    const ov = (await p.mockCall('stats_overview', { filter })) as StatsOverview;
    expect(page.items.map((s) => s.id)).toContain(late.id);
    expect(ov.sessions).toBe(page.total);
  });

  it('files a group in the recent lists by its last activity', async () => {
    const { p } = preview();
    const recent = (await p.mockCall('recent_sessions')) as RecentSessionRow[];
    const times = recent.map((r) => Date.parse(r.last_activity_at));
    expect(times).toEqual([...times].sort((a, b) => b - a));
    const page = (await p.mockCall('list_sessions', { filter: filterFor('90d'), limit: 30, offset: 0 })) as SessionPage;
    expect(page.items.map((s) => new Date(s.ended ?? LOAD).toISOString())).toEqual(recent.map((r) => r.last_activity_at));
    expect(page.items.map((s) => s.tokens)).toEqual(recent.map((r) => r.tokens));
  });

  it('gives no turns for a tool that keeps no transcript, and the row its tokens by kind', async () => {
    const { p } = preview();
    const detail = async (tool: string) =>
      (await p.mockCall('session_detail', { id: p.sessions.find((s) => s.tool === tool)!.id })) as SessionDetail;
    const copilot = await detail('copilot');
    expect([copilot.turns, copilot.keeps_transcripts]).toEqual([[], false]);
    for (const tool of ['claude_code', 'codex']) expect((await detail(tool)).keeps_transcripts, tool).toBe(true);
    for (const s of p.sessions) {
      const split = s.token_split!;
      expect(split.input + split.output + split.cache_write).toBe(s.tokens);
      expect(split.cache_read).toBeGreaterThan(s.tokens);
    }
  });
});

describe('preview state', () => {
  it('starts from the address and follows the commands, telling listeners in order', async () => {
    const { p, runLater } = preview('?phase=offline&theme=dark&screen=sessions&update=downloading');
    expect(p.state).toMatchObject({
      phase: 'offline',
      error: 'The network is unreachable.',
      theme: 'dark',
      initial_screen: 'sessions',
      update: { version: '0.4.1' },
      update_progress: 42,
    });
    const seen: string[] = [];
    p.onState((s) => seen.push(`a:${s.phase}`));
    const stop = p.onState((s) => seen.push(`b:${s.phase}`));

    await p.mockCall('logout');
    expect(p.state.account).not.toBeNull();
    await p.mockCall('login');
    stop();
    await p.mockCall('set_paused', { paused: true });
    await p.mockCall('set_paused', { paused: false });
    expect(seen).toEqual(['a:logged_out', 'b:logged_out', 'a:idle', 'b:idle', 'a:paused', 'a:idle']);

    await p.mockCall('sync_now');
    expect(p.state).toMatchObject({ phase: 'syncing', status_line: 'Uploading' });
    await runLater();
    expect(p.state).toMatchObject({ phase: 'idle', status_line: 'Up to date' });
    expect(p.state.last_sync_at).toBeGreaterThan(LOAD);
  });

  it('answers update checks and the hook switch per scenario', async () => {
    const upToDate = preview('?update=uptodate').p;
    expect(await upToDate.mockCall('check_update')).toBeNull();
    expect(upToDate.state.update).toBeNull();
    await expect(preview('?update=error').p.mockCall('check_update')).rejects.toMatch(/^Couldn't check for updates/);

    const { p } = preview('?limits=off');
    const before = (await p.mockCall('usage_limits')) as ToolLimits[];
    expect(before[0]).toMatchObject({ hook: false, status: 'unavailable' });
    expect(await p.mockCall('set_claude_hook', { enabled: true })).toEqual({ detected: true, on: true });
    const after = (await p.mockCall('usage_limits')) as ToolLimits[];
    expect(after[0]).toMatchObject({ hook: true, status: 'ok', plan: 'Max' });
  });

  it('refuses to move a blocked hook with its sentence, and only that way', async () => {
    const blocked = preview('?hook=blocked').p;
    expect(await blocked.mockCall('claude_hook')).toEqual({ detected: true, on: false, blocked: HOOK_BLOCKED });
    expect(((await blocked.mockCall('usage_limits')) as ToolLimits[])[0]).toMatchObject({ hook: false });
    await expect(blocked.mockCall('set_claude_hook', { enabled: true })).rejects.toBe(HOOK_BLOCKED);
    expect(await blocked.mockCall('set_claude_hook', { enabled: false })).toEqual({ detected: true, on: false, blocked: HOOK_BLOCKED });

    const stuck = preview('?hook=stuck&limits=off').p;
    expect(await stuck.mockCall('claude_hook')).toEqual({ detected: true, on: true, blocked: HOOK_STUCK });
    await expect(stuck.mockCall('set_claude_hook', { enabled: false })).rejects.toBe(HOOK_STUCK);
    expect(await stuck.mockCall('claude_hook')).toEqual({ detected: true, on: true, blocked: HOOK_STUCK });
  });
});

describe('preview screens', () => {
  const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
  // The page asks a moment after the preview loaded, as the window does.
  const ask = (range: 'today' | '7d' | '90d', tool: string | null = null) =>
    toFilter({ tool, project: null, range }, LOAD + 60_000);

  it.each(['', '?crowded', '?cents', '?empty'])('tell one story in the scenario "%s"', async (search) => {
    const { p } = preview(search);
    const call = async <T>(name: string, filter: object) => (await p.mockCall(name, { filter })) as T;

    for (const range of ['today', '7d', '90d'] as const) {
      const filter = ask(range);
      const ov = await call<StatsOverview>('stats_overview', filter);
      const models = await call<ModelStats[]>('stats_models', filter);
      const projects = await call<ProjectStats[]>('stats_projects', filter);
      const where = `${range}: `;

      expect(sum(projects.map((r) => r.sessions)), where).toBe(ov.sessions);
      expect(sum(models.map((m) => m.tokens)), where).toBe(sum(ov.by_tool.map((r) => r.tokens)));
      expect(ov.by_tool.map((r) => r.tool), where).toEqual(ov.by_tool.map((r) => r.tool).sort());
      for (const row of ov.by_tool) {
        // A tool card names its tool's first model as the top one, with its part of the tool.
        const own = models.filter((m) => m.tool === row.tool);
        const parts = own.map((m) => modelShareOfTool(m, row));
        expect(parts[0], `${where}${row.tool}'s top model`).toBe(Math.max(...parts));
        // Models, narrowed to the tool, shares the whole of it out.
        const narrowed = await call<ModelStats[]>('stats_models', ask(range, row.tool));
        expect(sum(narrowed.map((m) => m.share)), `${where}${row.tool}'s shares`).toBeCloseTo(1, 9);
        expect(narrowed[0].model, `${where}${row.tool}'s top model on Models`).toBe(own[0].model);
      }
    }

    // Activity's figures for today are the overview's for today.
    const today = await call<StatsOverview>('stats_overview', ask('today'));
    const activity = p.state.tools.map((t) => [t.tool, t.sessions_today, t.tokens_today]);
    const overview = p.state.tools.map((t) => {
      const row = today.by_tool.find((r) => r.tool === t.tool);
      return [t.tool, row?.sessions ?? 0, row?.tokens ?? 0];
    });
    expect(activity).toEqual(overview);
    for (const t of p.state.tools.filter((x) => x.sessions_today > 0)) expect(today.tools_last_active[t.tool]).toBeDefined();
  });
});
