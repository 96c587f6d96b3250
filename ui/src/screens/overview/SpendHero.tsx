import { ArrowDownRight, ArrowUpRight, Minus } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatCount, formatCountFull, formatUsd } from '../../format';
import { compareTools, toolColor, toolLabel } from '../../tools';
import type { RangeId, StatsOverview } from '../../types';
import { countedTokens, TOKENS_MEANING } from '../../tokens';
import { changeOf, type Spend, SPEND_LABELS, splitSegments } from './logic';

const CHANGE_ICONS = { flat: Minus, up: ArrowUpRight, down: ArrowDownRight };

/** How the compared period reads: after "vs" (`label`) and at the end of a sentence (`when`). */
export interface ComparedPeriod {
  label: string;
  when: string;
}

/** A period's usage against the previous one; `prev` null while that period hasn't loaded. */
export function ChangeBadge({ cur, prev, period }: { cur: Spend; prev: Spend | null; period: ComparedPeriod }) {
  const change = changeOf(cur, prev);
  if (change.kind === 'none' || prev === null) return null;
  const { label, when } = period;
  if (change.kind === 'same') return <Badge muted text={`No change vs ${label}`} />;
  if (change.kind === 'new') {
    return <Badge muted text={change.measure === 'cost' ? `Nothing spent ${when}` : `No usage ${when}`} />;
  }
  const icon = <Icon direction={change.direction} />;
  if (change.kind === 'from') {
    return (
      <Badge icon={icon} title={`${formatUsd(prev.cost)} ${when}`}>
        {change.direction === 'up' ? 'Up from' : 'Down from'} <strong>{formatUsd(prev.cost)}</strong>{' '}
        <span className="muted">{when}</span>
      </Badge>
    );
  }
  if (change.measure === 'tokens') {
    return (
      <Badge icon={icon} title={`${formatCount(prev.tokens)} tokens ${when}`}>
        <strong>{change.text}</strong> <span className="muted">tokens vs {label}</span>
      </Badge>
    );
  }
  return (
    <Badge icon={icon} title={`${formatUsd(prev.cost)} ${when}`}>
      <strong>{change.text}</strong> <span className="muted">vs {label}</span>
    </Badge>
  );
}

function Icon({ direction }: { direction: keyof typeof CHANGE_ICONS }) {
  const Glyph = CHANGE_ICONS[direction];
  return <Glyph size={14} strokeWidth={2} aria-hidden="true" />;
}

/** A change badge: an icon and one line of text, cut short rather than broken over lines. */
function Badge({
  icon,
  title,
  muted,
  text,
  children,
}: {
  icon?: ReactNode;
  title?: string;
  muted?: boolean;
  text?: string;
  children?: ReactNode;
}) {
  return (
    <span className={muted ? 'delta muted' : 'delta'} title={title ?? text}>
      {icon}
      <span className="delta-text">{text ?? children}</span>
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
        {splitSegments(rows).map(({ row, pct }) => (
          <span
            key={row.tool}
            title={`${toolLabel(row.tool)} ${formatUsd(row.cost_usd)}`}
            style={{ width: `${pct}%`, background: toolColor(row.tool) }}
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
  period,
}: {
  d: StatsOverview;
  prev: StatsOverview | null;
  range: RangeId;
  period: ComparedPeriod;
}) {
  const t = d.tokens;
  const total = countedTokens(t);
  const cost = d.cost_usd;
  let value = '$0.00';
  if (cost !== null) value = formatUsd(cost);
  else if (total + t.cache_read > 0) value = 'No price';

  const tokenLines = [
    TOKENS_MEANING,
    `Input ${formatCountFull(t.input)}`,
    `Output ${formatCountFull(t.output)}`,
    `Cache write ${formatCountFull(t.cache_write)}`,
  ];
  if ((t.reasoning ?? 0) > 0) tokenLines.push(`Reasoning ${formatCountFull(t.reasoning!)}, part of the output`);
  tokenLines.push(`Cache read ${formatCountFull(t.cache_read)}`);

  const pricedSpend = cost !== null && cost !== 0;
  return (
    <section className="hero panel" aria-label={SPEND_LABELS[range]}>
      <div className="hero-main">
        <div className="secondary">{SPEND_LABELS[range]}</div>
        <div className="hero-value">{value}</div>
        <ChangeBadge
          cur={{ cost, tokens: total }}
          prev={prev ? { cost: prev.cost_usd, tokens: countedTokens(prev.tokens) } : null}
          period={period}
        />
      </div>
      <div className="hero-stats">
        <Figure
          label="Tokens"
          value={formatCount(total)}
          title={tokenLines.join('\n')}
          note={t.cache_read > 0 ? `+${formatCount(t.cache_read)} cache reads` : null}
        />
        <Figure
          label="Sessions"
          value={formatCount(d.sessions)}
          note={prev ? `${formatCount(prev.sessions)} ${period.when}` : null}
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
      {d.by_tool.length > 1 && pricedSpend ? <SpendSplit d={d} /> : null}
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
