import { ToolMark } from '../../components/marks';
import { formatCount, formatDayTime, formatUsd } from '../../format';
import { useAsync } from '../../hooks';
import { insightsApi } from '../../insights';
import { RANGE_PRESETS, toFilter } from '../../ranges';
import { toolLabel } from '../../tools';
import type { SessionRow, UiFilters } from '../../types';
import { SessionTitle } from './markdown';
import { plural } from './transcript';

/** The right pane while no session is picked: the range in one sentence and its costliest sessions. */
export function SessionsSummary({
  filters,
  tick,
  onPick,
  now,
}: {
  filters: UiFilters;
  tick: string;
  onPick: (s: SessionRow) => void;
  now: number;
}) {
  const deps = [tick, filters.tool, filters.project, filters.range];
  const overview = useAsync(() => insightsApi.overview(toFilter(filters)), deps);
  const costly = useAsync(() => insightsApi.sessions(toFilter(filters), null, 'cost', 3, 0), deps);

  const parts = [RANGE_PRESETS.find((p) => p.id === filters.range)?.label ?? filters.range];
  if (filters.project !== null) parts.push(filters.project);
  if (filters.tool !== null) parts.push(toolLabel(filters.tool));

  const o = overview.data;
  const average = o && o.cost_usd !== null && o.cost_usd !== 0 ? formatUsd(o.cost_usd / o.sessions, 'no price') : 'no price';
  const top = (costly.data?.items ?? []).slice(0, 3);
  return (
    <section className="s-detail" aria-label="Summary">
      <div className="d-scroll">
        <div className="summary">
          <div className="stack">
            <div className="small muted">{parts.join(' · ')}</div>
            {o ? (
              <>
                {/* The range's own figures; the rows carry each session whole, so both say what they count. */}
                <p className="summary-lead">
                  <b>{formatCount(o.sessions)}</b> {plural(o.sessions, 'session', 'sessions')} active,{' '}
                  <b>{formatUsd(o.cost_usd, 'no price')}</b> and <b>{formatCount(o.requests)}</b> requests in this
                  range.
                </p>
                {o.sessions > 0 ? (
                  <>
                    <p className="secondary">
                      That's {average} and {Math.round(o.requests / o.sessions)} requests per session on average.
                    </p>
                    <p className="small muted summary-scope">
                      A session's own figures count all of it, also what lies outside this range.
                    </p>
                  </>
                ) : null}
              </>
            ) : (
              <div className="skeleton" style={{ height: 26, width: '70%' }} />
            )}
          </div>
          {top.length > 0 ? (
            <div className="section">
              <h3 className="list-head">Most expensive</h3>
              <div className="stack summary-list">
                {top.map((s) => (
                  <button key={`${s.tool}/${s.id}`} type="button" className="summary-row" onClick={() => onPick(s)}>
                    <ToolMark tool={s.tool} size="xs" />
                    <span className="truncate strong">
                      <SessionTitle title={s.title} />
                    </span>
                    {/* As the list and the session's detail word its start. */}
                    <span className="small muted nowrap">{formatDayTime(s.started, now)}</span>
                    <span className="pill num">{formatUsd(s.cost_usd)}</span>
                  </button>
                ))}
              </div>
            </div>
          ) : null}
          <p className="kbd-hint">
            Pick a session to read it turn by turn. <kbd>↑</kbd> <kbd>↓</kbd> move through the list, <kbd>/</kbd>{' '}
            searches.
          </p>
        </div>
      </div>
    </section>
  );
}
