import { useState } from 'react';
import { type SortState, SortHeader } from '../components/controls';
import { Banner, EmptyState, SkeletonRows } from '../components/feedback';
import { ToolMark } from '../components/marks';
import { formatCount, formatCountFull, formatShare, formatUsd, modelLabel, readsAlike, sortRows } from '../format';
import { useAsync } from '../hooks';
import { insightsApi } from '../insights';
import { toFilter } from '../ranges';
import { TOKENS_MEANING } from '../tokens';
import { toolLabel } from '../tools';
import type { ModelStats } from '../types';
import type { StatsScreenProps } from './props';

const INITIAL_SORT: SortState = { key: 'cost_usd', dir: -1 };

type Row = ModelStats & { label: string };

/** Sorts by the shown name when the key is "model", so the order matches what is read. */
export function sortModels(rows: readonly ModelStats[], sort: SortState): ModelStats[] {
  const labelled: Row[] = rows.map((r) => ({ ...r, label: modelLabel(r.model) }));
  const key = (sort.key === 'model' ? 'label' : sort.key) as keyof Row;
  return sortRows(labelled, key, sort.dir);
}

/** A share bar's fill in percent: a row with any share keeps a visible sliver. */
export function shareBarPct(share: number): number {
  return Math.max(share * 100, share > 0 ? 1 : 0);
}

export function ModelsScreen({ filters, tick }: Pick<StatsScreenProps, 'filters' | 'tick'>) {
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const models = useAsync(
    () => insightsApi.models(toFilter(filters)),
    [tick, filters.tool, filters.project, filters.range],
  );
  const rows = models.data;

  if (models.error !== null && rows === null) {
    return (
      <div className="screen">
        <Banner tone="bad" title="Couldn't read model usage">
          {models.error}
        </Banner>
      </div>
    );
  }

  const header = { sort, setSort };
  const alike = readsAlike(rows ?? []);
  let summary = null;
  if (rows && rows.length > 0) {
    const cost = rows.every((r) => r.cost_usd === null)
      ? 'No price'
      : formatUsd(rows.reduce((sum, r) => sum + (r.cost_usd ?? 0), 0));
    const tokens = rows.reduce((sum, r) => sum + r.tokens, 0);
    summary = `${rows.length} ${rows.length === 1 ? 'model' : 'models'} · ${cost} · ${formatCount(tokens)} tokens`;
  }

  return (
    <div className="screen">
      <div className="page-head">
        <h1>Models</h1>
        {summary ? <span className="muted">{summary}</span> : null}
      </div>
      {rows && rows.length === 0 ? (
        <EmptyState title="No models used in this range">Pick a longer date range or another tool.</EmptyState>
      ) : (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <SortHeader id="model" label="Model" {...header} />
                <SortHeader id="share" label="Share" className="col-share" {...header} />
                <SortHeader id="cost_usd" label="Cost" align="right" className="col-num" {...header} />
                <SortHeader id="tokens" label="Tokens" title={TOKENS_MEANING} align="right" className="col-num" {...header} />
                <SortHeader id="requests" label="Requests" align="right" className="col-num col-opt" {...header} />
              </tr>
            </thead>
            {rows ? (
              <tbody>
                {sortModels(rows, sort).map((r) => (
                  <tr key={`${r.tool}|${r.model}`}>
                    <td>
                      <div className="cell-name row" title={`${r.model} · ${toolLabel(r.tool)}`}>
                        <ToolMark tool={r.tool} size="sm" />
                        <div className="cell-text">
                          <strong className="truncate">{modelLabel(r.model)}</strong>
                          <span className="small muted truncate">
                            {alike(r) ? `${toolLabel(r.tool)} · ${r.model}` : toolLabel(r.tool)}
                          </span>
                        </div>
                      </div>
                    </td>
                    <td className="col-share">
                      <div className="share">
                        <span className="bar">
                          <i style={{ width: `${shareBarPct(r.share)}%` }} />
                        </span>
                        <span className="small secondary">{formatShare(r.share)}</span>
                      </div>
                    </td>
                    <td className="right">
                      <strong>{formatUsd(r.cost_usd)}</strong>
                    </td>
                    <td className="right" title={formatCountFull(r.tokens)}>
                      {formatCount(r.tokens)}
                    </td>
                    <td className="right col-opt">{formatCount(r.requests)}</td>
                  </tr>
                ))}
              </tbody>
            ) : (
              <SkeletonRows cols={5} />
            )}
          </table>
        </div>
      )}
      {rows?.some((r) => r.cost_usd === null) ? (
        <p className="footnote small muted">
          "No price" means Harborlume doesn't know this model's price yet, so its tokens aren't in the cost.
        </p>
      ) : null}
    </div>
  );
}
