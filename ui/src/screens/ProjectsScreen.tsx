import { useState } from 'react';
import { type SortState, SortHeader } from '../components/controls';
import { Banner, EmptyState, SkeletonRows } from '../components/feedback';
import { ToolMark } from '../components/marks';
import { MiddleCut } from '../components/text';
import { formatAgo, formatCount, formatCountFull, formatUsd, sortRows } from '../format';
import { TOKENS_MEANING } from '../tokens';
import { useAsync, useNow } from '../hooks';
import { insightsApi } from '../insights';
import { toFilter } from '../ranges';
import { compareTools, toolLabel } from '../tools';
import type { ProjectStats } from '../types';
import type { StatsScreenProps } from './props';

const INITIAL_SORT: SortState = { key: 'cost_usd', dir: -1 };

/** A spend bar's fill in percent of the costliest project; a priced sliver stays visible. */
export function spendBarPct(cost: number | null, maxCost: number): number {
  if (maxCost <= 0) return 0;
  const c = cost ?? 0;
  return Math.max((c / maxCost) * 100, c !== 0 ? 1 : 0);
}

export function ProjectsScreen({ filters, setFilters, go, tick }: Pick<StatsScreenProps, 'filters' | 'setFilters' | 'go' | 'tick'>) {
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const now = useNow();
  // Every project of the tool and range is listed; the project filter only marks its row.
  const projects = useAsync(
    () => insightsApi.projects(toFilter({ ...filters, project: null })),
    [tick, filters.tool, filters.range],
  );
  const rows = projects.data;

  if (projects.error !== null && rows === null) {
    return (
      <div className="screen">
        <Banner tone="bad" title="Couldn't read project usage">
          {projects.error}
        </Banner>
      </div>
    );
  }

  const choose = (row: ProjectStats) => {
    setFilters({ ...filters, project: row.project });
    go('sessions');
  };
  const header = { sort, setSort };
  const maxCost = Math.max(0, ...(rows ?? []).map((r) => r.cost_usd ?? 0));
  const sessions = (rows ?? []).reduce((sum, r) => sum + r.sessions, 0);

  return (
    <div className="screen">
      <div className="page-head">
        <h1>Projects</h1>
        {rows && rows.length > 0 ? (
          <span className="muted">
            {rows.length} {rows.length === 1 ? 'project' : 'projects'} · {sessions} sessions
          </span>
        ) : null}
      </div>
      {rows && rows.length === 0 ? (
        <EmptyState title="No projects in this range">Projects are the folders you ran your coding tools in.</EmptyState>
      ) : (
        <div className="table-wrap">
          <table className="table clickable">
            <thead>
              <tr>
                <SortHeader id="project" label="Project" {...header} />
                <SortHeader id="cost_usd" label="Spend" className="col-spend" {...header} />
                <SortHeader id="sessions" label="Sessions" align="right" className="col-num" {...header} />
                <SortHeader id="requests" label="Requests" align="right" className="col-num col-opt" {...header} />
                <SortHeader id="tokens" label="Tokens" title={TOKENS_MEANING} align="right" className="col-num col-opt" {...header} />
                <SortHeader id="last_active" label="Last active" align="right" className="col-when" {...header} />
              </tr>
            </thead>
            {rows ? (
              <tbody>
                {sortRows(rows, sort.key as keyof ProjectStats, sort.dir).map((r) => (
                  <tr key={r.project} aria-selected={filters.project === r.project} onClick={() => choose(r)}>
                    <td>
                      <button
                        type="button"
                        className="cell-name row-btn"
                        title={`Show sessions in ${r.project}`}
                        onClick={(e) => {
                          e.stopPropagation();
                          choose(r);
                        }}
                      >
                        <MiddleCut text={r.project} as="strong" />
                        <span className="marks">
                          {[...r.tools].sort(compareTools).map((tool) => (
                            <span key={tool} title={toolLabel(tool)}>
                              <ToolMark tool={tool} size="xs" />
                            </span>
                          ))}
                        </span>
                      </button>
                    </td>
                    <td className="col-spend">
                      <div className="share">
                        <span className="bar">
                          <i style={{ width: `${spendBarPct(r.cost_usd, maxCost)}%` }} />
                        </span>
                        <strong className="spend-v">{formatUsd(r.cost_usd)}</strong>
                      </div>
                    </td>
                    <td className="right">{formatCount(r.sessions)}</td>
                    <td className="right col-opt">{formatCount(r.requests)}</td>
                    <td className="right col-opt" title={formatCountFull(r.tokens)}>
                      {formatCount(r.tokens)}
                    </td>
                    <td className="right small muted nowrap">{formatAgo(r.last_active, now)}</td>
                  </tr>
                ))}
              </tbody>
            ) : (
              <SkeletonRows cols={6} />
            )}
          </table>
        </div>
      )}
    </div>
  );
}
