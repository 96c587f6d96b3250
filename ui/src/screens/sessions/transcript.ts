// What the session detail derives from a transcript's turns: tool calls paired with their
// results, the filters of the toolbar, and the token sums of the header.

import type { Turn } from '../../types';
import { matchesSearch } from '../../search';
import { shownMarkdownText } from './markdown';

export type TranscriptItem =
  | { kind: 'tool'; key: number; call: Turn | null; result: Turn | null }
  | { kind: 'turn'; key: number; turn: Turn };

/** A call and the result right after it become one item; every item is keyed by its first turn. */
export function transcriptItems(turns: readonly Turn[]): TranscriptItem[] {
  const items: TranscriptItem[] = [];
  for (let i = 0; i < turns.length; i++) {
    const turn = turns[i];
    if (turn.kind === 'tool_call') {
      const next = turns[i + 1];
      const result = next?.kind === 'tool_result' ? next : null;
      items.push({ kind: 'tool', key: i, call: turn, result });
      if (result) i++;
    } else if (turn.kind === 'tool_result') {
      items.push({ kind: 'tool', key: i, call: null, result: turn });
    } else {
      items.push({ kind: 'turn', key: i, turn });
    }
  }
  return items;
}


// Prompts and replies read with their Markdown rendered; worked out once per turn, not per key.
const shownTexts = new WeakMap<Turn, string>();

/** A turn's text as the transcript shows it: rendered for prompts and replies, as it is otherwise. */
function shownText(turn: Turn): string {
  if (turn.kind === 'system') return turn.text;
  let text = shownTexts.get(turn);
  if (text === undefined) {
    text = shownMarkdownText(turn.text);
    shownTexts.set(turn, text);
  }
  return text;
}

export function itemMatches(item: TranscriptItem, q: string): boolean {
  if (item.kind === 'turn') return matchesSearch(shownText(item.turn), q);
  return (
    matchesSearch(item.call?.text, q) ||
    matchesSearch(item.call?.tool_name, q) ||
    matchesSearch(item.result?.text, q)
  );
}

export interface ItemView {
  showTools: boolean;
  /** Already normalised; empty for no search. */
  query: string;
  newestFirst: boolean;
}

export function visibleItems(items: readonly TranscriptItem[], view: ItemView): TranscriptItem[] {
  let shown = view.showTools ? [...items] : items.filter((item) => item.kind === 'turn');
  if (view.query) shown = shown.filter((item) => itemMatches(item, view.query));
  if (view.newestFirst) shown.reverse();
  return shown;
}

export function transcriptCounts(turns: readonly Turn[], items: readonly TranscriptItem[]) {
  return {
    prompts: turns.filter((t) => t.kind === 'user').length,
    toolCalls: items.filter((item) => item.kind === 'tool').length,
  };
}

export interface TokenTotals {
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
}

export function tokenTotals(turns: readonly Turn[]): TokenTotals {
  const totals = { input: 0, output: 0, cache_read: 0, cache_write: 0 };
  for (const turn of turns) {
    if (!turn.tokens) continue;
    totals.input += turn.tokens.input;
    totals.output += turn.tokens.output;
    totals.cache_read += turn.tokens.cache_read;
    totals.cache_write += turn.tokens.cache_write;
  }
  return totals;
}

/** Number of lines of a tool's output; an empty output has none, a final line break starts none. */
export function lineCount(text: string | null | undefined): number {
  if (!text) return 0;
  let n = 1;
  for (let i = 0; i < text.length - 1; i++) if (text.charCodeAt(i) === 10) n++;
  return n;
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}
