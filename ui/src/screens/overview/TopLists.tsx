import { ArrowRight } from 'lucide-react';
import { type ReactNode, useId } from 'react';
import { ToolMark } from '../../components/marks';
import { formatCount, formatUsd, modelLabel, readsAlike } from '../../format';
import type { AsyncView, SetFilters } from '../../hooks';
import type { SectionId } from '../../sections';
import type { ModelStats, ProjectStats, RangeId, UiFilters } from '../../types';
import { miniBarPct, rangeWhen } from './logic';

export interface TopRow {
  key: string;
  label: string;
  title: string;
  tool?: string;
  /** 0 to 1. */
  share: number;
  value: string;
  onClick: () => void;
}

const LOADING_WIDTHS = ['80%', '68%', '56%', '44%'];

export function TopList({ rows, loading, empty }: { rows: TopRow[]; loading: boolean; empty: string }) {
  if (loading) {
    return (
      <div className="stack" aria-busy="true">
        {LOADING_WIDTHS.map((width) => (
          <div key={width} className="skeleton" style={{ height: 14, width }} />
        ))}
      </div>
    );
  }
  if (rows.length === 0) return <p className="small muted">{empty}</p>;
  return (
    <ul className="mini">
      {rows.map((row) => (
        <li key={row.key}>
          <button type="button" className="mini-row" title={row.title} onClick={row.onClick}>
            <span className="mini-line">
              {row.tool ? <ToolMark tool={row.tool} size="xs" /> : null}
              <span className="truncate">{row.label}</span>
              <span className="mini-value">{row.value}</span>
            </span>
            <span className="bar">
              <i style={{ width: `${miniBarPct(row.share)}%` }} />
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

/** A spend with the token count in its place when there is no price. */
const spendOrTokens = (cost: number | null, tokens: number) => formatUsd(cost, `${formatCount(tokens)} tok`);

function TopCard({
  title,
  linkText,
  onLink,
  children,
}: {
  title: string;
  linkText: string;
  onLink: () => void;
  children: ReactNode;
}) {
  const headingId = useId();
  return (
    <section className="card" aria-labelledby={headingId}>
      <div className="card-head">
        <h2 id={headingId}>{title}</h2>
        <button type="button" className="link-btn" onClick={onLink}>
          {linkText} <ArrowRight size={12} aria-hidden="true" />
        </button>
      </div>
      {children}
    </section>
  );
}

export function TopModelsCard({
  models,
  range,
  go,
}: {
  models: AsyncView<ModelStats[]>;
  range: RangeId;
  go: (section: SectionId) => void;
}) {
  const alike = readsAlike(models.data ?? []);
  const rows: TopRow[] = (models.data ?? []).slice(0, 5).map((m) => ({
    key: `${m.tool}|${m.model}`,
    label: alike(m) ? `${modelLabel(m.model)} · ${m.model}` : modelLabel(m.model),
    title: m.model,
    tool: m.tool,
    share: m.share,
    value: spendOrTokens(m.cost_usd, m.tokens),
    onClick: () => go('models'),
  }));
  return (
    <TopCard title="Top models" linkText="All models" onLink={() => go('models')}>
      <TopList
        rows={rows}
        loading={models.data === null && models.error === null}
        empty={models.error !== null ? "Couldn't read model usage." : `No models used ${rangeWhen(range)}.`}
      />
    </TopCard>
  );
}

export function TopProjectsCard({
  projects,
  filters,
  setFilters,
  go,
}: {
  projects: AsyncView<ProjectStats[]>;
  filters: UiFilters;
  setFilters: SetFilters;
  go: (section: SectionId) => void;
}) {
  const five = (projects.data ?? []).slice(0, 5);
  const t = Math.max(0, ...five.map((p) => p.cost_usd ?? 0));
  const rows: TopRow[] = five.map((p) => ({
    key: p.project,
    label: p.project,
    title: `${p.project}: ${p.sessions} sessions`,
    share: t === 0 ? 0 : (p.cost_usd ?? 0) / t,
    value: spendOrTokens(p.cost_usd, p.tokens),
    onClick: () => {
      setFilters({ ...filters, project: p.project });
      go('sessions');
    },
  }));
  return (
    <TopCard title="Top projects" linkText="All projects" onLink={() => go('projects')}>
      <TopList
        rows={rows}
        loading={projects.data === null && projects.error === null}
        empty={projects.error !== null ? "Couldn't read project usage." : 'No projects in this range.'}
      />
    </TopCard>
  );
}
