import type { LimitWindow, ToolLimits } from '../types';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

/** A reading's two windows: how full each is and in how long it resets (null: no reset time). */
function windows(now: number, five: [number, number | null], week: [number, number]): LimitWindow[] {
  return [
    { label: '5h', used_pct: five[0], resets_at: five[1] === null ? null : now + five[1] },
    { label: 'Week', used_pct: week[0], resets_at: now + week[1] },
  ];
}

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
        windows: windows(now, [0, null], [81, 3.4 * DAY]),
        note: 'The 5-hour window reset since last reading. Older reading. It updates on your next Claude Code message.',
        as_of: now - 7 * HOUR,
      };
    default:
      return {
        ...base,
        status: 'ok',
        windows: windows(now, [5, 3.2 * HOUR], [15, 3.4 * DAY]),
        note: null,
        as_of: now - 4 * MIN,
      };
  }
}

const codexEntry = (now: number): ToolLimits => ({
  tool: 'codex',
  plan: 'Plus',
  status: 'ok',
  windows: windows(now, [78, 0.7 * HOUR], [93, 1.2 * DAY]),
  note: null,
  as_of: now - 12 * MIN,
});

const unavailable = (tool: string, note: string): ToolLimits => ({ tool, plan: null, status: 'unavailable', windows: [], note, as_of: null });

/**
 * The limits view. With the tools that have rows in the store (the crowded home) it is built as the
 * back end builds it: those tools by name, then Cursor, and a note for every tool whose limits
 * can't be read; otherwise Claude Code, Codex and Cursor.
 */
export function usageLimits(limits: string | null, hook: boolean, now: number, storeTools: string[] | null = null): ToolLimits[] {
  const entry = (tool: string): ToolLimits => {
    if (tool === 'claude_code') return claudeEntry(limits, hook, now);
    if (tool === 'codex') return codexEntry(now);
    if (tool === 'cursor') return unavailable(tool, 'Cursor keeps its limits on its servers.');
    return unavailable(tool, "Vigil can't read this tool's limits yet.");
  };
  const tools = storeTools === null ? ['claude_code', 'codex', 'cursor'] : [...[...storeTools].sort(), 'cursor'];
  return tools.map(entry);
}
