import { describe, expect, it } from 'vitest';
import CASES from '../../tests/fixtures/search/shown_names.json';
import { modelLabel } from './format';
import { TOOL_IDS, toolLabel } from './tools';

// One table of cases for the window's names and the back end's (the session list's search finds a
// session by what its row reads, so both must name a model or a tool alike).
describe('the names the rows show', () => {
  it.each(CASES.models)('modelLabel(%j) is %j', (model, name) => expect(modelLabel(model)).toBe(name));

  it.each(CASES.tools)('toolLabel(%j) is %j', (tool, name) => expect(toolLabel(tool)).toBe(name));

  it('names every tool of this build in the table', () => {
    const named = new Set(CASES.tools.map(([tool]) => tool));
    expect(TOOL_IDS.filter((tool) => !named.has(tool))).toEqual([]);
  });
});
