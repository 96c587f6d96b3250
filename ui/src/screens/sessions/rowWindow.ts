// Which rows of a long list are in the page. A transcript holds up to 2,000 turns, and a web view
// restyles and lays out every row it holds whenever the list changes (WebKitGTK takes a good part
// of a second for 2,000), so only the rows in the scroll pane's view and a margin around it are
// built, and gaps hold the space of the others. Rows have any height: each is measured once it has
// been in the page, and an estimate serves until then.
//
// The scroll position is the reader's. The engine animates the scrolling keys (End, PageDown,
// Space, the arrows), and any write to the pane's position ends that animation where it is. So
// while the reader scrolls, rows above the view that turn out taller or shorter than their estimate
// are made up for in the gap above the rows built, and the pane is scrolled only once its scroll
// has rested: to put that gap right, or to follow the end of the list when the reader went there.
//
// The engine scrolls the box around the focused element (or, with nothing focused, the one last
// clicked): a row holding the focus stays in the page wherever the view goes.
//
// The list holds an element as tall as all its rows: a commit that swaps every row in the page
// otherwise leaves WebKitGTK's pane scrolled back to its top.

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
/** How long the pane's scroll stays still before the list moves it itself, in milliseconds. */
export const REST_MS = 250;
/**
 * Frames the pane must then show without moving as well. On a busy machine the timer can come
 * due in the same pause as an animated scroll's next step and run before it: a still position
 * then only means that step has not been drawn yet, and a write would end the scroll part way.
 */
export const REST_FRAMES = 2;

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
  return { start, end, before: offsetOf(sizes, gap, start), after: end < n ? space(sizes, gap, end, n) + gap : 0 };
}

// A page without frames (a test's document) steps on a timer instead.
const hasFrames = typeof requestAnimationFrame === 'function';
const nextFrame = (run: () => void): number => (hasFrames ? requestAnimationFrame(run) : window.setTimeout(run, 16));
const cancelFrame = (id: number) => (hasFrames ? cancelAnimationFrame(id) : window.clearTimeout(id));

/** Rows `from` up to, not including, `to`. */
export type RowRun = readonly [from: number, to: number];
/** A run of rows built, or the pixels that stand for the rows of a run left out. */
export type RowPart = { rows: RowRun } | { gap: number; rows: RowRun };

/** The pixels rows `from` to `to` take with the gaps between them (none before or after). */
function space(sizes: readonly number[], gap: number, from: number, to: number): number {
  let px = 0;
  for (let i = from; i < to; i++) px += sizes[i] + gap;
  return Math.max(0, px - gap);
}

/** Where row `index` starts, in pixels below the list's top. */
function offsetOf(sizes: readonly number[], gap: number, index: number): number {
  return index > 0 ? space(sizes, gap, 0, index) + gap : 0;
}

/**
 * The parts of a list of rows of `sizes` pixels with `gap` pixels between them whose rows `runs`
 * are built: the runs, sorted and joined where they meet, and before, between and after them the
 * space of the rows left out. The space that ends at row `at` is `lift` pixels more (never less
 * than none); `above` is its height, null when no space ends there. `height` is the whole list's.
 */
export function rowParts(
  sizes: readonly number[],
  gap: number,
  runs: readonly RowRun[],
  lift = 0,
  at = -1,
): { parts: RowPart[]; height: number; above: number | null } {
  const joined: [number, number][] = [];
  for (const [from, to] of [...runs].filter(([from, to]) => to > from).sort((a, b) => a[0] - b[0])) {
    const last = joined.at(-1);
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else joined.push([from, to]);
  }
  const parts: RowPart[] = [];
  let height = 0;
  let above: number | null = null;
  const left = (from: number, to: number) => {
    let px = space(sizes, gap, from, to);
    if (to === at) {
      px = Math.max(0, px + lift);
      above = px;
    }
    parts.push({ gap: px, rows: [from, to] });
    height += px;
  };
  let next = 0;
  for (const [from, to] of joined) {
    if (from > next) left(next, from);
    parts.push({ rows: [from, to] });
    for (let i = from; i < to; i++) height += sizes[i];
    next = to;
  }
  if (next < sizes.length) left(next, sizes.length);
  const children = parts.reduce((count, part) => count + ('gap' in part ? 1 : part.rows[1] - part.rows[0]), 0);
  return { parts, height: height + gap * Math.max(0, children - 1), above };
}

