// The Settings section. Controls show the pushed state's values and move only when a new state
// (or, for the Claude Code hook and the accounts, a fresh answer) says so.

import { Monitor, Moon, Sun } from 'lucide-react';
import { callCommand } from '../bridge';
import { Segmented, type SegmentOption, Switch, SwitchRow } from '../components/controls';
import { Spinner } from '../components/feedback';
import type { StatusSnapshot, ThemeName } from '../types';
import type { StateScreenProps } from './props';
import { ContentCaptureSection } from './settings/ContentCaptureSection';
import { PlanLimitsSection } from './settings/PlanLimitsSection';
import { SectionFeedback } from './settings/SectionFeedback';
import { ToolAccountsSection } from './settings/ToolAccountsSection';
import { UpdateControls } from './settings/UpdateControls';
import { useAction } from './settings/useAction';

export const THEME_OPTIONS: SegmentOption<ThemeName>[] = [
  { id: 'system', label: 'System', icon: Monitor },
  { id: 'light', label: 'Light', icon: Sun },
  { id: 'dark', label: 'Dark', icon: Moon },
];

function SyncingSection({ state }: { state: StatusSnapshot }) {
  const action = useAction();
  return (
    <section className="section" aria-labelledby="sync-h">
      <h2 id="sync-h">Syncing</h2>
      <div>
        <SwitchRow label="Pause syncing" hint="Usage is still recorded here and uploads when you resume.">
          <Switch
            label="Pause syncing"
            checked={state.paused}
            onChange={(paused) => void action.run(() => callCommand('set_paused', { paused }))}
          />
        </SwitchRow>
        <SwitchRow label="Launch at login" hint="Starts quietly in the background, with no window.">
          <Switch
            label="Launch at login"
            checked={state.autostart}
            disabled={action.busy}
            onChange={(enabled) => void action.run(() => callCommand('set_autostart', { enabled }))}
          />
        </SwitchRow>
      </div>
      <SectionFeedback feedback={action.feedback} />
    </section>
  );
}

function AppearanceSection({ theme }: { theme: ThemeName }) {
  return (
    <section className="section" aria-labelledby="theme-h">
      <h2 id="theme-h">Appearance</h2>
      <div className="row">
        <Segmented
          options={THEME_OPTIONS}
          value={theme}
          labelledBy="theme-h"
          onChange={(id) => {
            callCommand('set_theme', { theme: id }).catch(() => {});
          }}
        />
      </div>
    </section>
  );
}

function AccountSection({ state }: { state: StatusSnapshot }) {
  const action = useAction();
  const workspace = state.account?.workspace_name ?? '';
  const email = state.account?.email ?? '';
  return (
    <section className="section" aria-labelledby="account-h">
      <h2 id="account-h">Account</h2>
      <dl className="kv">
        <dt>Workspace</dt>
        <dd title={workspace}>{workspace}</dd>
        <dt>Signed in as</dt>
        <dd title={email}>{email}</dd>
      </dl>
      <div className="row">
        <button
          type="button"
          className="btn outline sm"
          onClick={() => {
            callCommand('open_dashboard').catch(() => {});
          }}
        >
          Open dashboard
        </button>
        <button
          type="button"
          className="btn danger sm"
          disabled={action.busy}
          onClick={() => void action.run(() => callCommand('logout'))}
        >
          {action.busy ? <Spinner /> : null}
          Log out
        </button>
      </div>
      <SectionFeedback feedback={action.feedback} />
    </section>
  );
}

function AboutSection({ state }: { state: StatusSnapshot }) {
  return (
    <section className="section" aria-labelledby="about-h">
      <h2 id="about-h">About</h2>
      <dl className="kv">
        <dt>App</dt>
        <dd>Harborlume Vigil</dd>
        <dt>Version</dt>
        <dd className="num">{state.version}</dd>
      </dl>
      <UpdateControls state={state} />
    </section>
  );
}

export function SettingsScreen({ state }: StateScreenProps) {
  return (
    <div className="screen">
      <ContentCaptureSection cc={state.content_capture} />
      <ToolAccountsSection lastSyncAt={state.last_sync_at} />
      <SyncingSection state={state} />
      <PlanLimitsSection />
      <AppearanceSection theme={state.theme} />
      <AccountSection state={state} />
      <AboutSection state={state} />
    </div>
  );
}
