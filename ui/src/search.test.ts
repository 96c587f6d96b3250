import { describe, expect, it } from 'vitest';
import { searchForm } from './search';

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
