// The journey's home folder: the corpus generator's Claude Code and Codex history, plus one small
// history for each other assistant that keeps token counts on this computer, all from the last
// two days. Returns the totals a correct import stores, per tool, in the generator's shape.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const HOUR = 3600_000;

const put = (home, rel, text) => {
  const file = path.join(home, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};
const lines = (items) => items.map((item) => JSON.stringify(item)).join('\n') + '\n';

function totals({ requests, input = 0, output = 0, cache_read = 0, cw5 = 0, cw1h = 0, reasoning = 0 }) {
  return { requests, input, output, cache_read, cw5, cw1h, reasoning };
}

// The other assistants' files, in the shapes the collector's own tests use; the totals follow
// each format's rules (cached input taken out of the input, thoughts counted as output, ...).
function otherAssistants(home, now) {
  const base = Math.floor((now - 26 * HOUR) / HOUR) * HOUR;
  const at = (minutes) => new Date(base + minutes * 60_000).toISOString();
  const ms = (minutes) => base + minutes * 60_000;
  const expected = {};

  put(home, '.copilot/session-state/cli-sess-1/events.jsonl', lines([
    { type: 'session.start', id: 'ev-1', timestamp: at(0), data: { context: { cwd: '/home/dev/cli' } } },
    {
      type: 'session.usage_record',
      id: 'ev-2',
      timestamp: at(1),
      data: {
        usage: {
          model: 'gpt-4.1',
          inputTokens: 1000,
          outputTokens: 200,
          cacheReadTokens: 800,
          cacheWriteTokens: 100,
          reasoningTokens: 50,
        },
      },
    },
  ]));
  expected.copilot = totals({ requests: 1, input: 100, output: 200, cache_read: 800, cw5: 100, reasoning: 50 });

  put(home, '.gemini/tmp/9f8e7d6c/chats/session-journey-gem1.json', JSON.stringify({
    sessionId: 'gem-1',
    projectHash: '9f8e7d6c',
    startTime: at(10),
    messages: [
      { id: 'm1', timestamp: at(10), type: 'user', content: 'explain the build' },
      {
        id: 'm2',
        timestamp: at(11),
        type: 'gemini',
        model: 'gemini-2.5-pro',
        tokens: { input: 100, cached: 150, output: 30, thoughts: 10, tool: 20 },
      },
    ],
  }));
  expected.gemini_cli = totals({ requests: 1, input: 20, output: 40, cache_read: 100, reasoning: 10 });

  const qwen = (minutes, uuid, usageMetadata) => ({
    uuid,
    sessionId: 'qwen-1',
    timestamp: at(minutes),
    type: 'assistant',
    cwd: '/home/dev/q',
    gitBranch: 'dev',
    version: '0.0.14',
    model: 'qwen3-coder-plus',
    usageMetadata,
  });
  put(home, '.qwen/projects/-home-dev-q/chats/qwen-1.jsonl', lines([
    { uuid: 'q0', sessionId: 'qwen-1', timestamp: at(20), type: 'user' },
    qwen(21, 'q1', {
      promptTokenCount: 1000,
      cachedContentTokenCount: 400,
      candidatesTokenCount: 200,
      thoughtsTokenCount: 50,
      totalTokenCount: 1250,
    }),
  ]));
  expected.qwen_code = totals({ requests: 1, input: 600, output: 250, cache_read: 400, reasoning: 50 });

  const message = {
    id: 'msg_oc1',
    sessionID: 'ses_oc1',
    role: 'assistant',
    time: { created: ms(30) },
    modelID: 'claude-sonnet-4',
    providerID: 'anthropic',
    path: { cwd: '/home/dev/site' },
    tokens: { input: 200, output: 10, reasoning: 5, cache: { read: 300, write: 40 } },
  };
  put(home, '.local/share/opencode/storage/message/ses_oc1/msg_oc1.json', JSON.stringify(message));
  expected.opencode = totals({ requests: 1, input: 200, output: 15, cache_read: 300, cw5: 40, reasoning: 5 });

  const request = (minutes, tokens) => ({
    ts: ms(minutes),
    type: 'say',
    say: 'api_req_started',
    text: JSON.stringify(tokens),
    modelInfo: { modelId: 'claude-sonnet-4', providerId: 'anthropic' },
  });
  const tasks = '.config/Code/User/globalStorage';
  put(home, `${tasks}/saoudrizwan.claude-dev/tasks/${ms(40)}/ui_messages.json`, JSON.stringify([
    { ts: ms(40), type: 'say', say: 'text', text: 'fix it' },
    request(41, { tokensIn: 10, tokensOut: 200, cacheReads: 5000, cacheWrites: 700 }),
  ]));
  expected.cline = totals({ requests: 1, input: 10, output: 200, cache_read: 5000, cw5: 700 });
  put(home, `${tasks}/rooveterinaryinc.roo-cline/tasks/roo-task-1/ui_messages.json`,
    JSON.stringify([request(45, { tokensIn: 20, tokensOut: 30 })]));
  expected.roo_code = totals({ requests: 1, input: 20, output: 30 });

  put(home, '.local/share/amp/threads/T-amp-1.json', JSON.stringify({
    v: 5,
    id: 'T-amp-1',
    messages: [
      { role: 'user', messageId: 0 },
      {
        role: 'assistant',
        messageId: 1,
        usage: {
          model: 'claude-sonnet-4',
          timestamp: at(50),
          inputTokens: 12,
          outputTokens: 34,
          cacheReadInputTokens: 56,
          cacheCreationInputTokens: 78,
        },
      },
    ],
  }));
  expected.amp = totals({ requests: 1, input: 12, output: 34, cache_read: 56, cw5: 78 });
  return expected;
}

// The size of the generated history, in megabytes.
export const HOME_MB = 8;

// Writes the home under `root` (root/home) and returns { home, expected }.
export function generateHome(corpusProgram, root) {
  execFileSync(corpusProgram, ['--out', root, '--mb', String(HOME_MB), '--seed', '26'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const home = path.join(root, 'home');
  const generated = JSON.parse(fs.readFileSync(path.join(root, 'expected.json'), 'utf8')).expected;
  return { home, expected: { ...generated, ...otherAssistants(home, Date.now()) } };
}

// ---- sessions written for the transcript's tests -----------------------------------------------

/**
 * One Claude Code session in `home` as Claude Code writes it, of `turns` in order: { user: text },
 * { reply: text } or { tool: { name, command, output } } (a call and its result). Its times lie
 * within today, the sessions screen's default range, and end before `endsAt`.
 */
export function writeClaudeSession(home, { id, cwd = '/home/dev/src/harborlume-desktop', endsAt = Date.now(), turns }) {
  const lineCount = turns.reduce((n, t) => n + (t.tool ? 2 : 1), 0);
  const midnight = new Date(endsAt).setUTCHours(0, 0, 0, 0);
  const start = Math.max(midnight + 60_000, endsAt - 50 * 60_000);
  const step = Math.max(1, Math.floor((endsAt - 60_000 - start) / lineCount));
  const usage = { input_tokens: 1200, output_tokens: 800, cache_read_input_tokens: 40_000, cache_creation_input_tokens: 1000 };
  let parent = null;
  let n = 0;
  const line = (type, fields) => {
    const uuid = `${id.slice(0, 8)}-0000-4000-8000-${String(++n).padStart(12, '0')}`;
    const text = JSON.stringify({
      parentUuid: parent, isSidechain: false, userType: 'external', cwd, sessionId: id, version: '2.0.14',
      gitBranch: 'main', type, uuid, timestamp: new Date(start + n * step).toISOString(), ...fields,
    });
    parent = uuid;
    return text;
  };
  const assistant = (content) => ({
    message: { id: `msg_${n}`, type: 'message', role: 'assistant', model: 'claude-opus-4-5-20251101', content, usage },
  });
  const lines = [];
  for (const turn of turns) {
    if (turn.user !== undefined) {
      lines.push(line('user', { message: { role: 'user', content: turn.user } }));
    } else if (turn.reply !== undefined) {
      lines.push(line('assistant', assistant([{ type: 'text', text: turn.reply }])));
    } else {
      const { name, command, output } = turn.tool;
      const callId = `toolu_${n}`;
      lines.push(line('assistant', assistant([{ type: 'tool_use', id: callId, name, input: { command } }])));
      lines.push(line('user', {
        message: { role: 'user', content: [{ tool_use_id: callId, type: 'tool_result', content: output }] },
      }));
    }
  }
  const folder = path.join(home, '.claude/projects', cwd.replaceAll('/', '-'));
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${id}.jsonl`), lines.join('\n') + '\n');
}

/** A Markdown reply of a plan, a list and a code block. */
const PLAN = [
  'Here is the plan.', '', '**First** the retry table, then `next_delay`:', '', '- read the loop', '- add a test', '',
  '```rust', 'fn next_delay(n: u32) -> u64 {', '    [30, 120, 600][n.min(2) as usize]', '}', '```', '', 'Done.',
].join('\n');

/**
 * A session at the back end's cap of 2,000 turns: a prompt ("Step i: ..."), a Markdown reply
 * (every fiftieth as long as the back end lets a text be), a test run and its 60 lines of output.
 */
export function writeLongSession(home, { id = '5e55a0de-0000-4000-8000-000000002000', endsAt } = {}) {
  const output = Array.from({ length: 60 }, (_, i) => `line ${i}: ${'x'.repeat(70)}`).join('\n');
  const turns = [];
  for (let i = 0; i < 500; i++) {
    turns.push({ user: `Step ${i}: keep going with the retry work.` });
    turns.push({ reply: i % 50 === 0 ? 'y'.repeat(20_000) : PLAN });
    turns.push({ tool: { name: 'Bash', command: `cargo test -- retry::case_${i}`, output } });
  }
  writeClaudeSession(home, { id, endsAt, turns });
  return { id, title: 'Step 0: keep going with the retry work.', rows: 1500 };
}
