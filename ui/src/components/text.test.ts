import { describe, expect, it } from 'vitest';
import { endCut, middleCut } from './text';

// One unit of width per character, so the cases read as counts.
const count = (text: string) => Array.from(text).length;

describe('a name cut in the middle', () => {
  it.each([
    ['keeps the start and the last ten characters', 'harborlume-desktop-windows-nightly', 20, 'harborlum…ws-nightly'],
    ['keeps the last half of a name of up to twenty', 'billing-service-eu', 12, 'bi…ervice-eu'],
    ['cuts a short name at its end', 'token-meter', 6, 'token…'],
    ['drops white space before the cut, which would read as a gap', 'my project  name one two', 13, 'my…me one two'],
    ['and after it', 'abcdefghijklm nopqrstuv', 12, 'ab…nopqrstuv'],
    ['keeps the ellipsis and the tail when nothing of the start fits', 'harborlume-desktop-windows-nightly', 5, '…ws-nightly'],
    ['counts characters beyond the Basic Multilingual Plane whole', '𐐀𐐁𐐂𐐃𐐄𐐅𐐆𐐇𐐈𐐉𐐊𐐋𐐌𐐍', 10, '𐐀𐐁…𐐇𐐈𐐉𐐊𐐋𐐌𐐍'],
  ])('%s', (_name, text, width, cut) => {
    expect(middleCut(text, width, count)).toBe(cut);
  });
});

describe('a name cut at its end', () => {
  it.each([
    ['keeps the longest start that fits with its ellipsis', 'Claude Sonnet 4.5', 10, 'Claude So…'],
    ['drops white space before the ellipsis, which would read as a gap', 'Claude Sonnet 4.5', 8, 'Claude…'],
    ['keeps the ellipsis alone when no letter fits', 'GPT-5.1 Codex', 0, '…'],
    ['counts characters beyond the Basic Multilingual Plane whole', '𐐀𐐁𐐂𐐃𐐄', 3, '𐐀𐐁…'],
  ])('%s', (_name, text, width, cut) => {
    expect(endCut(text, width, count)).toBe(cut);
  });

  it("measures the start apart from the ellipsis, as the page draws its own: kerning doesn't join them", () => {
    // "P…" kerned one unit narrower in one run of text, as in the page's fonts.
    const kerned = (text: string) => count(text) - (text.includes('P…') ? 1 : 0);
    expect(endCut('GPT-5 Mini', 2, kerned)).toBe('G…');
    expect(endCut('GPT-5 Mini', 3, kerned)).toBe('GP…');
  });
});
