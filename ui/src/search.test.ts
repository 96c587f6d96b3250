import { describe, expect, it } from 'vitest';
import { caseFold, matchesSearch, searchForm, searchRanges } from './search';

describe('searchForm', () => {
  it.each([
    ['fix  the parser', 'fix the parser'],
    ['  Fix\tthe\u00a0\u3000parser\n', 'fix the parser'],
    ['\u2028STRASSE\u0085', 'strasse'],
    ['Straße', 'strasse'],
    [' \t ', ''],
    ['a\ufeffb', 'a\ufeffb'],
  ])('%j reads as %j', (text, want) => {
    expect(searchForm(text)).toBe(want);
  });
});

describe('a search meets the text as the page shows it', () => {
  it.each([
    ['one space finds a run of spaces', 'fix the parser', 'please fix   the parser', [[7, 23]]],
    ['a run of spaces finds one space', 'fix  the   parser', 'please fix the parser now', [[7, 21]]],
    ['tabs and other white space count as spaces', 'fix\tthe parser', 'fix\u00a0the \t parser', [[0, 16]]],
    ['in any case', 'FIX the', 'Fix THE fix the', [[0, 7], [8, 15]]],
    ['taken literally', 'a.b (c)', 'axb (c) a.b (c)', [[8, 15]]],
    ['never across a line break', 'fix the', 'fix\nthe fix \n the', []],
    ['white space around the search is no part of it', '  the ', 'bathe', [[2, 5]]],
  ])('%s', (_name, q, text, ranges) => {
    expect(searchRanges(text, q)).toEqual(ranges);
    expect(matchesSearch(text, q)).toBe(ranges.length > 0);
  });

  it('normalises what it compares, and a search of nothing finds everything and marks nothing', () => {
    expect(searchForm('  Fix \t THE\u00a0 parser ')).toBe('fix the parser');
    expect(matchesSearch('anything', '   ')).toBe(true);
    expect(searchRanges('anything', '   ')).toEqual([]);
  });
});

// The list finds a session by the search form of its fields, the transcript marks the search within
// its lines: both fold case one way (the back end's, full Unicode case folding), so a session the
// list finds shows its marks, and the marks take whole characters of the text as it is.
describe('one folding for the list and the marks', () => {
  it.each([
    ['a letter that folds to two', 'Straße bauen', 'STRASSE', ['Straße']],
    ['two letters that fold to one', 'STRASSE', 'straße', ['STRASSE']],
    ['the capital sharp s', 'GROẞ', 'gross', ['GROẞ']],
    ['part of a letter takes the letter', 'Maß', 'S', ['ß']],
    ['a ligature', 'the ﬁle', 'FILE', ['ﬁle']],
    ['final sigma', 'ΣΊΣΥΦΟΣ', 'σίσυφος', ['ΣΊΣΥΦΟΣ']],
    ['beyond the Basic Multilingual Plane', 'x 𐐀𐐁 y', '𐐨𐐩', ['𐐀𐐁']],
    ['a dotted capital I', 'İstanbul', 'i̇stanbul', ['İstanbul']],
    ['white space as shown', 'Fix  the\tSTRASSE', 'fix the straße', ['Fix  the\tSTRASSE']],
    ['no hit', 'Strasse', 'straßen', []],
  ])('%s', (_name, text, q, marked) => {
    const ranges = searchRanges(text, q);
    expect(ranges.map(([from, to]) => text.slice(from, to))).toEqual(marked);
    expect(matchesSearch(text, q)).toBe(marked.length > 0);
    expect(searchForm(text).includes(searchForm(q))).toBe(marked.length > 0);
  });

  it('folds as the back end does, character by character', () => {
    expect(caseFold('Straße ẞ ǅ ΐ İ ﬃ ꭰ')).toBe('strasse ss ǆ \u03b9\u0308\u0301 i\u0307 ffi \u13a0');
  });
});
