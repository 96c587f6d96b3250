// The Sessions section: a searchable, sortable list loaded page by page on the left, and the
// range's summary or one session's transcript on the right.

import { ChevronRight } from 'lucide-react';
import { Fragment, type KeyboardEvent, useCallback, useEffect, useRef, useState } from 'react';
import { Segmented } from '../components/controls';
import { Banner, EmptyState } from '../components/feedback';
import { formatCountFull, formatDayLabel, formatUsd } from '../format';
import { useNow } from '../hooks';
import { insightsApi } from '../insights';
import { isString, useKeptState } from '../kept';
import { toFilter } from '../ranges';
import type { SessionRow } from '../types';
import type { StatsScreenProps } from './props';
import { SearchField } from './sessions/SearchField';
import { SessionDetailView, type SessionSelection, sameSession } from './sessions/SessionDetailView';
import { SessionListItem } from './sessions/SessionListItem';
import { SessionsSummary } from './sessions/SessionsSummary';
import { plural } from './sessions/transcript';

export const SESSION_PAGE_SIZE = 40;
const SEARCH_WAIT_MS = 200;

type Sort = 'recent' | 'cost';

const SORTS: { id: Sort; label: string }[] = [
  { id: 'recent', label: 'Recent' },
  { id: 'cost', label: 'Cost' },
];

const isSort = (value: unknown): value is Sort => SORTS.some((s) => s.id === value);
const isSelection = (value: unknown): value is SessionSelection | null =>
  value === null ||
  (typeof value === 'object' && isString((value as SessionSelection).tool) && isString((value as SessionSelection).id));

const rowKey = (s: SessionSelection) => `${s.tool}\u0000${s.id}`;

function isTyping(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.matches('input, textarea, select') || target.isContentEditable);
}

function SubagentGroup({
  parent,
  open,
  onToggle,
  sel,
  onPick,
  heading,
  now,
}: {
  parent: SessionRow;
  open: boolean;
  onToggle: () => void;
  sel: SessionSelection | null;
  onPick: (s: SessionRow) => void;
  heading: number | null;
  now: number;
}) {
  const subs = parent.subagents ?? [];
  const priced = subs.filter((s) => s.cost_usd !== null && s.cost_usd !== undefined);
  const cost = priced.reduce((sum, s) => sum + (s.cost_usd ?? 0), 0);
  return (
    <>
      <button type="button" className="s-subtoggle" aria-expanded={open} onClick={onToggle}>
        <ChevronRight size={12} strokeWidth={2} className="chev" aria-hidden="true" />
        {subs.length} {plural(subs.length, 'subagent', 'subagents')}
        {priced.length > 0 ? ` · ${formatUsd(cost)}` : ''}
      </button>
      {open ? (
        <ul className="s-subs">
          {subs.map((s) => (
            <li key={rowKey(s)}>
              <SessionListItem s={s} sub active={sameSession(sel, s)} onPick={onPick} heading={heading} now={now} />
            </li>
          ))}
        </ul>
      ) : null}
    </>
  );
}

function ListSkeleton() {
  return (
    <ul className="s-ul" aria-busy="true">
      {Array.from({ length: 7 }, (_, i) => (
        <li key={i} className="s-row">
          <div className="skeleton" style={{ height: 14, width: '70%' }} />
          <div className="skeleton" style={{ height: 12, width: '50%', marginTop: 6 }} />
        </li>
      ))}
    </ul>
  );
}