interface Anchor {
  id: string;
  /** Its top edge, in pixels below the top of the pane's view, when the pane was scrolled so far. */
  offset: number;
  scrollTop: number;
}

/** The rows to build: the window, and the rows around the focused one when it lies outside. */
interface Shape {
  start: number;
  end: number;
  focus: RowRun | null;
}

/** A row the list was asked to show (see `showRow`). */
interface Goal {
  id: string;
  offset: number;
  within?: (row: HTMLElement) => HTMLElement | null;
}

/** What the hook hands the list: the parts to build, and a way to place the view. */
export interface RowWindowView {
  parts: RowPart[];
  /** The whole list's height. */
  height: number;
  /**
   * Scrolls so that row `index` starts `offset` pixels below the pane's top, and then, when
   * `within` finds an element in it that lies below the view, on until that element shows.
   */
  showRow(index: number, offset: number, within?: (row: HTMLElement) => HTMLElement | null): void;
  /** The row the reader saw first in the list shown before the last change of `order`, and where. */
  placeLeft(): { id: string; offset: number } | null;
  /** The row the reader sees first now, and where; null while no row built is in the view. */
  placeNow(): { id: string; offset: number } | null;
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
}): RowWindowView {
  const measured = useRef(new Map<string, number>());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [shape, setShape] = useState<Shape | null>(null);
  const gap = useRef(0);
  // What the handlers below read: the rows as last committed (not a render React may drop).
  const live = useRef({ ids, estimate, shape, above: null as number | null });
  const anchor = useRef<Anchor | null>(null);
  const left = useRef<Anchor | null>(null);
  const lastOrder = useRef(order);
  // Commits in a row that moved the window by themselves; a scroll or a new size starts again.
  const settling = useRef(0);
  // Pixels the space above the window holds beyond the rows it stands for, while the reader scrolls.
  const lift = useRef(0);
  const goal = useRef<Goal | null>(null);
  // The reader's scroll: whether it has rested; the least end the pane had while it went on, and
  // whether End was pressed for it (either way a scroll that rests there went to the end); whether
  // the pane follows the list's end; the position this hook wrote last (its scroll event is not
  // the reader's).
  const scroll = useRef({
    resting: true,
    aim: 0,
    toEnd: false,
    atEnd: false,
    seen: 0,
    timer: 0,
    frame: 0,
    stillFrames: 0,
    own: null as number | null,
  });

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
  /** Reads the height of every row built; true when one changed. */
  const measureRows = () => {
    let resized = false;
    for (const row of rows()) resized = measure(row, row.getBoundingClientRect().height) || resized;
    return resized;
  };
  const write = (top: number) => {
    const pane = scroller.current;
    if (!pane) return;
    pane.scrollTop = top;
    scroll.current.own = pane.scrollTop;
  };
  /** The first row the reader sees, and where. */
  const firstSeen = (): Anchor | null => {
    const pane = scroller.current;
    if (!pane) return null;
    const top = pane.getBoundingClientRect().top;
    for (const row of rows()) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top && row.dataset.row) {
        return { id: row.dataset.row, offset: box.top - top, scrollTop: pane.scrollTop };
      }
    }
    return null;
  };
  const keepAnchor = () => {
    anchor.current = firstSeen();
  };
  /**
   * Rows above it were measured or built: keep it where the reader saw it, or where the reader's
   * own scrolling since (whose event may be still to come) took it. While the reader scrolls, the
   * space above the window makes up for it, and true comes back: the list is to be drawn again.
   */
  const holdAnchor = () => {
    const pane = scroller.current;
    const was = anchor.current;
    if (!pane || !was) return false;
    const row = rows().find((r) => r.dataset.row === was.id);
    if (!row) return false;
    const expected = was.offset - (pane.scrollTop - was.scrollTop);
    const moved = row.getBoundingClientRect().top - pane.getBoundingClientRect().top - expected;
    if (Math.abs(moved) < 1) return false;
    if (scroll.current.resting) {
      write(pane.scrollTop + moved);
      return false;
    }
    // No space above to take it (the window starts at the first row): the rows move, as they
    // would in a page without a window, rather than the reader's scroll ending.
    const room = live.current.above;
    if (room === null || moved > room) return false;
    lift.current -= moved;
    return true;
  };
  /** Once the reader has gone to the list's end (and not on since), the pane stays at its end. */
  const followEnd = () => {
    const pane = scroller.current;
    const s = scroll.current;
    if (!pane || !s.resting || !s.atEnd) return;
    const end = pane.scrollHeight - pane.clientHeight;
    if (pane.scrollTop < end - 1) write(end);
  };
  /** The goal row is in the page and held where it was asked for: show what it was asked to. */
  const reachGoal = () => {
    const pane = scroller.current;
    const want = goal.current;
    const row = want && rows().find((r) => r.dataset.row === want.id);
    if (!pane || !want || !row) return;
    goal.current = null;
    const target = want.within?.(row);
    if (!target) return;
    const box = pane.getBoundingClientRect();
    const at = target.getBoundingClientRect();
    const below = at.bottom - box.bottom;
    if (below > 0) write(pane.scrollTop + Math.min(below, at.top - box.top - want.offset));
  };
  const focusedRow = (): RowRun | null => {
    const el = document.activeElement;
    const row = el && el !== list.current && list.current?.contains(el) ? el.closest<HTMLElement>('[data-row]') : null;
    const at = row?.dataset.row ? live.current.ids.indexOf(row.dataset.row) : -1;
    if (at < 0) return null;
    return [Math.max(0, at - EXTRA_ROWS), Math.min(live.current.ids.length, at + EXTRA_ROWS + 1)];
  };
  const nextShape = () => {
    const seen = view();
    const now = live.current.shape;
    if (!seen) return now;
    const { start, end } = rowWindow(sizes(), gap.current, seen);
    const held = focusedRow();
    const focus = held && (held[0] < start || held[1] > end) ? held : null;
    const same =
      now && now.start === start && now.end === end && now.focus?.[0] === focus?.[0] && now.focus?.[1] === focus?.[1];
    return same ? now : { start, end, focus };
  };
  const rest = () => {
    const pane = scroller.current;
    const s = scroll.current;
    if (!pane) return;
    // A scroll whose event is still to come.
    if (Math.abs(pane.scrollTop - s.seen) >= 1) {
      s.seen = pane.scrollTop;
      s.stillFrames = 0;
      s.timer = window.setTimeout(rest, REST_MS);
      return;
    }
    if (s.stillFrames < REST_FRAMES) {
      s.stillFrames++;
      s.frame = nextFrame(rest);
      return;
    }
    s.stillFrames = 0;
    s.resting = true;
    if (s.toEnd || pane.scrollTop >= s.aim - 1) s.atEnd = true;
    s.toEnd = false;
    const by = lift.current;
    if (by !== 0) {
      // Drawn without it, the rows move by as much, and the commit scrolls after them. A space
      // that shrinks would first pull a pane at its end back up with it: that pane goes up first.
      lift.current = 0;
      if (by > 0) {
        write(pane.scrollTop - by);
        if (anchor.current) anchor.current.scrollTop = pane.scrollTop;
      }
      flushSync(redraw);
    }
    followEnd();
  };

  const all = sizesOf(ids, estimate);
  const shown = shape ?? { ...rowWindow(all, gap.current, null), focus: null };
  // A shorter list (a search) may come before the window has followed it.
  const n = ids.length;
  const start = Math.min(shown.start, Math.max(0, n - 1));
  const end = Math.min(shown.end, n);
  const focus = shown.focus && shown.focus[1] <= n ? shown.focus : null;
  const { parts, height, above } = rowParts(
    all,
    gap.current,
    focus ? [[start, end], focus] : [[start, end]],
    lift.current,
    start,
  );

  // After every commit: measure the rows built, keep the reader's row in place, then build the
  // rows the view now needs (a few rounds at most, should estimates and sizes keep disagreeing).
  useLayoutEffect(() => {
    live.current = { ids, estimate, shape, above };
    const resized = measureRows();
    if (above === null) lift.current = 0;
    if (lastOrder.current !== order) {
      lastOrder.current = order;
      left.current = anchor.current;
      anchor.current = null;
      lift.current = 0;
      scroll.current.atEnd = false;
    } else if (holdAnchor() && settling.current < 4) {
      settling.current++;
      redraw();
      return;
    }
    reachGoal();
    keepAnchor();
    followEnd();
    if (settling.current >= 4) return;
    const next = nextShape();
    if (next !== live.current.shape) {
      settling.current++;
      setShape(next);
    } else if (resized) {
      // The list's height and the spaces follow the sizes just read.
      redraw();
    }
  });

  useEffect(() => {
    const pane = scroller.current;
    const el = list.current;
    if (!pane || !el) return;
    gap.current = parseFloat(getComputedStyle(el).rowGap) || 0;
    const s = scroll.current;
    const onScroll = () => {
      const top = pane.scrollTop;
      const own = s.own !== null && Math.abs(top - s.own) < 1;
      s.own = null;
      if (!own) {
        const end = pane.scrollHeight - pane.clientHeight;
        if (s.resting) {
          s.resting = false;
          s.aim = end;
          s.atEnd = false;
        }
        s.aim = Math.min(s.aim, end);
        s.seen = top;
        s.stillFrames = 0;
        window.clearTimeout(s.timer);
        cancelFrame(s.frame);
        s.timer = window.setTimeout(rest, REST_MS);
      }
      settling.current = 0;
      // A scroll event comes before the size observer in a frame: rows that changed size since
      // they were read (fonts that came in, a row above that grew) are read here first and made up
      // for, or the anchor would take their move for the scroll's and the view would keep it.
      const resized = measureRows();
      if (!(resized && holdAnchor())) keepAnchor();
      const next = nextShape();
      // Built in this frame, so a fast scroll shows rows rather than the padding.
      if (next !== live.current.shape) flushSync(() => setShape(next));
      else if (resized) flushSync(redraw);
    };
    // The reader does something else (opens a row, turns the wheel, presses a key): the pane no
    // longer follows the end, until a scroll takes it there again. End, pressed where it scrolls
    // the pane, goes there.
    const acted = (event: Event) => {
      s.atEnd = false;
      const key = event instanceof KeyboardEvent ? event : null;
      const target = event.target instanceof HTMLElement ? event.target : null;
      const field = target?.closest('input, textarea, select, [contenteditable]');
      s.toEnd = !field && key?.key === 'End' && !key.ctrlKey && !key.metaKey && !key.altKey && !key.shiftKey;
    };
    const inputs = ['pointerdown', 'wheel', 'keydown'] as const;
    pane.addEventListener('scroll', onScroll, { passive: true });
    for (const name of inputs) pane.addEventListener(name, acted, { passive: true });
    const stop = () => {
      window.clearTimeout(s.timer);
      cancelFrame(s.frame);
      pane.removeEventListener('scroll', onScroll);
      for (const name of inputs) pane.removeEventListener(name, acted);
    };
    if (typeof ResizeObserver === 'undefined') return stop;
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
      if (!holdAnchor()) keepAnchor();
      flushSync(redraw);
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
      stop();
      added.disconnect();
      sized.disconnect();
    };
    // The pane and the list stay for the life of the list.
  }, []);

  return {
    parts,
    height,
    showRow(index, offset, within) {
      const pane = scroller.current;
      const el = list.current;
      const id = live.current.ids[index];
      if (!pane || !el || id === undefined) return;
      goal.current = { id, offset, within };
      scroll.current.atEnd = false;
      const top = pane.getBoundingClientRect().top;
      const row = rows().find((r) => r.dataset.row === id);
      // Not in the page: where the sizes put it; the commits that build it hold it there.
      const y = row
        ? row.getBoundingClientRect().top
        : el.getBoundingClientRect().top + offsetOf(sizes(), gap.current, index);
      write(pane.scrollTop + y - top - offset);
      anchor.current = { id, offset, scrollTop: pane.scrollTop };
      settling.current = 0;
      const next = nextShape();
      if (next !== live.current.shape) setShape(next);
      else redraw();
    },
    placeLeft: () => left.current && { id: left.current.id, offset: left.current.offset },
    placeNow() {
      const seen = firstSeen();
      return seen && { id: seen.id, offset: seen.offset };
    },
  };
}
