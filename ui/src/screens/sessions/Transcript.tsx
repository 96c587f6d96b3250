// The turns of one session. A transcript can hold the back end's cap of 2,000 turns, so only the
// rows near the view are in the page; rows are memoised and a closed tool row builds no body.

import { ChevronRight, Terminal } from 'lucide-react';
import { memo, type ReactNode, type RefObject, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { formatClock, formatCount, formatCountFull, formatUsd, modelLabel } from '../../format';
import type { Turn } from '../../types';
import { CopyButton } from './CopyButton';
import { highlightMatches, MarkdownText } from './markdown';
import { countedTokens } from '../../tokens';
import { lineCount, plural, type TranscriptItem } from './transcript';
import { FIRST_ROWS, useRowWindow } from './rowWindow';
import { matchesSearch } from '../../search';
import { dropKept, isString, readKept, writeKept } from '../../kept';

export function TurnMeta({ t }: { t: Turn }) {
  // Tokens as every screen counts them; the cache reads are in the tooltip with the rest.
  const total = countedTokens(t.tokens);
  const tokens = t.tokens;
  const split = tokens
    ? [
        `Input ${formatCountFull(tokens.input)}`,
        `output ${formatCountFull(tokens.output)}`,
        `cache read ${formatCountFull(tokens.cache_read)}`,
        `cache write ${formatCountFull(tokens.cache_write)}`,
      ].join(', ')
    : undefined;
  return (
    <div className="t-meta num">
      {t.at !== null && t.at !== undefined ? <span>{formatClock(t.at)}</span> : null}
      {total > 0 ? <span title={split}>{formatCount(total)} tok</span> : null}
      {t.cost_usd !== null && t.cost_usd !== undefined ? <span>{formatUsd(t.cost_usd)}</span> : null}
    </div>
  );
}

function firstLine(text: string): string {
  const end = text.indexOf('\n');
  return end < 0 ? text : text.slice(0, end);
}

/** Scrolls `box` so that `target`, inside it, shows in the middle of it, unless it shows already. */
function showWithin(box: HTMLElement, target: HTMLElement) {
  const at = target.getBoundingClientRect();
  const top = at.top - box.getBoundingClientRect().top - box.clientTop + box.scrollTop;
  if (top >= box.scrollTop && top + at.height <= box.scrollTop + box.clientHeight) return;
  box.scrollTop = top - (box.clientHeight - at.height) / 2;
}

/**
 * What the reader did to tool rows by hand, by item key: the row's state and the `open` it was
 * chosen under. It outlives the rows, so a list built anew (another order) keeps those choices.
 */
export type HandToggles = Map<number, { wanted: boolean; open: boolean }>;

export function ToolCallRow({
  call,
  result,
  q,
  open,
  id = -1,
  toggles,
}: {
  call: Turn | null;
  result: Turn | null;
  q: string;
  open: boolean;
  id?: number;
  toggles?: HandToggles;
}) {
  // Open as `open` says whenever that changes; in between the reader opens and closes it.
  const [isOpen, setOpen] = useState(() => {
    const kept = toggles?.get(id);
    return kept && kept.wanted === open ? kept.open : open;
  });
  const [wanted, setWanted] = useState(open);
  if (wanted !== open) {
    setWanted(open);
    setOpen(open);
  }
  // An open box whose text holds the search shows its first match, wherever in the box it is.
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!isOpen || !q) return;
    for (const box of body.current?.querySelectorAll('pre') ?? []) {
      const mark = box.querySelector('mark');
      if (mark) showWithin(box, mark);
    }
  }, [isOpen, q]);
  const name = call?.tool_name || result?.tool_name || 'Tool';
  const input = call?.text ?? '';
  const lines = result ? lineCount(result.text) : 0;
  return (
    <>
      <details
        className="t-tool"
        open={isOpen}
        onToggle={(e) => {
          const now = e.currentTarget.open;
          setOpen(now);
          toggles?.set(id, { wanted: open, open: now });
        }}
      >
        <summary className="t-toolrow">
          <ChevronRight size={14} strokeWidth={1.5} className="chev" aria-hidden="true" />
          <Terminal size={14} strokeWidth={1.5} aria-hidden="true" />
          <span className="t-tool-name">{name}</span>
          <span className="t-tool-input">{highlightMatches(firstLine(input), q)}</span>
          {result ? (
            <span className="t-tool-lines small muted nowrap">
              {formatCountFull(lines)} {plural(lines, 'line', 'lines')}
            </span>
          ) : null}
        </summary>
        {isOpen ? (
          <div className="t-tool-body" ref={body}>
            {call ? (
              <div className="io">
                <div className="io-head spread">
                  <span>Input</span>
                  <CopyButton text={input} label="Copy input" />
                </div>
                <pre>{highlightMatches(input, q)}</pre>
              </div>
            ) : null}
            {result ? (
              <div className="io">
                <div className="io-head spread">
                  <span>Output</span>
                  <CopyButton text={result.text} label="Copy output" />
                </div>
                <pre className="t-tool-out">{highlightMatches(result.text, q)}</pre>
              </div>
            ) : null}
          </div>
        ) : null}
      </details>
      {call ? <TurnMeta t={call} /> : null}
    </>
  );
}

