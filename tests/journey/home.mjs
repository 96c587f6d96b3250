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
