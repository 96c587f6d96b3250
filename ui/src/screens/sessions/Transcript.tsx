// The turns of one session. A transcript can hold the back end's cap of 2,000 turns, so the list
// paints its first rows at once and adds the rest in interruptible steps; rows are memoised and a
// closed tool row builds no body.

import { ChevronRight, Terminal } from 'lucide-react';
import { memo, startTransition, useEffect, useState } from 'react';
import { formatClock, formatCount, formatCountFull, formatUsd, modelLabel } from '../../format';
import type { Turn } from '../../types';
import { CopyButton } from './CopyButton';
import { highlightMatches, MarkdownText } from './markdown';
import { countedTokens } from '../../tokens';
import { lineCount, plural, type TranscriptItem } from './transcript';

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
          <div className="t-tool-body">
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
  const a = prev.item;
  const b = next.item;
  if (a.kind === 'turn' && b.kind === 'turn') return sameTurn(a.turn, b.turn);
  if (a.kind === 'tool' && b.kind === 'tool') return sameTurn(a.call, b.call) && sameTurn(a.result, b.result);
  return false;
}

const TranscriptRow = memo(function TranscriptRow({ item, q, open, fallbackModel, toggles }: RowProps) {
  if (item.kind === 'tool') {
    return (
      <li className="turn t-tool-item">
        <ToolCallRow call={item.call} result={item.result} q={q} open={open} id={item.key} toggles={toggles} />
      </li>
    );
  }
  const t = item.turn;
  if (t.kind === 'system') {
    return (
      <li className="turn">
        <div className="t-system">{highlightMatches(t.text, q)}</div>
      </li>
    );
  }
  if (t.kind === 'user') {
    return (
      <li className="turn t-user">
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
    <li className="turn t-asst">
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
  return expandAll || (q !== '' && !!item.result && item.result.text.toLowerCase().includes(q));
}

/** Rows in the first paint, and rows added by each later step. */
export const FIRST_ROWS = 24;
export const MORE_ROWS = 60;

/** How many of `total` rows to show: all of them soon, but never all in one go. */
function useGrowingCount(total: number): number {
  const [shown, setShown] = useState(FIRST_ROWS);
  useEffect(() => {
    if (shown >= total) return;
    const timer = setTimeout(() => startTransition(() => setShown((n) => n + MORE_ROWS)), 0);
    return () => clearTimeout(timer);
  }, [shown, total]);
  return Math.min(shown, total);
}

/**
 * The transcript list; `q` is the normalised search text. Remount it for another session, and for
 * another order: React moves keyed rows one at a time, searching the rows after each for its
 * place, which for 2,000 turns takes a good part of a second, while a list built anew paints its
 * first rows at once and adds the rest in steps.
 */
export const TranscriptList = memo(function TranscriptList({
  items,
  q,
  expandAll,
  fallbackModel,
  toggles,
  hidden = false,
}: {
  items: readonly TranscriptItem[];
  q: string;
  expandAll: boolean;
  fallbackModel: string | null;
  toggles: HandToggles;
  hidden?: boolean;
}) {
  const count = useGrowingCount(items.length);
  return (
    <ol className="trace selectable" hidden={hidden} aria-busy={count < items.length ? true : undefined}>
      {items.slice(0, count).map((item) => (
        // Expand-all re-creates every tool row, so rows opened or closed by hand take the new setting.
        <TranscriptRow
          key={item.kind === 'tool' ? `${item.key}-${expandAll}` : item.key}
          item={item}
          q={q}
          open={item.kind === 'tool' && toolRowOpen(item, q, expandAll)}
          fallbackModel={fallbackModel}
          toggles={toggles}
        />
      ))}
    </ol>
  );
});
