// Which rows of a long list are in the page. A transcript holds up to 2,000 turns, and a web view
// restyles and lays out every row it holds whenever the list changes (WebKitGTK takes a good part
// of a second for 2,000), so only the rows in the scroll pane's view and a margin around it are
// built, and a spacer above and below them holds the space of the others. Rows have any height:
// each is measured once it has been in the page, and an estimate serves until then.
//
// The page's content security policy allows no inline style: a style given to an element as it is
// made applies, a later change to it does not. So the space of the rows left out is held by two
// spacer elements that are made anew whenever their height changes (see `Spacer`).

import { type RefObject, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

/** Rows built before the pane has a size (and in a page without layout). */
export const FIRST_ROWS = 24;
/** How far beyond the pane's view rows are built, in pixels, each way. */
export const MARGIN_PX = 600;
/**
 * Rows built beyond that margin, each way: a row taller than the margin still has a neighbour in
 * the page, so the keyboard's Tab and Shift+Tab find the next row and scroll it into view.
 */
export const EXTRA_ROWS = 2;

export interface RowWindow {
  /** The rows built: from `start` up to, not including, `end`. */
  start: number;
  end: number;
  /** The pixels of the rows left out above and below them, their gaps included. */
  before: number;
  after: number;
}

/**
 * The rows that meet the view (`top` and `height` in pixels from the list's top edge) widened by
 * `margin` each way, and `extra` rows more each way, for rows of `sizes` pixels with `gap` pixels
 * between them. At least one row is built while there are any.
 */
export function rowWindow(
  sizes: readonly number[],
  gap: number,
  view: { top: number; height: number } | null,
  margin = MARGIN_PX,
  extra = EXTRA_ROWS,
): RowWindow {
  const n = sizes.length;
  let start = 0;
  let end = Math.min(n, FIRST_ROWS);
  if (view && n > 0) {
    const from = view.top - margin;
    const to = view.top + view.height + margin;
    let y = 0;
    start = n - 1;
    for (let i = 0; i < n; i++) {
      if (y + sizes[i] > from) {
        start = i;
        break;
      }
      y += sizes[i] + gap;
    }
    end = start + 1;
    y += sizes[start] + gap;
    while (end < n && y <= to) {
      y += sizes[end] + gap;
      end++;
    }
    start = Math.max(0, start - extra);
    end = Math.min(n, end + extra);
  }
  return windowOver(sizes, gap, start, end);
}

interface Anchor {
  id: string;
  /** Its top edge, in pixels below the top of the pane's view, when the pane was scrolled so far. */
  offset: number;
  scrollTop: number;
}

/**
 * The window of a list of rows inside the scroll pane `scroller`. `ids` names each row in its
 * current look (a row's height is kept under its id), `estimate` guesses the height of a row not
 * measured yet, and `order` changes whenever the rows are another list (another order, filter or
 * search): the view then stays where it is in pixels instead of following the row it showed.
 * Each row element carries its id in `data-row`, and the list element is given `list`.
 */
export function useRowWindow({
  ids,
  estimate,
  scroller,
  list,
  order,
}: {
  ids: readonly string[];
  estimate: (index: number) => number;
  scroller: RefObject<HTMLElement | null>;
  list: RefObject<HTMLElement | null>;
  order: unknown;
}): RowWindow & { gap: number } {
  const measured = useRef(new Map<string, number>());
  const [, remeasured] = useReducer((n: number) => n + 1, 0);
  const [range, setRange] = useState<{ start: number; end: number } | null>(null);
  const gap = useRef(0);
  // What the handlers below read: the rows as last committed (not a render React may drop).
  const live = useRef({ ids, estimate, range });
  const anchor = useRef<Anchor | null>(null);
  const lastOrder = useRef(order);
  // Commits in a row that moved the window by themselves; a scroll or a new size starts again.
  const settling = useRef(0);
  // Where the reader scrolled the pane (and this hook moved it since): a commit that takes rows
  // out before it puts others in can make a browser shorten the pane's scroll for a moment
  // (WebKitGTK does), and the commit puts it back.
  const intended = useRef<number | null>(null);
  const built = useRef<{ ids: readonly string[]; start: number; end: number } | null>(null);

  const sizesOf = (rowIds: readonly string[], guess: (index: number) => number) =>
    rowIds.map((id, i) => measured.current.get(id) ?? guess(i));
  const sizes = () => sizesOf(live.current.ids, live.current.estimate);
  const rows = () => [...(list.current?.querySelectorAll<HTMLElement>(':scope > [data-row]') ?? [])];
  const view = () => {
    const pane = scroller.current;
    const el = list.current;
    if (!pane || !el || pane.clientHeight <= 0) return null;
    return { top: pane.getBoundingClientRect().top - el.getBoundingClientRect().top, height: pane.clientHeight };
  };
  const measure = (row: HTMLElement, height: number) => {
    const id = row.dataset.row;
    // No height is no layout (a hidden pane): the row keeps what it had. Sizes are compared to
    // the pixel, as the two ways of reading them round apart.
    const was = id ? measured.current.get(id) : undefined;
    if (!id || height <= 0 || (was !== undefined && Math.abs(was - height) < 0.5)) return false;
    measured.current.set(id, height);
    return true;
  };
  /** The first row the reader sees, and where. */
  const keepAnchor = () => {
    const pane = scroller.current;
    anchor.current = null;
    if (!pane) return;
    const top = pane.getBoundingClientRect().top;
    for (const row of rows()) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top && row.dataset.row) {
        anchor.current = { id: row.dataset.row, offset: box.top - top, scrollTop: pane.scrollTop };
        return;
      }
    }
  };
  /**
   * Rows above it were measured or built: scroll so that it stays where the reader saw it, or
   * where the reader's own scrolling since (whose event may be still to come) took it.
   */
  const holdAnchor = () => {
    const pane = scroller.current;
    const was = anchor.current;
    if (!pane || !was) return;
    const row = rows().find((r) => r.dataset.row === was.id);
    if (!row) return;
    const expected = was.offset - (pane.scrollTop - was.scrollTop);
    const moved = row.getBoundingClientRect().top - pane.getBoundingClientRect().top - expected;
    if (Math.abs(moved) >= 1) {
      pane.scrollTop += moved;
      intended.current = pane.scrollTop;
    }
  };
  const nextRange = () => {
    const seen = view();
    const now = live.current.range;
    if (!seen) return now;
    const { start, end } = rowWindow(sizes(), gap.current, seen);
    return now && now.start === start && now.end === end ? now : { start, end };
  };

  const all = sizesOf(ids, estimate);
  const shown = range ?? rowWindow(all, gap.current, null);
  // A shorter list (a search) may come before the window has followed it.
  const start = Math.min(shown.start, Math.max(0, ids.length - 1));
  const end = Math.min(shown.end, ids.length);

  // After every commit: measure the rows built, keep the reader's row in place, then build the
  // rows the view now needs (a few rounds at most, should estimates and sizes keep disagreeing).
  useLayoutEffect(() => {
    live.current = { ids, estimate, range };
    // Only a commit that took rows out can have shortened the scroll, and only downwards; the
    // reader's own scrolling since the last scroll event is left alone otherwise.
    const pane = scroller.current;
    const was = built.current;
    const swapped = !was || was.ids !== ids || was.start !== start || was.end !== end;
    built.current = { ids, start, end };
    if (swapped && pane && intended.current !== null && pane.scrollTop < intended.current - 1) {
      pane.scrollTop = intended.current;
    }
    for (const row of rows()) measure(row, row.getBoundingClientRect().height);
    if (lastOrder.current !== order) {
      lastOrder.current = order;
      anchor.current = null;
    } else {
      holdAnchor();
    }
    keepAnchor();
    if (settling.current >= 4) return;
    const next = nextRange();
    if (next !== live.current.range) {
      settling.current++;
      setRange(next);
    }
  });

  useEffect(() => {
    const pane = scroller.current;
    const el = list.current;
    if (!pane || !el) return;
    gap.current = parseFloat(getComputedStyle(el).rowGap) || 0;
    const onScroll = () => {
      settling.current = 0;
      intended.current = pane.scrollTop;
      keepAnchor();
      const next = nextRange();
      // Built in this frame, so a fast scroll shows rows rather than the padding.
      if (next !== live.current.range) flushSync(() => setRange(next));
    };
    pane.addEventListener('scroll', onScroll, { passive: true });
    if (typeof ResizeObserver === 'undefined') return () => pane.removeEventListener('scroll', onScroll);
    const sized = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const row = entry.target as HTMLElement;
        if (row === pane) {
          changed = true;
        } else if (!row.isConnected) {
          // A row that left the page reports no size: it keeps the one it had.
          sized.unobserve(row);
        } else {
          changed = measure(row, row.getBoundingClientRect().height) || changed;
        }
      }
      if (!changed) return;
      settling.current = 0;
      holdAnchor();
      keepAnchor();
      remeasured();
    });
    sized.observe(pane);
    const watched = new WeakSet<Element>();
    const watch = () => {
      for (const row of rows()) {
        if (!watched.has(row)) {
          watched.add(row);
          sized.observe(row);
        }
      }
    };
    watch();
    const added = new MutationObserver(watch);
    added.observe(el, { childList: true });
    return () => {
      pane.removeEventListener('scroll', onScroll);
      added.disconnect();
      sized.disconnect();
    };
    // The pane and the list stay for the life of the list.
  }, []);

  return { ...windowOver(all, gap.current, start, end), gap: gap.current };
}

/** The space of the rows left out around `start` to `end`. */
function windowOver(sizes: readonly number[], gap: number, start: number, end: number): RowWindow {
  let before = 0;
  for (let i = 0; i < start; i++) before += sizes[i] + gap;
  let after = 0;
  for (let i = end; i < sizes.length; i++) after += gap + sizes[i];
  return { start, end, before, after };
}
