import { useEffect, useId, useRef, useState } from 'react';
import { callCommand } from '../bridge';
import { averageOfActive, formatMetric, type Metric } from '../chart/scale';
import { UsageChart } from '../chart/UsageChart';
import { Segmented } from '../components/controls';
import { Banner } from '../components/feedback';
import { formatClock, formatCount, formatCountFull } from '../format';
import { useAsync, useNow } from '../hooks';
import { insightsApi } from '../insights';
import { PlanLimitsCard } from '../limits/PlanLimits';
import { rangeBounds, toFilter } from '../ranges';
import type { SectionId } from '../sections';
import { compareTools, toolColor, toolLabel } from '../tools';
import type { StatsOverview, StatusSnapshot, ToolStatus, UiFilters } from '../types';
import { greeting, offlineText } from './overview/logic';
import { SpendHero, SpendHeroSkeleton } from './overview/SpendHero';
import { ToolBreakdown } from './overview/ToolBreakdown';
import { TopModelsCard, TopProjectsCard } from './overview/TopLists';
import type { StatsScreenProps } from './props';

const MEASURES: { id: Metric; label: string; heading: string }[] = [
  { id: 'cost', label: 'Cost', heading: 'Spend' },
  { id: 'tokens', label: 'Tokens', heading: 'Tokens' },
  { id: 'requests', label: 'Requests', heading: 'Requests' },
];

const retry = () => {
  callCommand('sync_now').catch(() => {});
};

function SyncBanner({ state, now }: { state: StatusSnapshot; now: number }) {
  // Idle, syncing and paused have no banner for a sync error: there the back end's error is one of
  // its own notices (a sign-in the system keyring still holds though it's over, a sign-out it couldn't
  // save). It sends no sync error in these phases, not even paused, whose last sync error is from
  // before the pause; offline and attention show theirs in their own banners.
  const notice =
    state.error !== null ? (
      <Banner tone="warn" title="Needs your attention">
        {state.error}
      </Banner>
    ) : null;
  const retryButton = (
    <button type="button" className="btn outline sm" onClick={retry}>
      Retry now
    </button>
  );
  switch (state.phase) {
    case 'offline':
      return (
        <Banner tone="warn" title="Can't reach Harborlume" action={retryButton}>
          {offlineText(state.error, state.next_retry_at, now)}
        </Banner>
      );
    case 'attention':
      return (
        <Banner tone="bad" title="Upload needs attention" action={retryButton}>
          {state.error}
        </Banner>
      );
    case 'paused':
      return (
        <>
          <Banner
            tone="info"
            title="Syncing is paused"
            action={
              <button
                type="button"
                className="btn outline sm"
                onClick={() => {
                  callCommand('set_paused', { paused: false }).catch(() => {});
                }}
              >
                Resume
              </button>
            }
          >
            Usage is still recorded on this computer and uploads when you resume.
          </Banner>
          {notice}
        </>
      );
    case 'idle':
    case 'syncing':
      return notice;
    default:
      return null;
  }
}

function HistoryImport({ done, total }: { done: number; total: number }) {
  if (!(total > 0 && done < total)) return null;
  const p = Math.round((done / total) * 100);
  return (
    <div className="stack">
      <div className="spread">
        <span className="secondary">Importing your history</span>
        <span className="small muted">
          {formatCountFull(done)} of {formatCountFull(total)} files
        </span>
      </div>
      <div
        className="progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={p}
        aria-label="History import"
      >
        <div style={{ width: `${p}%` }} />
      </div>
    </div>
  );
}

function ChartCard({
  d,
  filters,
  measure,
  setMeasure,
}: {
  d: StatsOverview | null;
  filters: UiFilters;
  measure: Metric;
  setMeasure: (m: Metric) => void;
}) {
  const headingId = useId();
  const tools = filters.tool !== null ? [filters.tool] : d ? d.by_tool.map((r) => r.tool).sort(compareTools) : [];
  const bucket = d ? d.bucket : filters.range === 'today' || filters.range === 'yesterday' ? 'hour' : 'day';
  const avg = d ? averageOfActive(d.buckets, measure) : 0;
  const heading = MEASURES.find((m) => m.id === measure)!.heading;

  return (
    <section className="card" aria-labelledby={headingId}>
      <div className="card-head">
        <h2 id={headingId}>
          {heading} by {bucket}
        </h2>
        <Segmented options={MEASURES} value={measure} onChange={setMeasure} label="Chart measure" small />
      </div>
      {(measure === 'cost' && tools.length > 1) || avg > 0 ? (
        <div className="legend">
          {measure === 'cost' && tools.length > 1
            ? tools.map((tool) => (
                <span key={tool}>
                  <span className="swatch" style={{ background: toolColor(tool) }} />
                  {toolLabel(tool)}
                </span>
              ))
            : null}
          {avg > 0 ? (
            <span title="Dashed line: average across the range">
              <svg className="dash" width="14" height="2" aria-hidden="true">
                <line x1="0" y1="1" x2="14" y2="1" stroke="currentColor" strokeWidth="1.5" strokeDasharray="3 3" />
              </svg>
              Avg {formatMetric(avg, measure)} {bucket === 'hour' ? 'an hour' : 'a day'}
            </span>
          ) : null}
        </div>
      ) : null}
      {d ? (
        <UsageChart
          buckets={d.buckets}
          kind={d.bucket}
          metric={measure}
          tools={tools}
          onShowTokens={() => setMeasure('tokens')}
        />
      ) : (
        <div className="skeleton" style={{ height: 208 }} aria-busy="true" />
      )}
    </section>
  );
}

