import { ArrowDownRight, ArrowUpRight, Minus } from 'lucide-react';
import { formatCount, formatCountFull, formatShare, formatUsd } from '../../format';
import { compareTools, toolColor, toolLabel } from '../../tools';
import type { RangeId, StatsOverview } from '../../types';
import { changeOf, SPEND_LABELS, totalTokens } from './logic';

const CHANGE_ICONS = { flat: Minus, up: ArrowUpRight, down: ArrowDownRight };

/** The cost against the previous period; `prev` null while that period hasn't loaded. */
export function ChangeBadge({ cur, prev, label }: { cur: number; prev: number | null; label: string }) {
  const change = changeOf(cur, prev);
  if (change.kind === 'none') return null;
  if (change.kind === 'same') return <span className="delta muted">No change vs {label}</span>;
  if (change.kind === 'nothing') return <span className="delta muted">Nothing {label}</span>;
  const Icon = CHANGE_ICONS[change.direction];
  if (change.kind === 'from') {
    return (
      <span className="delta" title={`${formatUsd(prev)} ${label}`}>
        <Icon size={14} strokeWidth={2} aria-hidden="true" />
        {change.direction === 'up' ? 'Up from' : 'Down from'} <strong>{formatUsd(prev)}</strong>
        <span className="muted">{label}</span>
      </span>
    );
  }
  return (
    <span className="delta" title={`${formatUsd(prev)} ${label}`}>
      <Icon size={14} strokeWidth={2} aria-hidden="true" />
      <strong>{change.text}</strong>
      <span className="muted">vs {label}</span>
    </span>
  );
}

function Figure({ label, value, title, note }: { label: string; value: string; title?: string; note?: string | null }) {
  return (
    <div className="figure" title={title}>
      <div className="label">{label}</div>
      <div className="value">{value}</div>
      {note ? <div className="small muted">{note}</div> : null}
    </div>
  );
}

function SpendSplit({ d }: { d: StatsOverview }) {
  const rows = [...d.by_tool].sort((a, b) => compareTools(a.tool, b.tool));
  return (
    <div className="tool-split" role="group" aria-label="Spend by tool">
      <div className="split-bar">
        {rows
          .filter((r) => r.cost_usd !== null && r.cost_usd !== 0)
          .map((r) => (
            <span
              key={r.tool}
              title={`${toolLabel(r.tool)} ${formatUsd(r.cost_usd)}`}
              style={{ flexGrow: r.cost_usd!, flexBasis: 0, background: toolColor(r.tool) }}
            />
          ))}
      </div>
      <div className="split-legend">
        {rows.map((r) => (
          <span key={r.tool}>
            <span className="swatch" style={{ background: toolColor(r.tool) }} />
            {toolLabel(r.tool)}
            <strong>{formatUsd(r.cost_usd)}</strong>
          </span>
        ))}
      </div>
    </div>
  );
}

export function SpendHero({
  d,
  prev,
  range,
  prevLabel,
}: {
  d: StatsOverview;
  prev: StatsOverview | null;
  range: RangeId;
  prevLabel: string;
}) {
  const t = d.tokens;
  const total = totalTokens(t);
  const cost = d.cost_usd;
  let value = '$0.00';
  if (cost !== null) value = formatUsd(cost);
  else if (total > 0) value = 'No price';

  const tokenLines = [
    `Input ${formatCountFull(t.input)}`,
    `Output ${formatCountFull(t.output)}`,
    `Cache read ${formatCountFull(t.cache_read)}`,
    `Cache write ${formatCountFull(t.cache_write)}`,
  ];
  if ((t.reasoning ?? 0) > 0) tokenLines.push(`Reasoning ${formatCountFull(t.reasoning!)}`);

  const pricedSpend = cost !== null && cost !== 0;
  return (
    <section className="hero panel" aria-label={SPEND_LABELS[range]}>
      <div className="hero-main">
        <div className="secondary">{SPEND_LABELS[range]}</div>
        <div className="hero-value">{value}</div>
        <ChangeBadge cur={cost ?? 0} prev={prev ? (prev.cost_usd ?? 0) : null} label={prevLabel} />
        {d.by_tool.length > 1 && pricedSpend ? <SpendSplit d={d} /> : null}
      </div>
      <div className="hero-stats">
        <Figure
          label="Tokens"
          value={formatCount(total)}
          title={tokenLines.join('\n')}
          note={total > 0 ? `${formatShare(t.cache_read / total)} from cache` : null}
        />
        <Figure
          label="Sessions"
          value={formatCount(d.sessions)}
          note={prev ? `${formatCount(prev.sessions)} ${prevLabel}` : null}
        />
        <Figure
          label="Requests"
          value={formatCount(d.requests)}
          note={d.sessions > 0 ? `${Math.round(d.requests / d.sessions)} per session` : null}
        />
        <Figure
          label="Active hours"
          value={formatCount(d.active_hours)}
          note={d.active_hours > 0 && pricedSpend ? `${formatUsd(cost / d.active_hours)} an hour` : null}
        />
      </div>
    </section>
  );
}

export function SpendHeroSkeleton() {
  return (
    <section className="hero panel" aria-busy="true">
      <div className="hero-main">
        <div className="skeleton" style={{ height: 14, width: 100 }} />
        <div className="skeleton" style={{ height: 40, width: 160 }} />
        <div className="skeleton" style={{ height: 14, width: 180 }} />
      </div>
      <div className="hero-stats">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="figure" style={{ gap: 6 }}>
            <div className="skeleton" style={{ height: 12, width: 60 }} />
            <div className="skeleton" style={{ height: 22, width: 70 }} />
          </div>
        ))}
      </div>
    </section>
  );
}
