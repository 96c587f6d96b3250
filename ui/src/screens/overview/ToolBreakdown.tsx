import { ArrowRight } from 'lucide-react';
import { useId } from 'react';
import { ToolMark } from '../../components/marks';
import { formatAgo, formatCount, formatCountFull, formatDayLabel, formatShare, formatUsd, modelLabel, planLabel } from '../../format';
import { LimitWindows } from '../../limits/PlanLimits';
import { formatLocalDateTime } from '../../limits/texts';
import type { SectionId } from '../../sections';
import { TOOL_NOTES, toolColor, toolLabel } from '../../tools';
import type { ModelStats, OverviewToolRow, StatsOverview, ToolLimits, ToolStatus } from '../../types';
import { ChangeBadge, type ComparedPeriod } from './SpendHero';
import { breakdownTools, DETECT_ONLY_TOOLS, modelShareOfTool, type Spend, sparkPoints, sparkValues } from './logic';

export type OpenTool = (tool: string, section: SectionId) => void;

export function Sparkline({ values, tool }: { values: number[]; tool: string }) {
  const points = sparkPoints(values);
  if (!points) return <div className="spark" />;
  const line = points.map(([x, y]) => `${x},${y}`).join(' ');
  const color = toolColor(tool);
  return (
    <svg className="spark" viewBox="0 0 100 28" preserveAspectRatio="none" aria-hidden="true">
      <polygon points={`0,28 ${line} 100,28`} fill={color} fillOpacity={0.12} />
      <polyline
        points={line}
        fill="none"
        stroke={color}
        strokeWidth={1.5}
        strokeLinejoin="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}

export function ToolCard({
  tool,
  row,
  buckets,
  prev,
  models,
  limit,
  last,
  period,
  now,
  open,
}: {
  tool: string;
  row: OverviewToolRow | null;
  buckets: number[];
  prev: Spend | null;
  models: ModelStats[];
  limit: ToolLimits | null;
  last: number | null;
  period: ComparedPeriod;
  now: number;
  open: OpenTool;
}) {
  const name = toolLabel(tool);
  const detectOnly = !row && DETECT_ONLY_TOOLS.includes(tool);
  const top = models[0];

  let body;
  if (detectOnly) {
    body = (
      <p className="small muted">
        Detected. This tool doesn't keep usage on this computer, so there are no numbers to show.
      </p>
    );
  } else if (row) {

    body = (
      <>
        <div className="tc-spend">
          <div className="tc-value">{formatUsd(row.cost_usd)}</div>
          <Sparkline values={buckets} tool={tool} />
          <ChangeBadge cur={{ cost: row.cost_usd, tokens: row.tokens }} prev={prev} period={period} />
        </div>
        <div className="tc-stats">
          <span>
            Sessions <strong>{formatCount(row.sessions)}</strong>
          </span>
          <span>
            Requests <strong>{formatCount(row.requests)}</strong>
          </span>
          <span title={`${formatCountFull(row.tokens)} tokens, and ${formatCountFull(row.cache_read)} more read from cache`}>
            Tokens <strong>{formatCount(row.tokens)}</strong>
            {row.cache_read > 0 ? <span className="muted"> · {formatCount(row.cache_read)} cache reads</span> : null}
          </span>
          <span>
            Active hours <strong>{formatCount(row.active_hours)}</strong>
          </span>
        </div>
        {top ? (
          <div className="tc-model small" title={top.model}>
            <span className="muted">Top model</span>
            <span className="truncate strong">{modelLabel(top.model)}</span>
            <span className="secondary">{formatShare(modelShareOfTool(top, row))}</span>
          </div>
        ) : null}
      </>
    );
  } else {
    const day = last !== null ? formatDayLabel(last, now) : null;
    const dayText = day === 'Today' || day === 'Yesterday' ? day.toLowerCase() : day;
    body = (
      <p className="small muted">
        No activity in this range.{dayText !== null ? ` Last active ${dayText}.` : ''}
      </p>
    );
  }

  return (
    <article className="card tool-card" aria-label={name}>
      <div className="row">
        <ToolMark tool={tool} size="sm" />
        <h3 className="truncate">{name}</h3>
        {row && last !== null ? (
          <span className="small muted nowrap tc-ago" title={formatLocalDateTime(last)}>
            {formatAgo(last, now)}
          </span>
        ) : null}
      </div>
      {body}
      {limit ? (
        <div className="limit tc-limit">
          <div className="row limit-head">
            <span className="small muted">Plan limits</span>
            {limit.plan ? <span className="chip">{planLabel(limit.plan)}</span> : null}
          </div>
          <LimitWindows limit={limit} now={now} />
        </div>
      ) : null}
      {tool === 'copilot' ? <p className="small muted">{TOOL_NOTES.copilot}</p> : null}
      {detectOnly ? null : (
        <div className="tc-links">
          <button type="button" className="link-btn" onClick={() => open(tool, 'sessions')}>
            Sessions <ArrowRight size={12} aria-hidden="true" />
          </button>
          <button type="button" className="link-btn" onClick={() => open(tool, 'models')}>
            Models <ArrowRight size={12} aria-hidden="true" />
          </button>
        </div>
      )}
    </article>
  );
}

function ToolCardSkeleton() {
  return (
    <div className="card tool-card" aria-busy="true">
      <div className="skeleton" style={{ height: 16, width: 120 }} />
      <div className="skeleton" style={{ height: 28, width: 100 }} />
      <div className="skeleton" style={{ height: 56 }} />
      <div className="skeleton" style={{ height: 14, width: '70%' }} />
    </div>
  );
}

/** A tool's usage in a period; a tool without a row there had none, which costs $0. */
function spendOf(row: OverviewToolRow | null): Spend {
  return row ? { cost: row.cost_usd, tokens: row.tokens } : { cost: 0, tokens: 0 };
}

/** The "By tool" section: one card per tool found on this computer or used in the range. */
export function ToolBreakdown({
  d,
  prev,
  models,
  limits,
  detected,
  period,
  now,
  open,
}: {
  d: StatsOverview | null;
  prev: StatsOverview | null;
  models: ModelStats[] | null;
  limits: ToolLimits[] | null;
  detected: ToolStatus[];
  period: ComparedPeriod;
  now: number;
  open: OpenTool;
}) {
  const headingId = useId();
  const tools = d ? breakdownTools(d, detected) : [];
  if (d && tools.length < 2) return null;

  const rowOf = (list: OverviewToolRow[] | undefined, tool: string) => list?.find((r) => r.tool === tool) ?? null;
  return (
    <section className="by-tool" aria-labelledby={headingId}>
      <div className="section-head">
        <h2 id={headingId}>By tool</h2>
        {d ? <span className="small muted">{tools.length} on this computer</span> : null}
      </div>
      <div className="tool-cards">
        {d
          ? tools.map((tool) => (
              <ToolCard
                key={tool}
                tool={tool}
                row={rowOf(d.by_tool, tool)}
                buckets={sparkValues(d, tool)}
                prev={prev ? spendOf(rowOf(prev.by_tool, tool)) : null}
                models={(models ?? []).filter((m) => m.tool === tool)}
                limit={(limits ?? []).find((l) => l.tool === tool && l.status === 'ok' && l.windows.length > 0) ?? null}
                last={d.tools_last_active[tool] ?? null}
                period={period}
                now={now}
                open={open}
              />
            ))
          : [0, 1, 2].map((i) => <ToolCardSkeleton key={i} />)}
      </div>
    </section>
  );
}
