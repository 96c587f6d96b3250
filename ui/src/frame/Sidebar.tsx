import { RefreshCw } from 'lucide-react';
import { callCommand } from '../bridge';
import { formatAgo } from '../format';
import { phaseDotClass, SECTIONS, type SectionId } from '../sections';
import type { StatusSnapshot } from '../types';
import { UpdatePill } from './UpdatePill';

export function Sidebar({
  state,
  section,
  go,
  now,
  openUpdate,
}: {
  state: StatusSnapshot;
  section: SectionId;
  go: (id: SectionId) => void;
  now: number;
  openUpdate: () => void;
}) {
  const syncing = state.phase === 'syncing';
  let syncText = state.status_line;
  if (syncing) syncText = 'Uploading';
  else if (state.last_sync_at !== null) syncText = `Synced ${formatAgo(state.last_sync_at, now)}`;
  const workspace = state.account?.workspace_name ?? '';

  return (
    <nav className="sidebar" aria-label="Sections">
      {SECTIONS.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          className="side-item"
          title={label}
          aria-current={id === section ? 'page' : undefined}
          onClick={() => go(id)}
        >
          <Icon size={16} strokeWidth={1.5} aria-hidden="true" />
          <span className="side-label">{label}</span>
        </button>
      ))}
      <div className="side-foot">
        <UpdatePill update={state.update} variant="side" onOpen={openUpdate} />
        <div className="side-ws truncate" title={workspace}>
          {workspace}
        </div>
        <div className="side-sync">
          <span className={phaseDotClass(state.phase)} aria-hidden="true" />
          <span className="truncate small muted" title={state.status_line}>
            {syncText}
          </span>
          <button
            type="button"
            className="icon-btn"
            aria-label="Sync now"
            title="Sync now"
            disabled={syncing || state.paused}
            onClick={() => {
              callCommand('sync_now').catch(() => {});
            }}
          >
            <RefreshCw size={13} strokeWidth={1.5} className={syncing ? 'spin' : undefined} aria-hidden="true" />
          </button>
        </div>
      </div>
    </nav>
  );
}
