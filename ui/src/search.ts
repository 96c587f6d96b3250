// How a search text meets the text on screen: in any case, taken literally, and with white space
// read as a page shows it. A page draws a run of spaces or tabs as one space, so a run of white
// space in the search stands for one space, and a space in the search matches any run of white
// space within a line of the text. A search never runs across a line break.

/** The search text as it is compared: trimmed, lower-cased, every run of white space one space. */
export function normalizeSearch(q: string): string {
  return q.trim().replace(/\s+/g, ' ').toLowerCase();
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

let last: { q: string; pattern: RegExp | null } = { q: '', pattern: null };

/**
 * A global pattern that finds `q` in a text by the rule above; null for a search of nothing. The
 * same search gives the same pattern object: reset its `lastIndex` before using it.
 */
export function searchPattern(q: string): RegExp | null {
  if (q === last.q) return last.pattern;
  const words = normalizeSearch(q).split(' ').filter(Boolean);
  const pattern = words.length ? new RegExp(words.map(escapeRegExp).join('[^\\S\\n]+'), 'giu') : null;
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
