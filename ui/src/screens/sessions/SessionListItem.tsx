import { memo } from 'react';
import { ToolMark } from '../../components/marks';
import { EndCut } from '../../components/text';
import { formatClock, formatCount, formatDayTime, formatUsd, modelLabel } from '../../format';
import { localMidnight } from '../../ranges';
import type { SessionRow } from '../../types';
import { SessionTitle } from './markdown';

/**
 * One row of the session list; `sub` marks a sub-agent row, which leaves out project and branch.
 * `heading` is a time on the day that the heading above the row names, null where no heading names
 * one: a start on that day reads as its time alone, any other with its day.
 */
export const SessionListItem = memo(function SessionListItem({
  s,
  active,
  onPick,
  sub,
  heading,
  now,
}: {
  s: SessionRow;
  active: boolean;
  onPick: (s: SessionRow) => void;
  sub?: boolean;
  heading: number | null;
  now: number;
}) {
  const onHeadingsDay = heading !== null && localMidnight(s.started) === localMidnight(heading);
  const model = s.model ? modelLabel(s.model) : null;
  const project = sub ? null : s.project;
  const branch = sub ? null : s.git_branch;
  // The line cuts its parts short; the tooltip has them whole.
  const whole = [s.model, project, branch].filter(Boolean).join(' · ');
  return (
    <button
      type="button"
      className={sub ? 's-item s-row sub' : 's-item s-row'}
      data-id={s.id}
      data-tool={s.tool}
      aria-current={active ? 'true' : undefined}
      onClick={() => onPick(s)}
    >
      <span className="spread s-line">
        <span className="s-title">
          <SessionTitle title={s.title} />
        </span>
        <span className="pill num">{formatUsd(s.cost_usd, '—')}</span>
      </span>
      <span className="row s-line s-where" title={whole || undefined}>
        <ToolMark tool={s.tool} size="xs" />
        {model ? <EndCut text={model} className="s-model" /> : null}
        {model && project ? ' · ' : null}
        {project ? <EndCut text={project} className="s-project" /> : null}
        {branch ? <EndCut text={branch} className="branch" as="code" /> : null}
      </span>
      <span className="row s-line s-facts small muted num">
        <span>{onHeadingsDay ? formatClock(s.started) : formatDayTime(s.started, now)}</span>
        <span>{formatCount(s.requests)} req</span>
        <span>{formatCount(s.tokens)} tok</span>
        {s.ended === null ? <span className="chip live">Live</span> : null}
      </span>
    </button>
  );
});
