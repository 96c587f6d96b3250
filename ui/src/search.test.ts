import { describe, expect, it } from 'vitest';
import { matchesSearch, normalizeSearch, searchForm, searchRanges } from './search';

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
    expect(normalizeSearch('  Fix \t THE\u00a0 parser ')).toBe('fix the parser');
    expect(matchesSearch('anything', '   ')).toBe(true);
    expect(searchRanges('anything', '   ')).toEqual([]);
  });
});