interface RowProps {
  /** The row's id in the list's window, and its place among all the rows (1-based) and their count. */
  id: string;
  position: number;
  count: number;
  item: TranscriptItem;
  q: string;
  /** Whether a tool row starts open; false for every other row, so expand-all leaves them alone. */
  open: boolean;
  fallbackModel: string | null;
  toggles: HandToggles;
}

function sameTurn(a: Turn | null, b: Turn | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const x = a.tokens;
  const y = b.tokens;
  const sameTokens =
    x === y ||
    (!!x &&
      !!y &&
      x.input === y.input &&
      x.output === y.output &&
      x.cache_read === y.cache_read &&
      x.cache_write === y.cache_write);
  return (
    a.at === b.at &&
    a.kind === b.kind &&
    a.model === b.model &&
    a.tool_name === b.tool_name &&
    a.cost_usd === b.cost_usd &&
    sameTokens &&
    a.text === b.text
  );
}

/**
 * A reload after a sync brings the same turns as new objects; comparing them by content keeps
 * the rows already on screen from being built again.
 */
function sameRow(prev: RowProps, next: RowProps): boolean {
  if (prev.q !== next.q || prev.open !== next.open || prev.fallbackModel !== next.fallbackModel) return false;
  if (prev.toggles !== next.toggles) return false;
  if (prev.id !== next.id || prev.position !== next.position || prev.count !== next.count) return false;
  const a = prev.item;
  const b = next.item;
  if (a.kind === 'turn' && b.kind === 'turn') return sameTurn(a.turn, b.turn);
  if (a.kind === 'tool' && b.kind === 'tool') return sameTurn(a.call, b.call) && sameTurn(a.result, b.result);
  return false;
}

const TranscriptRow = memo(function TranscriptRow({
  id,
  position,
  count,
  item,
  q,
  open,
  fallbackModel,
  toggles,
}: RowProps) {
  // Where the row stands among all of them, for a screen reader: only some are in the page.
  const place = { 'data-row': id, 'aria-posinset': position, 'aria-setsize': count };
  if (item.kind === 'tool') {
    return (
      <li className="turn t-tool-item" {...place}>
        <ToolCallRow call={item.call} result={item.result} q={q} open={open} id={item.key} toggles={toggles} />
      </li>
    );
  }
  const t = item.turn;
  if (t.kind === 'system') {
    return (
      <li className="turn" {...place}>
        <div className="t-system">{highlightMatches(t.text, q)}</div>
      </li>
    );
  }
  if (t.kind === 'user') {
    return (
      <li className="turn t-user" {...place}>
        <div className="t-body">
          <div className="t-label">
            You
            <CopyButton text={t.text} label="Copy prompt" />
          </div>
          <div className="bubble">
            <MarkdownText text={t.text} q={q} />
          </div>
        </div>
        <TurnMeta t={t} />
      </li>
    );
  }
  return (
    <li className="turn t-asst" {...place}>
      <div className="t-body asst">
        <div className="t-label" title={t.model ?? fallbackModel ?? undefined}>
          {modelLabel(t.model ?? fallbackModel)}
          <CopyButton text={t.text} label="Copy reply" />
        </div>
        <MarkdownText text={t.text} q={q} />
      </div>
      <TurnMeta t={t} />
    </li>
  );
}, sameRow);

