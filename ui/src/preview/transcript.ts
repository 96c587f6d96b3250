import type { SessionDetail, SessionRow, Turn } from '../types';
import { mulberry32, pick } from './random';

const TOOLS = ['Read', 'Grep', 'Bash', 'Edit', 'Glob', 'Write'];

const ASSISTANT_LINES = [
  'Let me look at how uploads are scheduled first.',
  'Checking the tests that cover this.',
  "I'll search for every caller before changing it.",
];

const USER_LINES = [
  'Looks right. Also add a test for the cap.',
  'Can you keep the old behaviour behind a flag?',
  'Go ahead and run the full suite.',
];

const FILES = ['src/sync/outbox.rs', 'src/sync/retry.rs', 'ui/src/screens/Overview.tsx', 'src/insights/prices.rs'];

const SEARCHES = ['"schedule_upload" src/', '"backoff" src/sync', '"dedup_key" src/', '"cache_read" ui/src'];

const TEST_RUN = `running 14 tests
test sync::retry::backs_off_after_failure ... FAILED
test sync::retry::caps_at_one_hour ... ok

failures:
  expected delay 120s, got 30s

test result: FAILED. 13 passed; 1 failed`;

const EXCERPT = `fn next_delay(failures: u32) -> Duration {
    let steps = [30, 120, 600, 1800, 3600];
    Duration::from_secs(steps[failures.min(4) as usize])
}`;

const MARKDOWN_ANSWER = `The retry delay is picked from a fixed table, so the first failure waits 30 seconds.

**The cap is applied after the lookup.**

- The counter resets after a successful pass.
- A server's retry-after wins when it is longer.

\`\`\`rust
let delay = next_delay(failures).max(retry_after);
\`\`\`

I'll add a test that covers the cap next.`;

function callText(tool: string, draw: () => number): string {
  if (tool === 'Bash') return 'cargo test --package sync -- retry';
  if (tool === 'Grep') return pick(draw, SEARCHES);
  return pick(draw, FILES);
}

function seedOf(id: string): number {
  let sum = 7;
  for (let i = 0; i < id.length; i++) sum += id.charCodeAt(i);
  return sum;
}

/** As the back end decides: only Claude Code and Codex leave files that read turn by turn. */
const TRANSCRIPT_TOOLS: ReadonlySet<string> = new Set(['claude_code', 'codex']);

/** A repeatable conversation for a generated session. */
export function transcript(session: SessionRow): SessionDetail {
  if (!TRANSCRIPT_TOOLS.has(session.tool)) return { session, turns: [], truncated: false, keeps_transcripts: false };
  const draw = mulberry32(seedOf(session.id));
  const steps = Math.min(session.requests, 12);
  const perTurnCost = session.cost_usd === null ? null : session.cost_usd / steps;
  const turn = (at: number, kind: Turn['kind'], text: string, toolName: string | null = null): Turn => ({
    at,
    kind,
    text,
    model: null,
    tool_name: toolName,
    tokens: null,
    cost_usd: null,
  });
  // Each reply is one request: its tokens are about the session's share per request, split as the
  // store counts them (input, output and cache writes; the cache reads on top).
  const perRequest = session.tokens / Math.max(1, session.requests);
  const assistant = (at: number, text: string): Turn => {
    const total = Math.round(perRequest * (0.8 + draw() * 0.4));
    const input = Math.round(total * 0.6);
    const output = Math.round(total * 0.3);
    return {
      ...turn(at, 'assistant', text),
      model: session.model,
      tokens: { input, output, cache_read: Math.round(total * (6 + draw() * 6)), cache_write: total - input - output },
      cost_usd: perTurnCost,
    };
  };

  const turns: Turn[] = [
    turn(
      session.started,
      'system',
      `Session started in ${session.project ?? 'a folder'} on ${session.git_branch ?? 'no branch'}.`,
    ),
    turn(session.started, 'user', session.title ?? 'Can you look at the failing test in the sync module and fix it?'),
  ];

  let at = session.started;
  for (let step = 0; step < steps; step++) {
    at += 20_000 + draw() * 60_000;
    const tool = pick(draw, TOOLS);
    if (step % 3 !== 2) {
      turns.push(assistant(at, pick(draw, ASSISTANT_LINES)));
      turns.push(turn(at, 'tool_call', callText(tool, draw), tool));
      turns.push(turn(at + 900, 'tool_result', tool === 'Bash' ? TEST_RUN : EXCERPT, tool));
    } else {
      turns.push(assistant(at, MARKDOWN_ANSWER));
    }
    if (step < steps - 1) {
      at += 30_000;
      turns.push(turn(at, 'user', pick(draw, USER_LINES)));
    }
  }
  return { session, turns, truncated: session.requests > 12, keeps_transcripts: true };
}
