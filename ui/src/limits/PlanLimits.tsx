import { useId, useState } from 'react';
import { errorText } from '../errors';
import { Spinner } from '../components/feedback';
import { ToolMark } from '../components/marks';
import { planLabel } from '../format';
import { useNow } from '../hooks';
import { insightsApi } from '../insights';
import { compareTools, toolLabel } from '../tools';
import type { ToolLimits } from '../types';
import {
  clampPct,
  formatAsOf,
  formatLocalDateTime,
  formatResetsIn,
  LIMITS_UNREADABLE_NOTE,
  limitTone,
  windowName,
} from './texts';

/** The window rows of one tool's limits; nothing unless the reading is usable. */
export function LimitWindows({ limit, now }: { limit: ToolLimits; now: number }) {
  if (limit.status !== 'ok') return null;
  return (
    <>
      {limit.windows.map((w) => {
        const u = clampPct(w.used_pct);
        const name = windowName(w.label);
        const tone = limitTone(w.used_pct);
        return (
          <div key={w.label} className="limit-win">
            <div className="row">
              <span className="small secondary">{name}</span>
              <span className="limit-pct">
                <strong>{Math.round(u)}% used</strong>
                <span className="muted"> · </span>
                {100 - Math.round(u)}% left
              </span>
            </div>
            <div
              className={tone ? `meter ${tone}` : 'meter'}
              role="meter"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={u}
              aria-label={`${toolLabel(limit.tool)} ${name} limit used`}
            >
              <span style={{ width: `${u}%` }} />
            </div>
            {w.resets_at !== null ? <div className="limit-reset">{formatResetsIn(w.resets_at, now)}</div> : null}
          </div>
        );
      })}
    </>
  );
}

export interface LimitsLoad {
  data: ToolLimits[] | null;
  error: string | null;
}

/** The overview's "Plan limits" card, with the switch-on of Claude Code's status-line hook. */
export function PlanLimitsCard({ tool, limits, refresh }: { tool: string | null; limits: LimitsLoad; refresh: () => void }) {
  const now = useNow(60_000);
  const headingId = useId();
  const [busy, setBusy] = useState(false);
  const [turnOnError, setTurnOnError] = useState<string | null>(null);

  const turnOn = async () => {
    setBusy(true);
    setTurnOnError(null);
    try {
      await insightsApi.setClaudeHook(true);
      refresh();
    } catch (e) {
      setTurnOnError(errorText(e) || 'Something went wrong.');
    } finally {
      setBusy(false);
    }
  };

  const entries = (limits.data ?? [])
    .filter((entry) => tool === null || entry.tool === tool)
    .sort((a, b) => compareTools(a.tool, b.tool));
  // Tools whose limits can't be read at all share one line instead of a block each.
  const unreadable = entries.filter(isUnreadable);
  const readable = entries.filter((entry) => !isUnreadable(entry));
  let body;
  if (limits.error !== null) {
    body = <p className="small muted">Couldn't read plan limits. {limits.error}</p>;
  } else if (limits.data !== null && entries.length === 0) {
    body = <p className="small muted">{tool === null ? 'No plan limits to show yet.' : 'No plan limits for this tool.'}</p>;
  } else if (limits.data !== null) {
    body = (
      <div className="limits">
        {readable.map((entry, i) => (
          <LimitEntry key={`${entry.tool}-${i}`} entry={entry} now={now} busy={busy} error={turnOnError} turnOn={turnOn} />
        ))}
        {unreadable.length > 0 ? <UnreadableLimits tools={unreadable.map((entry) => entry.tool)} /> : null}
      </div>
    );
  } else {
    body = (
      <div className="limits" aria-busy="true">
        {[0, 1].map((i) => (
          <div key={i} className="stack">
            <div className="skeleton" style={{ height: 14, width: 110 }} />
            <div className="skeleton" style={{ height: 6 }} />
          </div>
        ))}
      </div>
    );
  }

  return (
    <section className="card" aria-labelledby={headingId}>
      <div className="card-head">
        <h2 id={headingId}>Plan limits</h2>
      </div>
      {body}
    </section>
  );
}

function isUnreadable(entry: ToolLimits): boolean {
  return entry.status === 'unavailable' && entry.hook === undefined && entry.note === LIMITS_UNREADABLE_NOTE;
}

/** One line for every tool whose limits Vigil has no way to read. */
function UnreadableLimits({ tools }: { tools: string[] }) {
  const names = tools.map(toolLabel);
  const list = names.length > 1 ? `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}` : names[0];
  return (
    <div className="limit limit-unreadable">
      <div className="row limit-head">
        {tools.map((t) => (
          <ToolMark key={t} tool={t} size="xs" />
        ))}
      </div>
      <p className="limit-note muted">Vigil can't read the limits of {list} yet.</p>
    </div>
  );
}

function LimitEntry({
  entry,
  now,
  busy,
  error,
  turnOn,
}: {
  entry: ToolLimits;
  now: number;
  busy: boolean;
  error: string | null;
  turnOn: () => void;
}) {
  let state = null;
  if (entry.status === 'ok' && entry.as_of !== null) {
    state = (
      <span className="limit-na" title={formatLocalDateTime(entry.as_of)}>
        {formatAsOf(entry.as_of, now)}
      </span>
    );
  } else if (entry.status === 'unavailable' && entry.hook === undefined) {
    state = <span className="limit-na">Not available</span>;
  }
  const offersHook = entry.tool === 'claude_code' && entry.hook === false;
  return (
    <div className="limit">
      <div className="row limit-head">
        <ToolMark tool={entry.tool} size="xs" />
        <span className="limit-name">{toolLabel(entry.tool)}</span>
        {entry.plan ? <span className="chip">{planLabel(entry.plan)}</span> : null}
        {state}
      </div>
      <LimitWindows limit={entry} now={now} />
      {entry.note ? <p className="limit-note muted">{entry.note}</p> : null}
      {offersHook ? (
        <>
          <div className="row limit-cta">
            <button type="button" className="btn outline sm" disabled={busy} onClick={turnOn}>
              {busy ? <Spinner /> : null}
              Turn on
            </button>
            <span className="small muted">Adds a small status-line hook to Claude Code. Your current status line keeps working.</span>
          </div>
          {error !== null ? <p className="limit-note limit-error">{error}</p> : null}
        </>
      ) : null}
    </div>
  );
}
