import type { ToolLimits } from '../types';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

function claudeEntry(limits: string | null, hook: boolean, now: number): ToolLimits {
  const base = { tool: 'claude_code', plan: 'Max' as string | null, hook };
  if (!hook) {
    return {
      ...base,
      status: 'unavailable',
      windows: [],
      note: 'Turn on Claude Code limits to see your 5-hour and weekly use here.',
      as_of: null,
    };
  }
  switch (limits) {
    case 'waiting':
      return { ...base, status: 'unavailable', windows: [], note: 'Appears after your next Claude Code message.', as_of: null };
    case 'api':
      return {
        ...base,
        plan: null,
        status: 'unavailable',
        windows: [],
        note: "Claude Code didn't report plan limits. They show for Pro and Max sign-ins, not API keys.",
        as_of: now - 2 * MIN,
      };
    case 'old':
      return {
        ...base,
        status: 'ok',
        windows: [
          { label: '5h', used_pct: 0, resets_at: null },
          { label: 'Week', used_pct: 81, resets_at: now + 3.4 * DAY },
        ],
        note: 'The 5-hour window reset since last reading. Older reading. It updates on your next Claude Code message.',
        as_of: now - 7 * HOUR,
      };
    default:
      return {
        ...base,
        status: 'ok',
        windows: [
          { label: '5h', used_pct: 5, resets_at: now + 3.2 * HOUR },
          { label: 'Week', used_pct: 15, resets_at: now + 3.4 * DAY },
        ],
        note: null,
        as_of: now - 4 * MIN,
      };
  }
}

const CODEX_ENTRY = (now: number): ToolLimits => ({
  tool: 'codex',
  plan: 'Plus',
  status: 'ok',
  windows: [
    { label: '5h', used_pct: 78, resets_at: now + 0.7 * HOUR },
    { label: 'Week', used_pct: 93, resets_at: now + 1.2 * DAY },
  ],
  note: null,
  as_of: now - 12 * MIN,
});

const CURSOR_ENTRY: ToolLimits = {
  tool: 'cursor',
  plan: null,
  status: 'unavailable',
  windows: [],
  note: 'Cursor keeps its limits on its servers.',
  as_of: null,
};

/**
 * The limits view. With the tools that have rows in the store (the crowded home) it is built as the
 * back end builds it: those tools by name, then Cursor, and a note for every tool whose limits
 * can't be read; otherwise Claude Code, Codex and Cursor.
 */
export function usageLimits(limits: string | null, hook: boolean, now: number, storeTools: string[] | null = null): ToolLimits[] {
  const entry = (tool: string): ToolLimits => {
    if (tool === 'claude_code') return claudeEntry(limits, hook, now);
    if (tool === 'codex') return CODEX_ENTRY(now);
    if (tool === 'cursor') return CURSOR_ENTRY;
    return { tool, plan: null, status: 'unavailable', windows: [], note: "Vigil can't read this tool's limits yet.", as_of: null };
  };
  const tools = storeTools === null ? ['claude_code', 'codex', 'cursor'] : [...[...storeTools].sort(), 'cursor'];
  return tools.map(entry);
}
