import { describe, expect, it } from 'vitest';
import { FIRST_ROWS, type RowPart, rowParts, rowWindow } from './rowWindow';

describe('the rows in the page', () => {
  // Ten rows of 100 px with 10 px gaps: row i spans [110 i, 110 i + 100).
  const sizes = Array<number>(10).fill(100);
  it.each([
    ['the top of the list', 0, 200, 0, [0, 2]],
    ['a view in the middle', 330, 200, 0, [3, 5]],
    ['a margin each way', 330, 200, 120, [2, 6]],
    ['a view in a gap still builds the row after it', 205, 4, 0, [1, 2]],
    ['the end of the list', 1000, 500, 0, [9, 10]],
    ['a view past the end keeps the last row', 5000, 200, 0, [9, 10]],
    ['a view above the list', -400, 200, 0, [0, 1]],
  ])('%s', (_name, top, height, margin, [start, end]) => {
    const w = rowWindow(sizes, 10, { top, height }, margin, 0);
    expect([w.start, w.end]).toEqual([start, end]);
    // The padding stands for exactly the rows left out, and their gaps.
    expect(w.before).toBe(110 * start);
    expect(w.after).toBe(110 * (10 - end));
  });

  it('builds rows beyond the margin too, so a tall row has neighbours for the keyboard', () => {
    const tall = [100, 100, 5_000, 100, 100, 100];
    expect(rowWindow(tall, 0, { top: 250, height: 300 }, 100, 2)).toMatchObject({ start: 0, end: 5 });
    expect(rowWindow(tall, 0, { top: 4_000, height: 300 }, 100, 1)).toMatchObject({ start: 1, end: 4 });
  });

  it('builds the first rows while the view is unknown, and nothing for no rows', () => {
    const many = Array<number>(100).fill(50);
    expect(rowWindow(many, 0, null)).toEqual({ start: 0, end: FIRST_ROWS, before: 0, after: 50 * (100 - FIRST_ROWS) });
    expect(rowWindow([], 16, { top: 0, height: 600 })).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});

describe('the parts of a list with rows left out', () => {
  // Ten rows of 100 px with 10 px gaps: the whole list is 1,090 px.
  const sizes = Array<number>(10).fill(100);
  const shown = (parts: RowPart[]) => parts.map((p) => ('gap' in p ? `${p.rows.join('-')}:${p.gap}` : p.rows.join('-')));
  it.each([
    ['one run in the middle', [[3, 5]], 0, -1, ['0-3:320', '3-5', '5-10:540'], null, 1090],
    ['a run from the top', [[0, 4]], 0, -1, ['0-4', '4-10:650'], null, 1090],
    // The rows round the one that has the focus, far above the window, and the space between.
    ['a second run, apart', [[6, 8], [1, 2]], 0, -1, ['0-1:100', '1-2', '2-6:430', '6-8', '8-10:210'], null, 1090],
    ['runs that meet are one', [[2, 5], [5, 7], [4, 6]], 0, -1, ['0-2:210', '2-7', '7-10:320'], null, 1090],
    ['the space above a run, lifted', [[6, 8], [1, 2]], 35, 6, ['0-1:100', '1-2', '2-6:465', '6-8', '8-10:210'], 465, 1125],
    ['a lift never makes a space less than none', [[3, 5]], -500, 3, ['0-3:0', '3-5', '5-10:540'], 0, 770],
    ['no space above the first row to lift', [[0, 4]], 35, 0, ['0-4', '4-10:650'], null, 1090],
  ] as const)('%s', (_name, runs, lift, at, parts, above, height) => {
    const laid = rowParts(sizes, 10, runs, lift, at);
    expect(shown(laid.parts)).toEqual(parts);
    expect(laid.above).toBe(above);
    expect(laid.height).toBe(height);
  });
});