export function SessionsScreen({ filters, tick }: StatsScreenProps) {
  const now = useNow(60_000);
  // The search, the order and the open session come back with a reload of the page.
  const [searchText, setSearchText] = useKeptState('sessions.search', '', isString);
  const [query, setQuery] = useState(() => searchText.trim());
  const [sort, setSort] = useKeptState<Sort>('sessions.sort', 'recent', isSort);
  const [items, setItems] = useState<SessionRow[]>([]);
  const [total, setTotal] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageFailed, setPageFailed] = useState(false);
  const [sel, setSel] = useKeptState<SessionSelection | null>('sessions.open', null, isSelection);
  const [openGroups, setOpenGroups] = useState<Record<string, boolean>>({});

  const requests = useRef(0);
  const scroller = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const pane = useRef<HTMLElement>(null);

  // The filters and the query as the next request reads them, whenever it is made.
  const current = useRef({ filters, query, sort });
  current.current = { filters, query, sort };

  const load = useCallback((offset: number) => {
    const run = ++requests.current;
    const { filters: f, query: q, sort: by } = current.current;
    setLoading(true);
    insightsApi.sessions(toFilter(f), q === '' ? null : q, by, SESSION_PAGE_SIZE, offset).then(
      (page) => {
        if (requests.current !== run) return;
        const rows = Array.isArray(page?.items) ? page.items : [];
        setItems((before) => (offset === 0 ? rows : [...before, ...rows]));
        setTotal(typeof page?.total === 'number' ? page.total : offset + rows.length);
        setError(null);
        setPageFailed(false);
        setLoading(false);
      },
      (e: unknown) => {
        if (requests.current !== run) return;
        setError(typeof e === 'string' ? e : "Couldn't load sessions.");
        // A failed page is not fetched again until the list reloads, or the sentinel, still in
        // view, would ask for it over and over.
        if (offset > 0) setPageFailed(true);
        setLoading(false);
      },
    );
  }, []);

  // The search applies 200 ms after the last keystroke.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText.trim()), SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  const reloadKey = [tick, filters.tool, filters.project, filters.range, query, sort].join('|');
  useEffect(() => {
    load(0);
    scroller.current?.scrollTo?.({ top: 0 });
  }, [reloadKey, load]);

  // Answers of a mounted screen only: a late answer after leaving the section is dropped.
  useEffect(
    () => () => {
      requests.current++;
    },
    [],
  );

  const more = total !== null && items.length < total;
  useEffect(() => {
    if (!more || loading || pageFailed || typeof IntersectionObserver === 'undefined') return;
    const target = sentinel.current;
    if (!target) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          observer.disconnect();
          load(items.length);
        }
      },
      { root: scroller.current, rootMargin: '200px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [more, loading, pageFailed, items.length, load]);

  // "/" anywhere in the window goes to the search field, unless the user is typing somewhere.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== '/' || isTyping(e.target)) return;
      e.preventDefault();
      searchInput.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const pick = useCallback((s: SessionRow) => setSel({ tool: s.tool, id: s.id }), []);

  const onListKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    if (items.length === 0) return;
    const at = items.findIndex((s) => sameSession(sel, s));
    const step = e.key === 'ArrowDown' ? 1 : -1;
    const next = at < 0 ? 0 : Math.min(items.length - 1, Math.max(0, at + step));
    const row = items[next];
    setSel({ tool: row.tool, id: row.id });
    const button = [...(pane.current?.querySelectorAll<HTMLButtonElement>('.s-row[data-id]:not(.sub)') ?? [])].find(
      (b) => b.dataset.tool === row.tool && b.dataset.id === row.id,
    );
    button?.focus();
    button?.scrollIntoView?.({ block: 'nearest' });
  };

  let list;
  if (error !== null && items.length === 0) {
    list = (
      <Banner tone="bad" title="Couldn't load sessions">
        {error}
      </Banner>
    );
  } else if (total === null) {
    list = <ListSkeleton />;
  } else if (items.length === 0) {
    list =
      query !== '' ? (
        <EmptyState title="No sessions match">Nothing matches "{query}".</EmptyState>
      ) : (
        <EmptyState title="No sessions in this range">Try a longer date range.</EmptyState>
      );
  } else {
    let lastDay: string | null = null;
    list = (
      <ul className="s-ul">
        {items.map((s) => {
          const key = rowKey(s);
          // The recent order is by last activity, so the rows are filed under the day of it: a group
          // whose sub-agent ran today is today's, wherever its root began.
          const headingTime = sort === 'recent' ? (s.ended ?? now) : null;
          const day = headingTime !== null ? formatDayLabel(headingTime, now) : null;
          const heading = day !== null && day !== lastDay ? day : null;
          if (heading !== null) lastDay = heading;
          const subs = s.subagents ?? [];
          return (
            <Fragment key={key}>
              {heading !== null ? (
                <li className="s-day" role="presentation">
                  <h3 className="s-day-label">{heading}</h3>
                </li>
              ) : null}
              <li>
                <SessionListItem s={s} active={sameSession(sel, s)} onPick={pick} heading={headingTime} now={now} />
                {subs.length > 0 ? (
                  <SubagentGroup
                    parent={s}
                    open={!!openGroups[s.id]}
                    onToggle={() => setOpenGroups((g) => ({ ...g, [s.id]: !g[s.id] }))}
                    sel={sel}
                    onPick={pick}
                    heading={headingTime}
                    now={now}
                  />
                ) : null}
              </li>
            </Fragment>
          );
        })}
      </ul>
    );
  }

  return (
    <div className={sel ? 'sessions has-sel' : 'sessions'}>
      <aside className="s-list" aria-label="Sessions" onKeyDown={onListKey} ref={pane}>
        <div className="s-tools">
          <SearchField
            value={searchText}
            onChange={setSearchText}
            label="Search sessions"
            placeholder="Search title, project, model"
            inputRef={searchInput}
          />
          <div className="spread s-count-row">
            <span className="small muted num" aria-live="polite">
              {total === null ? ' ' : `${formatCountFull(total)} ${plural(total, 'session', 'sessions')}`}
            </span>
            <Segmented options={SORTS} value={sort} onChange={setSort} label="Sort sessions" small />
          </div>
        </div>
        <div className="s-scroll" ref={scroller}>
          <div className="s-pad">{list}</div>
          <div className="s-sentinel small muted" ref={sentinel}>
            {more ? 'Loading more' : null}
          </div>
        </div>
      </aside>
      {sel ? (
        <SessionDetailView sel={sel} onBack={() => setSel(null)} tick={tick} now={now} />
      ) : (
        <SessionsSummary filters={filters} tick={tick} onPick={pick} now={now} />
      )}
    </div>
  );
}
