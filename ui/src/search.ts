// How a search meets the text on screen. A page draws a run of white space as one space, so a run
// of white space in a search stands for one space, and one space matches any run of white space,
// whatever the search's or the text's case. The session list compares whole fields in search form
// (the back end's form of the same rule is SearchForm in collector/insights/text.hpp); a session's
// transcript finds and marks the search within a line, never across a line break.

const whiteRun = /\p{White_Space}+/gu;

function spacedOnce(text: string): string {
  return text.replace(whiteRun, ' ').replace(/^ | $/g, '');
}

/**
 * A text in search form: each run of white space one space and none at either end, in case-folded
 * letters, so "fix  the PARSER" finds "Fix the parser". Case folding as near as the browser has it:
 * upper case first, so "ß" and "SS" meet.
 */
export function searchForm(text: string): string {
  return spacedOnce(text).toUpperCase().toLowerCase();
}

/** The search text as a transcript compares it: trimmed, lower-cased, every run of white space one space. */
export function normalizeSearch(q: string): string {
  return spacedOnce(q).toLowerCase();
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

let last: { q: string; pattern: RegExp | null } = { q: '', pattern: null };

/**
 * A global pattern that finds `q` in a text by the rule above, taken literally; null for a search
 * of nothing. The same search gives the same pattern object: reset its `lastIndex` before using it.
 */
export function searchPattern(q: string): RegExp | null {
  if (q === last.q) return last.pattern;
  const words = normalizeSearch(q).split(' ').filter(Boolean);
  const pattern = words.length
    ? new RegExp(words.map(escapeRegExp).join('(?:(?!\\n)\\p{White_Space})+'), 'giu')
    : null;
  last = { q, pattern };
  return pattern;
}

/** Whether `text` holds `q`; every text holds the search of nothing. */
export function matchesSearch(text: string | null | undefined, q: string): boolean {
  const pattern = searchPattern(q);
  if (!pattern) return true;
  if (!text) return false;
  pattern.lastIndex = 0;
  return pattern.test(text);
}

/** Where `q` occurs in `text`, as [start, end) pairs in order, none overlapping. */
export function searchRanges(text: string, q: string): [number, number][] {
  const ranges: [number, number][] = [];
  const pattern = searchPattern(q);
  if (!pattern || !text) return ranges;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) ranges.push([m.index, m.index + m[0].length]);
  return ranges;
}
