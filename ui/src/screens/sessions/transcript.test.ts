import { describe, expect, it } from 'vitest';
import { turn } from '../../testing/sessions';
import { searchForm } from '../../search';
import type { Turn } from '../../types';
import {
  lineCount,
  tokenTotals,
  transcriptCounts,
  transcriptItems,
  visibleItems,
} from './transcript';

const shape = (turns: Turn[]) =>
  transcriptItems(turns).map((item) =>
    item.kind === 'turn'
      ? `${item.key}:${item.turn.kind}`
      : `${item.key}:tool(${item.call?.text ?? '-'}>${item.result?.text ?? '-'})`,
  );

describe('transcript items', () => {
  it.each([
    ['a call and its result become one item', ['tool_call:a', 'tool_result:b'], ['0:tool(a>b)']],
    ['a call followed by a prompt has no output', ['tool_call:a', 'user:u'], ['0:tool(a>-)', '1:user']],
    ['a lone result has no input', ['assistant:x', 'tool_result:b'], ['0:assistant', '1:tool(->b)']],
    [
      'a result is paired only once',
      ['tool_call:a', 'tool_result:b', 'tool_result:c'],
      ['0:tool(a>b)', '2:tool(->c)'],
    ],
    ['two calls in a row', ['tool_call:a', 'tool_call:b', 'tool_result:c'], ['0:tool(a>-)', '1:tool(b>c)']],
    ['a call at the end', ['system:s', 'tool_call:a'], ['0:system', '1:tool(a>-)']],
  ])('%s', (_name, shapes, expected) => {
    const turns = shapes.map((s) => {
      const [kind, text] = s.split(':');
      return turn(kind as Turn['kind'], text);
    });
    expect(shape(turns)).toEqual(expected);
  });

  const turns = [
    turn('system', 'Session started'),
    turn('user', 'Fix the Retry loop'),
    turn('assistant', 'Looking.'),
    turn('tool_call', 'src/retry.rs', { tool_name: 'Read' }),
    turn('tool_result', 'fn retry() {}\n', { tool_name: 'Read' }),
    turn('user', 'Run the tests'),
    turn('tool_call', 'cargo test', { tool_name: 'Bash' }),
    turn('tool_result', 'test result: FAILED', { tool_name: 'Bash' }),
  ];
  const items = transcriptItems(turns);
  const keys = (view: Parameters<typeof visibleItems>[1]) => visibleItems(items, view).map((i) => i.key);

  it('filters by tools, search text and order, and counts whatever is shown', () => {
    expect(keys({ showTools: true, query: '', newestFirst: false })).toEqual([0, 1, 2, 3, 5, 6]);
    expect(keys({ showTools: false, query: '', newestFirst: false })).toEqual([0, 1, 2, 5]);
    expect(keys({ showTools: true, query: '', newestFirst: true })).toEqual([6, 5, 3, 2, 1, 0]);
    // The search looks into prompts, inputs, tool names and outputs, in any case.
    expect(keys({ showTools: true, query: searchForm('  RETRY '), newestFirst: false })).toEqual([1, 3]);
    expect(keys({ showTools: true, query: 'bash', newestFirst: false })).toEqual([6]);
    expect(keys({ showTools: true, query: 'failed', newestFirst: false })).toEqual([6]);
    expect(keys({ showTools: false, query: 'failed', newestFirst: false })).toEqual([]);
    expect(transcriptCounts(turns, items)).toEqual({ prompts: 2, toolCalls: 2 });
  });
});

describe('search over what the transcript shows', () => {
  const turns = [
    turn('user', 'Make the **retry backoff** configurable'),
    turn('assistant', 'Done: `max_delay` now **caps** it.'),
    turn('system', 'Started with **flags**'),
    turn('tool_call', 'grep  "**retry"\t src', { tool_name: 'Grep' }),
  ];
  const items = transcriptItems(turns);
  it.each([
    ['words across a bold run of a prompt', 'the retry backoff', [0]],
    ['words across a code span of a reply', 'max_delay now caps', [1]],
    ['a system line shows as it is', '**flags**', [2]],
    ['a tool input shows as it is', '"**retry', [3]],
    ['markers are not shown in a prompt', '**retry', [3]],
    ['two spaces find the one the page shows', 'make  the   retry', [0]],
    ['one space finds a run of them in a tool input', 'grep "**retry" src', [3]],
  ])('%s', (_name, query, keys) => {
    expect(visibleItems(items, { showTools: true, query: searchForm(query), newestFirst: false }).map((i) => i.key)).toEqual(keys);
  });
});

describe('token sums and line counts', () => {
  it('adds up the turns that carry tokens and ignores the others', () => {
    const a = { input: 1, output: 2, cache_read: 30, cache_write: 4 };
    const b = { input: 10, output: 20, cache_read: 300, cache_write: 40, reasoning: 7 };
    expect(tokenTotals([turn('assistant', '', { tokens: a }), turn('user', ''), turn('assistant', '', { tokens: b })])).toEqual({
      input: 11,
      output: 22,
      cache_read: 330,
      cache_write: 44,
    });
  });

  it.each([
    ['', 0],
    ['one', 1],
    ['one\n', 1],
    ['one\ntwo', 2],
    ['one\n\nthree\n', 3],
    ['\n', 1],
  ])('%j has %i lines', (text, n) => {
    expect(lineCount(text)).toBe(n);
  });
});