function toolRowOpen(item: TranscriptItem & { kind: 'tool' }, q: string, expandAll: boolean): boolean {
  return expandAll || (q !== '' && !!item.result && matchesSearch(item.result.text, q));
}

export { FIRST_ROWS };

/** About as many characters as a line of transcript text holds in the window's default width. */
const CHARS_PER_LINE = 96;

/** The lines a text takes once wrapped, roughly. */
function wrappedLines(text: string): number {
  let lines = 0;
  for (const line of text.split('\n')) lines += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  return lines;
}

/** A tool's input or output as an open row shows it: at most 220 px high, then it scrolls. */
const ioHeight = (turn: Turn | null) => (turn ? 24 + Math.min(220, 17 * lineCount(turn.text) + 16) : 0);

// Worked out once per item, closed and open: the list asks again on every scroll.
const estimates = new WeakMap<TranscriptItem, [number, number]>();

/**
 * A row's height before it has been in the page, from the rules of the stylesheet: a guess that
 * keeps the scroll bar near the truth until the row is measured.
 */
function estimateRow(item: TranscriptItem, open: boolean): number {
  let both = estimates.get(item);
  if (!both) {
    if (item.kind === 'tool') {
      both = [34, 52 + ioHeight(item.call) + ioHeight(item.result)];
    } else {
      const t = item.turn;
      const fences = t.text.split('```').length - 1;
      const height =
        t.kind === 'system'
          ? 16 * wrappedLines(t.text)
          : 24 + 21 * wrappedLines(t.text) + (t.kind === 'user' ? 16 : 0) + 20 * fences;
      both = [height, height];
    }
    estimates.set(item, both);
  }
  return both[open ? 1 : 0];
}

/** The first match of the search in a row, where the row shows one. */
const firstMark = (row: HTMLElement) => row.querySelector<HTMLElement>('mark');

/** A row of the list, by its item's key, and where it starts: pixels below the pane's top. */
interface Place {
  key: number;
  offset: number;
}

/** Where the reader was in a session's transcript: the row seen first, and the place before the search. */
interface KeptPlace {
  session: string;
  row: Place | null;
  before: Place | null;
}

const isPlace = (value: unknown): value is Place =>
  typeof value === 'object' &&
  value !== null &&
  Number.isFinite((value as Place).key) &&
  Number.isFinite((value as Place).offset);

const isKeptPlace = (value: unknown): value is KeptPlace => {
  if (typeof value !== 'object' || value === null) return false;
  const { session, row, before } = value as KeptPlace;
  return isString(session) && (row === null || isPlace(row)) && (before === null || isPlace(before));
};

const KEPT_PLACE = 'transcript.place';

/**
 * The transcript list; `q` is the normalised search text. Remount it for another session. Only
 * the rows near the view of `scroller` (the pane it scrolls in, under the sticky `toolbar`) are in
 * the page (see rowWindow): another order, a search or a reload builds a few dozen rows at most,
 * wherever the list is. A new search shows its first match; clearing it goes back to where the
 * reader was before it. Both places are kept for a reload of the page, under `keptAs`, the session.
 */
