import { ArrowDownUp, ArrowLeft } from 'lucide-react';
import { type ReactNode, type RefObject, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { Banner, EmptyState } from '../../components/feedback';
import { ToolMark } from '../../components/marks';
import { SteadyWord } from '../../components/text';
import { formatCount, formatCountFull, formatDayTime, formatDuration, formatUsd, modelLabel } from '../../format';
import { useAsync } from '../../hooks';
import { insightsApi } from '../../insights';
import { isBoolean, isString, useKeptState } from '../../kept';
import { TOKENS_MEANING } from '../../tokens';
import { toolLabel } from '../../tools';
import type { SessionDetail, SessionRow } from '../../types';
import { SessionTitle } from './markdown';
import { searchForm } from '../../search';
import { SearchField } from './SearchField';
import { type HandToggles, TranscriptList } from './Transcript';
import {
  plural,
  tokenTotals,
  type TokenTotals,
  transcriptCounts,
  transcriptItems,
  visibleItems,
} from './transcript';

/** A picked session: a session id is only unique within its tool. */
export interface SessionSelection {
  tool: string;
  id: string;
}

export function sameSession(a: SessionSelection | null, b: SessionSelection | null): boolean {
  return a !== null && b !== null && a.tool === b.tool && a.id === b.id;
}

export function SessionDetailSkeleton() {
  return (
    <div className="d-pad" aria-busy="true">
      <div className="d-head">
        <div className="skeleton" style={{ height: 22, width: '55%' }} />
        <div className="skeleton" style={{ height: 14, width: '35%', marginTop: 10 }} />
        <div className="skeleton" style={{ height: 44, marginTop: 18 }} />
      </div>
      <div className="stack" style={{ gap: 14 }}>
        {['70%', '50%', '85%', '40%'].map((width, i) => (
          <div key={i} className="skeleton" style={{ height: i % 2 === 0 ? 56 : 18, width }} />
        ))}
      </div>
    </div>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" className="link-btn back" onClick={onBack}>
      <ArrowLeft size={14} strokeWidth={1.5} aria-hidden="true" />
      Sessions
    </button>
  );
}

const TOKEN_PARTS: { key: keyof TokenTotals; label: string; color: string }[] = [
  { key: 'input', label: 'Input', color: 'var(--tk-input)' },
  { key: 'output', label: 'Output', color: 'var(--tk-output)' },
  { key: 'cache_read', label: 'Cache read', color: 'var(--tk-cache-read)' },
  { key: 'cache_write', label: 'Cache write', color: 'var(--tk-cache-write)' },
];

/**
 * The figures of the bar and the cache-read note: the session row's, so they add up to its
 * "Tokens"; only a row without them falls back to the transcript's turns, and says so.
 */
function headTokens(s: SessionRow, turns: TokenTotals): { totals: TokenTotals; ofTurns: boolean } {
  const split = s.token_split;
  if (split) {
    const { input, output, cache_read, cache_write } = split;
    return { totals: { input, output, cache_read, cache_write }, ofTurns: false };
  }
  return { totals: turns, ofTurns: true };
}

function TokenBar({ totals, ofTurns }: { totals: TokenTotals; ofTurns: boolean }) {
  const sum = totals.input + totals.output + totals.cache_read + totals.cache_write;
  if (sum <= 0) return null;
  return (
    <div className="tk">
      {ofTurns ? <div className="small muted">In the turns shown</div> : null}
      <div className="tk-bar" aria-hidden="true">
        {TOKEN_PARTS.filter((part) => totals[part.key] > 0).map((part) => (
          <i key={part.key} style={{ width: `${(totals[part.key] / sum) * 100}%`, background: part.color }} />
        ))}
      </div>
      <div className="tk-legend">
        {TOKEN_PARTS.map((part) => (
          <span key={part.key} title={formatCountFull(totals[part.key])}>
            <span className="swatch" style={{ background: part.color }} aria-hidden="true" />
            {part.label} <b className="strong num">{formatCount(totals[part.key])}</b>
          </span>
        ))}
      </div>
    </div>
  );
}

function Fact({ label, title, note, children }: { label: string; title?: string; note?: string; children: ReactNode }) {
  return (
    <div className="figure">
      <dt className="label">{label}</dt>
      <dd className="value num" title={title}>
        {children}
      </dd>
      {note ? <dd className="small muted">{note}</dd> : null}
    </div>
  );
}

function DetailHead({
  s,
  cacheReads,
  ofTurns,
  onBack,
  now,
}: {
  s: SessionRow;
  cacheReads: number;
  ofTurns: boolean;
  onBack: () => void;
  now: number;
}) {
  return (
    <>
      <div className="d-head">
        <BackButton onBack={onBack} />
        <div className="row d-title-row">
          <h2 className="d-title selectable">
            <SessionTitle title={s.title} />
          </h2>
          {s.ended === null ? <span className="chip live">Live</span> : null}
        </div>
        <div className="d-sub">
          <span className="row" style={{ gap: 6 }}>
            <ToolMark tool={s.tool} size="xs" />
            {toolLabel(s.tool)}
          </span>
          {s.model ? <span title={s.model}>{modelLabel(s.model)}</span> : null}
          {s.project ? <span>{s.project}</span> : null}
          {s.git_branch ? <code className="branch">{s.git_branch}</code> : null}
        </div>
      </div>
      <dl className="d-stats">
        <Fact label="Cost">{formatUsd(s.cost_usd)}</Fact>
        <Fact label="Duration">{s.ended === null ? 'Still running' : formatDuration(s.ended - s.started)}</Fact>
        <Fact label="Requests">{formatCount(s.requests)}</Fact>
        <Fact
          label="Tokens"
          title={`${formatCountFull(s.tokens)}. ${TOKENS_MEANING}`}
          note={
            cacheReads > 0
              ? `+${formatCount(cacheReads)} cache reads${ofTurns ? ' in the turns shown' : ''}`
              : undefined
          }
        >
          {formatCount(s.tokens)}
        </Fact>
        <Fact label="Started">{formatDayTime(s.started, now)}</Fact>
      </dl>
    </>
  );
}


/**
 * A toolbar button that is pressed while its setting is on, and says what pressing it does. Its
 * words keep one width either way, so the toolbar stays still.
 */
function Toggle({
  on,
  set,
  words,
  disabled,
}: {
  on: boolean;
  set: (next: boolean) => void;
  /** The word while on, and while off. */
  words: [string, string];
  disabled?: boolean;
}) {
  return (
    <button type="button" className="btn ghost sm" aria-pressed={on} disabled={disabled} onClick={() => set(!on)}>
      <SteadyWord shown={on ? words[0] : words[1]} other={on ? words[1] : words[0]} />
    </button>
  );
}

/** The reader's choices, kept while the pane is mounted whichever session it shows. */
interface ReaderView {
  search: string;
  setSearch: (next: string) => void;
  showTools: boolean;
  setShowTools: (next: boolean) => void;
  expandAll: boolean;
  setExpandAll: (next: boolean) => void;
  newestFirst: boolean;
  setNewestFirst: (next: boolean) => void;
}

/**
 * In place of the transcript when there are no turns at all: why, in plain words. Whether the tool
 * keeps transcripts at all is the back end's word (`keeps_transcripts` of the detail).
 */
function NoTranscript({ tool, kept }: { tool: string; kept: boolean }) {
  return kept ? (
    <EmptyState title="No transcript">Vigil can't find this session's file on this computer.</EmptyState>
  ) : (
    <EmptyState title="No transcript">
      {toolLabel(tool)} keeps no transcript Vigil can read. The figures above come from its usage records.
    </EmptyState>
  );
}

/** What the reader opened or closed by hand, kept for as long as `owner` stays the same. */
function useHandToggles(owner: string): HandToggles {
  const [held, setHeld] = useState(() => ({ owner, toggles: new Map() as HandToggles }));
  if (held.owner === owner) return held.toggles;
  const fresh = { owner, toggles: new Map() as HandToggles };
  setHeld(fresh);
  return fresh.toggles;
}

function Detail({
  detail,
  onBack,
  now,
  view,
  scroller,
}: {
  detail: SessionDetail;
  onBack: () => void;
  now: number;
  view: ReaderView;
  /** The pane the transcript scrolls in. */
  scroller: RefObject<HTMLDivElement | null>;
}) {
  const { search, setSearch, showTools, setShowTools, expandAll, setExpandAll, newestFirst, setNewestFirst } = view;
  const s = detail.session;

  // Typing stays responsive in a long transcript: the list follows the field when it can.
  const q = searchForm(useDeferredValue(search));
  const items = useMemo(() => transcriptItems(detail.turns), [detail.turns]);
  const counts = useMemo(() => transcriptCounts(detail.turns, items), [detail.turns, items]);
  const turnTotals = useMemo(() => tokenTotals(detail.turns), [detail.turns]);
  const { totals, ofTurns } = headTokens(s, turnTotals);
  const shown = useMemo(
    () => visibleItems(items, { showTools, query: q, newestFirst }),
    [items, showTools, q, newestFirst],
  );
  // Tool rows opened or closed by hand stay so in the other order and when they scroll back into
  // the page; another session or expand-all starts afresh.
  const toggles = useHandToggles(`${s.tool}/${s.id}/${expandAll}`);
  const toolbar = useRef<HTMLDivElement>(null);

  const counted = (n: number, one: string, many: string) => `${formatCountFull(n)} ${plural(n, one, many)}`;
  const count = q
    ? counted(shown.length, 'match', 'matches')
    : `${counted(counts.prompts, 'prompt', 'prompts')} · ${counted(counts.toolCalls, 'tool call', 'tool calls')}`;

  const head = (
    <div className="d-pad d-top">
      <DetailHead s={s} cacheReads={totals.cache_read} ofTurns={ofTurns} onBack={onBack} now={now} />
      <TokenBar totals={totals} ofTurns={ofTurns} />
    </div>
  );
  // Nothing to search or reorder: no toolbar, and a plain word on why.
  if (detail.turns.length === 0) {
    return (
      <>
        {head}
        <div className="d-pad d-body">
          <NoTranscript tool={s.tool} kept={detail.keeps_transcripts} />
        </div>
      </>
    );
  }

  return (
    <>
      {head}
      <div className="d-toolbar" ref={toolbar}>
        <SearchField
          value={search}
          onChange={setSearch}
          label="Search this session"
          placeholder="Search this session"
          small
        />
        <span className="d-count num" aria-live="polite">
          {count}
        </span>
        <Toggle on={showTools} set={setShowTools} words={['Hide tools', 'Show tools']} />
        <Toggle on={expandAll} set={setExpandAll} words={['Collapse all', 'Expand all']} disabled={!showTools} />
        <button
          type="button"
          className="btn ghost sm"
          // What a click does, not the order shown: a tooltip up during the click stays up with
          // its old words, which then say what was done.
          title={newestFirst ? 'Show oldest first' : 'Show newest first'}
          onClick={() => setNewestFirst(!newestFirst)}
        >
          <ArrowDownUp size={14} strokeWidth={1.5} aria-hidden="true" />
          <SteadyWord shown={newestFirst ? 'Newest' : 'Oldest'} other={newestFirst ? 'Oldest' : 'Newest'} />
        </button>
      </div>
      <div className="d-pad d-body">
        {detail.truncated && newestFirst ? (
          <p className="truncated">This session is long, so only part of it is shown.</p>
        ) : null}
        {/* Kept while nothing matches: it holds where the reader was before the search. */}
        <TranscriptList
          key={`${s.tool}/${s.id}`}
          items={shown}
          q={q}
          expandAll={expandAll}
          fallbackModel={s.model}
          toggles={toggles}
          scroller={scroller}
          toolbar={toolbar}
          keptAs={`${s.tool}/${s.id}`}
        />
        {shown.length === 0 ? (
          <EmptyState title="Nothing matches">
            {showTools ? 'Try another word.' : 'Try another word, or show tool calls.'}
          </EmptyState>
        ) : null}
        {detail.truncated && !newestFirst ? (
          <p className="truncated">This session is long, so the rest of it isn't shown here.</p>
        ) : null}
      </div>
    </>
  );
}

interface Loaded {
  sel: SessionSelection;
  detail: SessionDetail;
}

/** The right pane for a picked session; reloads with `tick`, so a running session grows while read. */
export function SessionDetailView({
  sel,
  onBack,
  tick,
  now,
}: {
  sel: SessionSelection;
  onBack: () => void;
  tick: string;
  now: number;
}) {
  const answer = useAsync<Loaded>(
    () => insightsApi.detail(sel.tool, sel.id).then((detail) => ({ sel, detail })),
    [sel.tool, sel.id, tick],
  );
  // The reader's view comes back with a reload of the page, as the place in the transcript does.
  const [search, setSearch] = useKeptState('session.search', '', isString);
  const [showTools, setShowTools] = useKeptState('session.tools', true, isBoolean);
  const [expandAll, setExpandAll] = useKeptState('session.expand', false, isBoolean);
  const [newestFirst, setNewestFirst] = useKeptState('session.newest', false, isBoolean);
  const view: ReaderView = {
    search,
    setSearch,
    showTools,
    setShowTools,
    expandAll,
    setExpandAll,
    newestFirst,
    setNewestFirst,
  };

  // Another session starts at its top with no search; the toggles stay as the reader left them.
  // The session the pane opened with keeps the search it came with, from before a reload.
  const scroller = useRef<HTMLDivElement>(null);
  const opened = useRef(sel);
  useEffect(() => {
    if (sameSession(opened.current, sel)) return;
    opened.current = sel;
    scroller.current?.scrollTo?.({ top: 0 });
    setSearch('');
  }, [sel.tool, sel.id]);

  const shown = answer.data && sameSession(answer.data.sel, sel) ? answer.data.detail : null;
  let body;
  if (shown) body = <Detail detail={shown} onBack={onBack} now={now} view={view} scroller={scroller} />;
  else if (answer.error && !answer.loading)
    body = (
      <div className="d-pad">
        <BackButton onBack={onBack} />
        <Banner tone="bad" title="Couldn't open this session">
          {answer.error}
        </Banner>
      </div>
    );
  else body = <SessionDetailSkeleton />;

  return (
    <section className="s-detail" aria-label="Session">
      {/* Focusable, so that a click on a row's text gives the scrolling keys this pane to scroll
          even after the row has left the page. */}
      <div className="d-scroll" ref={scroller} tabIndex={-1}>
        {body}
      </div>
    </section>
  );
}
