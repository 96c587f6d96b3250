// The Activity section: the last upload with "Sync now", the assistants found on this computer,
// and the most recent sessions of the local store by day.

import { RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { callCommand } from '../bridge';
import { Banner } from '../components/feedback';
import { ToolMark } from '../components/marks';
import { errorText } from '../errors';
import {
  contentCaptureLabel,
  formatAgo,
  formatClock,
  formatCount,
  formatCountFull,
  formatDayLabel,
  modelLabel,
} from '../format';
import { useNow } from '../hooks';
import { compareTools, TOOL_NOTES, toolLabel } from '../tools';
import type { RecentSessionRow, StatusSnapshot, ToolStatus } from '../types';
import type { StateScreenProps } from './props';

/** Tools whose data Vigil finds but whose usage it cannot count. */
export const DETECT_ONLY_TOOLS = new Set(['cursor', 'windsurf', 'kiro']);

function ToolPanel({ t }: { t: ToolStatus }) {
  const note = TOOL_NOTES[t.tool];
  return (
    <div className="tool">
      <ToolMark tool={t.tool} />
      <div className="tool-body">
        <div className="spread">
          <span className="tool-name truncate">{toolLabel(t.tool)}</span>
          <span className="small muted nowrap">{t.errors > 0 ? `${t.errors} files skipped` : 'Found'}</span>
        </div>
        {DETECT_ONLY_TOOLS.has(t.tool) ? (
          <div className="tool-meta">{note}</div>
        ) : (
          <>
            <div className="tool-meta num">
              <span>
                Today <b className="strong">{formatCount(t.tokens_today)}</b> tokens,{' '}
                <b className="strong">{t.sessions_today}</b> {t.sessions_today === 1 ? 'session' : 'sessions'}
              </span>
              {/* A rolling window up to now, not the Overview's "Last 7 days" of whole local days. */}
              <span title="The last 7 × 24 hours up to now">
                Last 168 h <b className="strong">{formatCount(t.tokens_7d)}</b>
              </span>
            </div>
            {note ? <div className="small muted">{note}</div> : null}
          </>
        )}
      </div>
    </div>
  );
}

export function SyncAndToolsPanel({ state }: { state: StatusSnapshot }) {
  const now = useNow();
  const tools = [...state.tools].sort((a, b) => compareTools(a.tool, b.tool));
  const found = tools.filter((t) => t.detected);
  const missing = tools.filter((t) => !t.detected);
  return (
    <>
      <div className="page-head">
        <h1>Activity</h1>
        <div className="row">
          <span className="small muted">
            {/* A sync with nothing to send still counts: this is when Vigil last synced, not when
                it last had something to upload. The sidebar and the tray say it the same way. */}
            {state.last_sync_at !== null ? `Synced ${formatAgo(state.last_sync_at, now)}` : 'Not synced yet'}
          </span>
          <button
            type="button"
            className="btn outline sm"
            disabled={state.phase === 'syncing' || state.phase === 'paused'}
            onClick={() => {
              callCommand('sync_now').catch(() => {});
            }}
          >
            <RefreshCw size={14} strokeWidth={1.5} aria-hidden="true" />
            Sync now
          </button>
        </div>
      </div>
      <section className="section" aria-labelledby="act-tools-h">
        <h2 id="act-tools-h">Tools on this computer</h2>
        {found.length > 0 ? (
          <div className="tools">
            {found.map((t) => (
              <ToolPanel key={t.tool} t={t} />
            ))}
          </div>
        ) : null}
        {missing.length > 0 ? (
          <p className="small muted">
            Also supported, not found here: {missing.map((t) => toolLabel(t.tool)).join(', ')}.
          </p>
        ) : null}
        <p className="small">
          Content capture: <span className="strong">{contentCaptureLabel(state.content_capture).label}</span>
        </p>
      </section>
    </>
  );
}

export function RecentActivityList({ rows }: { rows: RecentSessionRow[] }) {
  const now = useNow();
  const groups: { day: string; rows: RecentSessionRow[] }[] = [];
  for (const row of rows) {
    const day = formatDayLabel(row.last_activity_at, now);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.rows.push(row);
    else groups.push({ day, rows: [row] });
  }
  return (
    <div className="stack recent">
      {groups.map((group, g) => (
        <section key={`${g}-${group.day}`} className="list" aria-label={group.day}>
          <h3 className="list-head">{group.day}</h3>
          {group.rows.map((row, i) => (
            <div key={i} className="item">
              <div className="item-main">
                <div className="title truncate" title={row.project}>
                  {row.project}
                </div>
                <div className="meta row">
                  <span className="nowrap">{toolLabel(row.tool)}</span>
                  <span aria-hidden="true">·</span>
                  <span className="truncate" title={row.model}>
                    {modelLabel(row.model)}
                  </span>
                </div>
              </div>
              <div className="right">
                <div className="num" title={`${formatCountFull(row.tokens)} tokens`}>
                  {formatCount(row.tokens)}
                </div>
                <div className="small muted num">{formatClock(row.last_activity_at)}</div>
              </div>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

export function ActivityScreen({ state }: StateScreenProps) {
  const [rows, setRows] = useState<RecentSessionRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Reloaded after every sync and history-import step. A later answer clears an earlier failure,
  // so one bad read doesn't hide the list until the section is opened again.
  useEffect(() => {
    let live = true;
    callCommand<RecentSessionRow[]>('recent_sessions').then(
      (answer) => {
        if (!live) return;
        setRows(Array.isArray(answer) ? answer : []);
        setError(null);
      },
      (e: unknown) => {
        if (live) setError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [state.last_sync_at, state.backfill_done]);

  let body;
  if (error !== null) {
    body = (
      <Banner tone="bad" title="Couldn't read local sessions">
        {error}
      </Banner>
    );
  } else if (rows === null) {
    body = (
      <div className="list" aria-busy="true">
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} className="item">
            <div className="stack" style={{ gap: 6 }}>
              <div className="skeleton" style={{ height: 14, width: 120 }} />
              <div className="skeleton" style={{ height: 12, width: 180 }} />
            </div>
            <div className="skeleton right" style={{ height: 14, width: 48 }} />
          </div>
        ))}
      </div>
    );
  } else if (rows.length === 0) {
    body = <p className="secondary">Sessions show up here after a supported AI coding tool runs on this computer.</p>;
  } else {
    body = (
      <section className="section" aria-labelledby="act-recent-h">
        <h2 id="act-recent-h">Recent activity</h2>
        <RecentActivityList rows={rows} />
      </section>
    );
  }

  return (
    <div className="screen">
      <SyncAndToolsPanel state={state} />
      {body}
    </div>
  );
}