/**
 * Counts the history imports that finished while the screen is shown: from one in progress to
 * none, or from none done to all files done (an import quick enough never to be seen running).
 */
export function useImportsFinished(done: number, total: number): number {
  const importing = total > 0 && done < total;
  const complete = total > 0 && done >= total;
  const [count, setCount] = useState(0);
  const before = useRef({ importing, complete });
  useEffect(() => {
    const was = before.current;
    if ((was.importing && !importing) || (!was.complete && complete)) setCount((n) => n + 1);
    before.current = { importing, complete };
  }, [importing, complete]);
  return count;
}

/** What the state tells of the records in the store: each tool's sessions and tokens of today and the week. */
function recordCounts(tools: readonly ToolStatus[]): string {
  return tools.map((t) => `${t.tool}:${t.sessions_today}:${t.tokens_today}:${t.sessions_7d}:${t.tokens_7d}`).join('|');
}

/**
 * Counts the syncs that brought new records while the screen is shown: the state's per-tool
 * counts moved. Counts that move while an import runs wait for its end (`useImportsFinished`),
 * so an import's every step doesn't read the limits again.
 */
export function useRecordsArrived(state: StatusSnapshot): number {
  const counts = recordCounts(state.tools);
  const importing = state.backfill_total > 0 && state.backfill_done < state.backfill_total;
  const [count, setCount] = useState(0);
  const seen = useRef(counts);
  useEffect(() => {
    if (seen.current === counts) return;
    seen.current = counts;
    if (!importing) setCount((n) => n + 1);
  }, [counts, importing]);
  return count;
}

export function OverviewScreen({ state, filters, setFilters, go, tick }: StatsScreenProps) {
  const now = useNow(60_000);
  const [limitsReload, setLimitsReload] = useState(0);
  const [measure, setMeasure] = useState<Metric>('cost');
  const deps = [tick, filters.tool, filters.project, filters.range];

  const overview = useAsync(() => insightsApi.overview(toFilter(filters)), deps);
  const previous = useAsync(() => {
    const at = Date.now();
    const { prevFrom, prevTo } = rangeBounds(filters.range, at);
    return insightsApi.overview({ ...toFilter(filters, at), from: prevFrom, to: prevTo });
  }, deps);
  const models = useAsync(() => insightsApi.models(toFilter(filters)), deps);
  const projects = useAsync(() => insightsApi.projects(toFilter(filters)), deps);
  // The limits name the tools whose files are in: an import that ends can bring new ones. New
  // records can bring a fresher reading (a Codex rollout carries one), so they reload the limits
  // too; the back end's own cache keeps Codex's probe as rare as before.
  const importsFinished = useImportsFinished(state.backfill_done, state.backfill_total);
  const recordsArrived = useRecordsArrived(state);
  const limits = useAsync(() => insightsApi.limits(), [limitsReload, importsFinished, recordsArrived]);

  const { prevLabel, prevWhen } = rangeBounds(filters.range, now);
  const period = { label: prevLabel, when: prevWhen };
  const d = overview.data;
  const unreadable = overview.error !== null && d === null;
  const name = state.account?.name;

  const open = (tool: string, section: SectionId) => {
    setFilters({ ...filters, tool });
    go(section);
  };

  return (
    <div className="screen overview">
      <div className="greeting">
        <h1>{greeting(now, name)}</h1>
        <div className="muted">
          {new Date(now).toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' })},{' '}
          {formatClock(now)}
        </div>
      </div>
      <SyncBanner state={state} now={now} />
      <HistoryImport done={state.backfill_done} total={state.backfill_total} />
      {unreadable ? (
        <Banner tone="bad" title="Couldn't read your local usage">
          {overview.error}
        </Banner>
      ) : d ? (
        <SpendHero d={d} prev={previous.data} range={filters.range} period={period} />
      ) : (
        <SpendHeroSkeleton />
      )}
      {unreadable ? null : <ChartCard d={d} filters={filters} measure={measure} setMeasure={setMeasure} />}
      {unreadable || filters.tool !== null ? null : (
        <ToolBreakdown
          d={d}
          prev={previous.data}
          models={models.data}
          limits={limits.data}
          detected={state.tools}
          period={period}
          now={now}
          open={open}
        />
      )}
      <div className="cards-3">
        <PlanLimitsCard tool={filters.tool} limits={limits} refresh={() => setLimitsReload((n) => n + 1)} />
        <TopModelsCard models={models} range={filters.range} go={go} />
        <TopProjectsCard projects={projects} filters={filters} setFilters={setFilters} go={go} />
      </div>
      {d && d.unpriced_tokens > 0 ? (
        <p className="small muted">
          {formatCount(d.unpriced_tokens)} tokens came from models without a known price, so they aren't in the cost.
        </p>
      ) : null}
    </div>
  );
}
