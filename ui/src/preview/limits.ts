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

export function usageLimits(limits: string | null, hook: boolean, now: number): ToolLimits[] {
  return [
    claudeEntry(limits, hook, now),
    {
      tool: 'codex',
      plan: 'Plus',
      status: 'ok',
      windows: [
        { label: '5h', used_pct: 78, resets_at: now + 0.7 * HOUR },
        { label: 'Week', used_pct: 93, resets_at: now + 1.2 * DAY },
      ],
      note: null,
      as_of: now - 12 * MIN,
    },
    { tool: 'cursor', plan: null, status: 'unavailable', windows: [], note: 'Cursor keeps its limits on its servers.', as_of: null },
  ];
}
