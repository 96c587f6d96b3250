import { describe, expect, it } from 'vitest';
import { rowsTaken } from './FilterBar';

describe('the rows chips take', () => {
  it.each([
    ['none without chips', [], 2, 100, 0],
    ['one while they fit, gaps counted', [40, 28, 28], 2, 100, 1],
    ['another once a gap no longer fits', [40, 28, 29], 2, 100, 2],
    ['a row of its own for a chip wider than the row', [30, 120, 30], 2, 100, 3],
    ['one for widths read back a hair over the row', [50, 48.004], 2, 100, 1],
  ])('%s', (_name, widths, gap, width, rows) => {
    expect(rowsTaken(widths, gap, width)).toBe(rows);
  });
});
