import { type KeyboardEvent, type RefObject, useEffect, useRef, useState } from 'react';
import { formatCount, formatCountFull, formatUsd } from '../format';
import { toolColor, toolLabel } from '../tools';
import type { OverviewBucket } from '../types';
import {
  averageOfActive,
  BASELINE,
  bucketCostText,
  bucketTitle,
  type BucketKind,
  CHART_HEIGHT,
  chartColumns,
  chartScale,
  formatTick,
  labelEvery,
  type Metric,
  metricValue,
  MIN_WIDTH,
  PLOT_HEIGHT,
  PLOT_LEFT,
  PLOT_TOP,
  plainBarHeight,
  roundedBarPath,
  stackSegments,
  tickUnit,
  timeLabel,
  tooltipPlacement,
} from './scale';

export interface UsageChartProps {
  buckets: OverviewBucket[];
  kind: BucketKind;
  metric: Metric;
  /** The tools shown, bottom of each stack first. */
  tools: string[];
  /** Switches the chart to tokens; offered when a range's usage has no price to draw. */
  onShowTokens?: () => void;
}

/** Follows the box's content width, never narrower than the chart can be read at. */
function useWidth(box: RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(600);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const measured = entries[entries.length - 1].contentRect.width;
      setWidth(Math.max(MIN_WIDTH, measured));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [box]);
  return width;
}

export function UsageChart({ buckets, kind, metric, tools, onShowTokens }: UsageChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [hovered, setHovered] = useState<number | null>(null);
  useEffect(() => setHovered(null), [buckets]);

  const values = buckets.map((b) => metricValue(b, metric));
  const scale = chartScale(values, tickUnit(metric));
  // Tokens without a price draw no cost bar, yet the range was not idle.
  const unpriced = metric === 'cost' && scale.max === 0 && buckets.some((b) => b.tokens > 0);
  const cols = chartColumns(width, buckets.length);
  const stacked = metric === 'cost' && tools.length > 1;
  const plainFill = tools.length === 1 && metric === 'cost' ? toolColor(tools[0]) : 'var(--chart-bar)';
  const avg = averageOfActive(buckets, metric);
  const every = labelEvery(buckets.length, cols.plotWidth);
  const shown = hovered !== null && hovered < buckets.length ? hovered : null;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      setHovered(null);
      return;
    }
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const last = buckets.length - 1;
    if (last < 0) return;
    if (shown === null) setHovered(step > 0 ? 0 : last);
    else setHovered(Math.min(last, Math.max(0, shown + step)));
  };

  const bars = buckets.map((bucket, i) => {
    const opacity = shown !== null && shown !== i ? 0.45 : undefined;
    if (stacked) {
      const segments = stackSegments(bucket, tools, scale);
      if (segments.length === 0) return null;
      return (
        <g key={bucket.start} opacity={opacity}>
          {segments.map((s) =>
            s.top ? (
              <path key={s.tool} d={roundedBarPath(cols.barX(i), s.y, cols.barWidth, s.height, 3)} fill={toolColor(s.tool)} />
            ) : (
              <rect key={s.tool} x={cols.barX(i)} y={s.y} width={cols.barWidth} height={s.height} fill={toolColor(s.tool)} />
            ),
          )}
        </g>
      );
    }
    const h = plainBarHeight(values[i], scale);
    if (h === 0) return null;
    return (
      <path
        key={bucket.start}
        d={roundedBarPath(cols.barX(i), BASELINE - h, cols.barWidth, h, 3)}
        fill={plainFill}
        opacity={opacity}
      />
    );
  });

  return (
    <div
      ref={box}
      className="chart"
      tabIndex={0}
      role="group"
      aria-label={`Usage by ${kind}. Use the left and right arrow keys to read each ${kind}.`}
      onKeyDown={onKeyDown}
      onBlur={() => setHovered(null)}
      onMouseLeave={() => setHovered(null)}
    >
      <svg width={width} height={CHART_HEIGHT} viewBox={`0 0 ${width} ${CHART_HEIGHT}`} aria-hidden="true">
        {scale.ticks.map((tick) => (
          <g key={tick}>
            <line
              className={tick === 0 ? 'axis' : 'grid'}
              x1={PLOT_LEFT}
              x2={PLOT_LEFT + cols.plotWidth}
              y1={scale.y(tick)}
              y2={scale.y(tick)}
            />
            <text className="tick" x={36} y={scale.y(tick)} textAnchor="end" dominantBaseline="middle">
              {formatTick(tick, metric)}
            </text>
          </g>
        ))}
        {shown !== null ? (
          <rect className="hover-col" x={cols.x(shown)} y={PLOT_TOP} width={cols.colWidth} height={PLOT_HEIGHT} />
        ) : null}
        {bars}
        {avg > 0 ? (
          <line className="avg" x1={PLOT_LEFT} x2={PLOT_LEFT + cols.plotWidth} y1={scale.y(avg)} y2={scale.y(avg)} />
        ) : null}
        {buckets.map((bucket, i) =>
          i % every === 0 ? (
            <text key={bucket.start} className="tick" x={cols.centre(i)} y={202} textAnchor="middle">
              {timeLabel(bucket.start, kind)}
            </text>
          ) : null,
        )}
        {buckets.map((bucket, i) => (
          <rect
            key={bucket.start}
            x={cols.x(i)}
            y={PLOT_TOP}
            width={cols.colWidth}
            height={PLOT_HEIGHT}
            fill="transparent"
            onMouseEnter={() => setHovered(i)}
          />
        ))}
      </svg>
      {unpriced ? (
        <div className="chart-empty small muted">
          <p>
            Usage in this range has no known price.{' '}
            {onShowTokens ? (
              <button type="button" className="link" onClick={onShowTokens}>
                Show tokens
              </button>
            ) : null}
          </p>
        </div>
      ) : scale.max === 0 ? (
        <div className="chart-empty small muted">No usage in this range</div>
      ) : null}
      {shown !== null ? (
        <ChartTooltip
          bucket={buckets[shown]}
          kind={kind}
          tools={tools}
          placement={tooltipPlacement(cols.centre(shown), width)}
        />
      ) : null}
    </div>
  );
}

function ChartTooltip({
  bucket,
  kind,
  tools,
  placement,
}: {
  bucket: OverviewBucket;
  kind: BucketKind;
  tools: string[];
  placement: { left: number } | { right: number };
}) {
  const split = tools.length > 1 ? tools.filter((tool) => (bucket.by_tool[tool] ?? 0) !== 0) : [];
  return (
    <div className="tooltip" role="status" style={{ ...placement, top: PLOT_TOP }}>
      <div className="tip-title">{bucketTitle(bucket, kind)}</div>
      <dl className="tip-kv">
        <dt>Cost</dt>
        <dd>{bucketCostText(bucket)}</dd>
        <dt>Tokens</dt>
        <dd title={formatCountFull(bucket.tokens)}>{formatCount(bucket.tokens)}</dd>
        <dt>Requests</dt>
        <dd>{formatCount(bucket.requests)}</dd>
      </dl>
      {split.length > 0 ? (
        <dl className="tip-kv split">
          {split.map((tool) => (
            <div key={tool} className="tip-row">
              <dt>
                <span className="swatch" style={{ background: toolColor(tool) }} />
                {toolLabel(tool)}
              </dt>
              <dd>{formatUsd(bucket.by_tool[tool])}</dd>
            </div>
          ))}
        </dl>
      ) : null}
    </div>
  );
}
