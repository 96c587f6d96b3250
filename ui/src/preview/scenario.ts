import { TOOL_IDS } from '../tools';
import type { Phase, StatusSnapshot, ThemeName, UpdateInfo } from '../types';

const PHASES: Phase[] = ['logged_out', 'needs_consent', 'paused', 'syncing', 'idle', 'attention', 'offline'];

/** What the page address asks the preview to show. */
export interface Scenario {
  phase: Phase;
  theme: ThemeName;
  screen: string | null;
  limits: string | null;
  /** `blocked`: the hook can't go in here; `stuck`: it is on and can't be turned off. */
  hook: string | null;
  update: string | null;
  empty: boolean;
  slow: boolean;
  fail: boolean;
  /**
   * Eleven assistants found (ten with sessions), one with no priced model, models whose ids read
   * alike, very long names, Markdown in titles and Copilot chats without usage.
   */
  crowded: boolean;
  /** Every cost shrunk to fractions of a cent. */
  cents: boolean;
}

export function readScenario(search: string): Scenario {
  const q = new URLSearchParams(search);
  const phase = q.get('phase');
  const theme = q.get('theme');
  return {
    phase: PHASES.includes(phase as Phase) ? (phase as Phase) : 'idle',
    theme: theme === 'light' || theme === 'dark' ? theme : 'system',
    screen: q.get('screen'),
    limits: q.get('limits'),
    hook: q.get('hook'),
    update: q.get('update'),
    empty: q.has('empty'),
    slow: q.has('slow'),
    fail: q.has('fail'),
    crowded: q.has('crowded'),
    cents: q.has('cents'),
  };
}

export const PREVIEW_UPDATE: UpdateInfo = {
  version: '0.4.1',
  notes: 'Faster first sync on large histories.\nFixes the tray icon staying orange after you go back online.',
};

const PREVIEW_TOOLS = ['claude_code', 'codex', 'copilot', 'gemini_cli', 'cursor'];
/** The `crowded` scenario's assistants with sessions in the store: all whose sessions Vigil reads. */
export const CROWDED_TOOLS: string[] = TOOL_IDS.filter((tool) => !['cursor', 'windsurf', 'kiro'].includes(tool));

/** The assistants with sessions in the store. */
export function detectedTools(sc: Scenario): string[] {
  if (sc.empty) return [];
  return sc.crowded ? CROWDED_TOOLS : PREVIEW_TOOLS;
}

/**
 * The state's tool list. A crowded home lists every supported tool in the tools' order, as the
 * back end does, Cursor found (without sessions) and two not found; the plain preview lists five.
 */
function stateTools(sc: Scenario): { tool: string; detected: boolean }[] {
  if (!sc.crowded) return PREVIEW_TOOLS.map((tool) => ({ tool, detected: true }));
  return TOOL_IDS.map((tool) => ({ tool, detected: tool === 'cursor' || CROWDED_TOOLS.includes(tool) }));
}

const PREVIEW_URL = 'https://app.harborlume.example';

/** A tool's sessions and tokens in a time range, counted as the statistics count them. */
export type ToolTotals = (tool: string, from: number, to: number) => { sessions: number; tokens: number };

const WEEK_MS = 7 * 86_400_000;

export function initialState(sc: Scenario, loadTime: number, totals: ToolTotals): StatusSnapshot {
  // Today from the local midnight, the week as the last 7 × 24 hours, both up to load time.
  const midnight = new Date(loadTime).setHours(0, 0, 0, 0);
  const today = (tool: string) => totals(tool, midnight, loadTime + 1);
  const week = (tool: string) => totals(tool, loadTime - WEEK_MS, loadTime + 1);
  const withUpdate = sc.update === 'available' || sc.update === 'downloading';
  return {
    phase: sc.phase,
    status_line: 'Up to date',
    account: {
      email: 'robin.hale@example.com',
      name: 'Robin Hale',
      workspace_id: 'w1',
      workspace_name: 'Lanternfish Labs',
    },
    content_capture: { enabled: false, policy: 'optional', reason: 'member_choice', can_change: true },
    last_sync_at: loadTime - 3 * 60_000,
    next_retry_at: null,
    error: sc.phase === 'offline' ? 'The network is unreachable.' : null,
    backfill_done: 0,
    backfill_total: 0,
    tools: stateTools(sc).map(({ tool, detected }) => ({
      tool,
      detected,
      sessions_today: today(tool).sessions,
      tokens_today: today(tool).tokens,
      sessions_7d: week(tool).sessions,
      tokens_7d: week(tool).tokens,
      backfill_done: 0,
      backfill_total: 0,
      errors: 0,
    })),
    theme: sc.theme,
    paused: sc.phase === 'paused',
    autostart: true,
    dashboard_url: PREVIEW_URL,
    ingest_url: PREVIEW_URL,
    dev: false,
    demo: true,
    version: '0.3.1-dev',
    os: 'macos',
    initial_screen: sc.screen,
    auto_update: true,
    update: withUpdate ? PREVIEW_UPDATE : null,
    update_progress: sc.update === 'downloading' ? 42 : null,
  };
}
