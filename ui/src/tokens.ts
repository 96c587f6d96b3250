// What "tokens" counts on every screen, as every command's `tokens` counts it: input, output and
// cache writes. Cache reads (a tool re-reading what it cached, often ten times as many and far
// cheaper) are never added in; where a screen knows them it shows them apart, as "cache reads".

import type { TokenSplit } from './types';

export const TOKENS_MEANING = 'Input, output and cache writes. Cache reads are counted apart.';

export function countedTokens(t: TokenSplit | null | undefined): number {
  return t ? t.input + t.output + t.cache_write : 0;
}
