// How the session list's search compares texts, the query and every field alike; the back end's
// form of the same rule is SearchForm in collector/insights/text.hpp.

/**
 * A text in search form: each run of white space one space and none at either end, as the page
 * shows a text, in case-folded letters, so "fix  the PARSER" finds "Fix the parser". Case folding as
 * near as the browser has it: upper case first, so "ß" and "SS" meet.
 */
export function searchForm(text: string): string {
  return text
    .replace(/\p{White_Space}+/gu, ' ')
    .replace(/^ | $/g, '')
    .toUpperCase()
    .toLowerCase();
}
