// How a search meets the text on screen. A page draws a run of white space as one space, so a run
// of white space in a search stands for one space, and one space matches any run of white space,
// whatever the search's or the text's case. Case is folded as the back end folds it (Unicode full
// case folding, "Straße" and "STRASSE" alike), from one table that its tests check against its own
// folding (caseFolding.json), so a session the list finds shows its marks. The session list
// compares whole fields in search form (the back end's form of the same rule is SearchForm in
// collector/insights/text.hpp); a session's transcript finds and marks the search within a line,
// never across a line break.

import FOLDS from './caseFolding.json';

const whiteRun = /\p{White_Space}+/gu;
const nonAscii = /[^\0-\x7f]/;

function spacedOnce(text: string): string {
  return text.replace(whiteRun, ' ').replace(/^ | $/g, '');
}

let folds: Map<string, string> | null = null;

/** The folded form of one character, when it has one. */
function foldOf(ch: string): string | undefined {
  folds ??= new Map(Object.entries(FOLDS as Record<string, string>));
  return folds.get(ch);
}

/** `text` case-folded: "Straße" and "STRASSE" both read "strasse". */
export function caseFold(text: string): string {
  // Folding leaves ASCII but A to Z as it is, and most texts are ASCII.
  if (!nonAscii.test(text)) return text.toLowerCase();
  let out = '';
  for (const ch of text) out += foldOf(ch) ?? ch;
  return out;
}

/**
 * `text` case-folded, with where each of its UTF-16 units came from: `origin[k]` is the index in
 * `text` of the character that unit k of the folded text belongs to ("ß" gives two units, both from
 * one character). Null when the text folds unit for unit.
 */
function foldWithOrigin(text: string): { folded: string; origin: Int32Array | null } {
  if (!nonAscii.test(text)) return { folded: text.toLowerCase(), origin: null };
  // No character folds to more than three units.
  const origin = new Int32Array(text.length * 3 + 1);
  const pieces: string[] = [];
  let k = 0;
  let at = 0;
  for (const ch of text) {
    const piece = foldOf(ch) ?? ch;
    pieces.push(piece);
    for (let i = 0; i < piece.length; i++) origin[k++] = at;
    at += ch.length;
  }
  origin[k] = at;
  return { folded: pieces.join(''), origin: origin.subarray(0, k + 1) };
}

/**
 * A text in search form: each run of white space one space and none at either end, case-folded, so
 * "fix  the PARSER" finds "Fix the parser".
 */
export function searchForm(text: string): string {
  return spacedOnce(caseFold(text));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

let last: { q: string; pattern: RegExp | null } = { q: '', pattern: null };

/**
 * A global pattern that finds `q`, taken literally, in a case-folded text by the rule above; null for
 * a search of nothing. The same search gives the same pattern object: reset its `lastIndex` before
 * using it.
 */
function searchPattern(q: string): RegExp | null {
  if (q === last.q) return last.pattern;
  const words = searchForm(q).split(' ').filter(Boolean);
  const pattern = words.length
    ? new RegExp(words.map(escapeRegExp).join('(?:(?!\\n)\\p{White_Space})+'), 'gu')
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
  return pattern.test(caseFold(text));
}

/** The end of the character that starts at `at`: a surrogate pair is one character. */
function charEnd(text: string, at: number): number {
  const high = text.charCodeAt(at);
  const pair = high >= 0xd800 && high <= 0xdbff && (text.charCodeAt(at + 1) & 0xfc00) === 0xdc00;
  return at + (pair ? 2 : 1);
}

/**
 * Where `q` occurs in `text`, as [start, end) pairs in order, none overlapping. A hit that begins or
 * ends inside a character's folded form ("s" in "ß") takes the whole character.
 */
export function searchRanges(text: string, q: string): [number, number][] {
  const ranges: [number, number][] = [];
  const pattern = searchPattern(q);
  if (!pattern || !text) return ranges;
  const { folded, origin } = foldWithOrigin(text);
  pattern.lastIndex = 0;
  for (let m = pattern.exec(folded); m; m = pattern.exec(folded)) {
    let from = m.index;
    let to = m.index + m[0].length;
    if (origin) {
      from = origin[from];
      to = charEnd(text, origin[to - 1]);
    }
    const prev = ranges[ranges.length - 1];
    if (prev && from < prev[1]) prev[1] = Math.max(prev[1], to);
    else ranges.push([from, to]);
  }
  return ranges;
}