export const TranscriptList = memo(function TranscriptList({
  items,
  q,
  expandAll,
  fallbackModel,
  toggles,
  scroller,
  toolbar,
  keptAs,
}: {
  items: readonly TranscriptItem[];
  q: string;
  expandAll: boolean;
  fallbackModel: string | null;
  toggles: HandToggles;
  scroller: RefObject<HTMLElement | null>;
  toolbar: RefObject<HTMLElement | null>;
  keptAs: string;
}) {
  const list = useRef<HTMLOListElement>(null);
  const opens = useMemo(
    () => items.map((item) => item.kind === 'tool' && toolRowOpen(item, q, expandAll)),
    [items, q, expandAll],
  );
  // Expand-all re-creates every tool row, so rows opened or closed by hand take the new setting.
  const keys = useMemo(
    () => items.map((item) => (item.kind === 'tool' ? `${item.key}-${expandAll}` : `${item.key}`)),
    [items, expandAll],
  );
  const ids = useMemo(() => keys.map((key, i) => `${key}:${opens[i] ? 'open' : 'shut'}`), [keys, opens]);
  const rows = useRowWindow({
    ids,
    estimate: (i) => estimateRow(items[i], opens[i]),
    scroller,
    list,
    order: items,
  });

  // What a reload of the page left for this session; the list of another may be leaving still.
  const [kept] = useState(() => {
    const place = readKept(KEPT_PLACE, isKeptPlace);
    return place?.session === keptAs ? place : null;
  });
  // The search as last committed, with its rows, and the reader's place before the search began.
  const searched = useRef({ q, ids, items, place: kept?.before ?? null });
  useLayoutEffect(() => {
    const was = searched.current;
    searched.current = { q, ids, items, place: was.place };
    if (was.q === q) return;
    if (q === '') {
      const place = was.place;
      searched.current.place = null;
      const at = place ? items.findIndex((item) => item.key === place.key) : -1;
      if (place && at >= 0) rows.showRow(at, place.offset);
      return;
    }
    if (was.q === '') {
      const left = rows.placeLeft();
      const at = left ? was.ids.indexOf(left.id) : -1;
      searched.current.place = left && at >= 0 ? { key: was.items[at].key, offset: left.offset } : null;
    }
    const pane = scroller.current;
    const el = list.current;
    if (!pane || !el || items.length === 0) return;
    // The first match at the top of the view, under the toolbar, unless it shows already.
    const top = pane.getBoundingClientRect().top;
    const line = Math.max(0, (toolbar.current?.getBoundingClientRect().bottom ?? top) - top);
    rows.showRow(0, Math.max(line, el.getBoundingClientRect().top - top), firstMark);
  });

  // Back where a reload found the reader.
  useLayoutEffect(() => {
    const row = kept?.row;
    const at = row ? items.findIndex((item) => item.key === row.key) : -1;
    if (row && at >= 0) rows.showRow(at, row.offset);
    // Once, for the list as it first shows.
  }, []);

  // The reader's place as it changes, for a reload: after each commit and each scroll. A moment
  // without a row in the view (the rows of a far place still to be built) keeps the last one.
  const lastKept = useRef({ row: kept?.row ?? null, text: '' });
  const keep = () => {
    const seen = rows.placeNow();
    const { ids: shownIds, items: shownItems, place: before } = searched.current;
    const at = seen ? shownIds.indexOf(seen.id) : -1;
    const row = seen && at >= 0 ? { key: shownItems[at].key, offset: Math.round(seen.offset) } : lastKept.current.row;
    const text = JSON.stringify({ row, before });
    if (text === lastKept.current.text) return;
    lastKept.current = { row, text };
    writeKept(KEPT_PLACE, { session: keptAs, row, before });
  };
  const keeper = useRef(keep);
  keeper.current = keep;
  useLayoutEffect(() => keeper.current());
  useEffect(() => {
    const pane = scroller.current;
    if (!pane) return;
    const onScroll = () => keeper.current();
    pane.addEventListener('scroll', onScroll, { passive: true });
    return () => pane.removeEventListener('scroll', onScroll);
    // The pane stays for the life of the list.
  }, []);
  // Gone before the next session's list keeps its own.
  useLayoutEffect(() => () => dropKept(KEPT_PLACE), []);

  // One flat list of children in the rows' order. A space is keyed by the rows it stands for, so
  // no element the list keeps ever moves: a moved element loses the keyboard focus.
  const children: ReactNode[] = [];
  for (const part of rows.parts) {
    if ('gap' in part) {
      children.push(<Size key={`gap ${part.rows[0]}-${part.rows[1]}`} className="t-gap" height={part.gap} />);
      continue;
    }
    for (let at = part.rows[0]; at < part.rows[1]; at++) {
      children.push(
        <TranscriptRow
          key={keys[at]}
          id={ids[at]}
          position={at + 1}
          count={items.length}
          item={items[at]}
          q={q}
          open={opens[at]}
          fallbackModel={fallbackModel}
          toggles={toggles}
        />,
      );
    }
  }
  return (
    <ol ref={list} className="trace selectable">
      {items.length > 0 ? <Size key="size" className="t-size" height={rows.height} /> : null}
      {children}
    </ol>
  );
});

/** An element of `height` pixels that takes no part in reading: rows left out, or the whole list. */
function Size({ className, height }: { className: string; height: number }) {
  return <li className={className} aria-hidden="true" style={{ height: Math.max(0, height) }} />;
}
