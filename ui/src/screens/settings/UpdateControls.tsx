import { useState } from 'react';
import { callCommand } from '../../bridge';
import { Switch, SwitchRow } from '../../components/controls';
import { Banner, Spinner } from '../../components/feedback';
import { errorText } from '../../errors';
import type { StatusSnapshot, UpdateInfo } from '../../types';

export function UpdateControls({ state }: { state: StatusSnapshot }) {
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const check = () => {
    setChecking(true);
    setUpToDate(false);
    setError(null);
    callCommand<UpdateInfo | null>('check_update').then(
      (found) => {
        setChecking(false);
        // A found update arrives with the pushed state, which then shows it.
        setUpToDate(found === null || found === undefined);
      },
      (e: unknown) => {
        setChecking(false);
        setError(errorText(e));
      },
    );
  };

  const install = () => {
    setError(null);
    callCommand('install_update').catch((e: unknown) => setError(errorText(e)));
  };

  const update = state.update;
  const progress = state.update_progress;
  const downloading = progress !== null && progress !== undefined;
  return (
    <div className="stack" style={{ gap: 12 }}>
      {update ? (
        <div className="stack">
          <div className="strong">Version {update.version} is available</div>
          {update.notes ? (
            <p className="small secondary" style={{ whiteSpace: 'pre-line' }}>
              {update.notes}
            </p>
          ) : null}
          <div className="row">
            <button type="button" className="btn primary sm" disabled={downloading} onClick={install}>
              {downloading ? (
                <>
                  <Spinner />
                  Downloading {progress}%
                </>
              ) : (
                'Install and restart'
              )}
            </button>
          </div>
          {downloading ? (
            <div
              className="progress"
              role="progressbar"
              aria-label="Update download"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progress}
            >
              <div style={{ width: `${progress}%` }} />
            </div>
          ) : null}
          {state.os === 'macos' ? (
            <p className="small muted">macOS may ask for Keychain access after the update; choose Always Allow.</p>
          ) : null}
        </div>
      ) : (
        <div className="row">
          <button type="button" className="btn outline sm" disabled={checking} onClick={check}>
            {checking ? (
              <>
                <Spinner />
                Checking…
              </>
            ) : (
              'Check for updates'
            )}
          </button>
          {upToDate ? <span className="small secondary">You're up to date ({state.version})</span> : null}
        </div>
      )}
      {error !== null ? <Banner tone="bad" title={error} /> : null}
      <SwitchRow
        label="Check for updates automatically"
        hint="Checks when the app starts and every 6 hours. Nothing installs until you click."
      >
        <Switch
          label="Check for updates automatically"
          checked={state.auto_update}
          onChange={(enabled) => {
            callCommand('set_auto_update', { enabled }).catch(() => {});
          }}
        />
      </SwitchRow>
    </div>
  );
}
