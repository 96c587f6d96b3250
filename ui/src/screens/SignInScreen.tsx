import { useEffect, useRef, useState } from 'react';
import { callCommand } from '../bridge';
import { Banner, Spinner } from '../components/feedback';
import { BrandMark } from '../components/marks';
import { errorText } from '../errors';
import type { StateScreenProps } from './props';

export function SignInScreen({ state }: StateScreenProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const host = state.dashboard_url.replace(/^https?:\/\//, '');
  const trayWord = state.os === 'macos' ? 'menu bar' : 'system tray';

  const signIn = async () => {
    setFailure(null);
    setBusy(true);
    try {
      await callCommand('login');
    } catch (e) {
      // "cancelled" is the answer to our own Cancel, not a failure worth showing.
      const text = errorText(e);
      if (mounted.current && text !== 'cancelled') setFailure(text);
    }
    if (mounted.current) setBusy(false);
  };

  return (
    <main className="welcome">
      <div className="welcome-inner">
        <BrandMark size={44} />
        <div className="stack" style={{ gap: 12 }}>
          <h1>See your AI coding tool usage in Harborlume</h1>
          <p className="secondary">
            Sign in once. Vigil then sits in your {trayWord} and sends token counts from this computer to your
            workspace, so you never paste an API key or run a script.
          </p>
        </div>
        {state.error !== null ? (
          // What the back end says while signed out: a sign-out that it couldn't save yet, or a sign-in
          // the system keyring still holds though it's over.
          <Banner tone="warn" title="Needs your attention">
            {state.error}
          </Banner>
        ) : null}
        {failure !== null ? (
          <Banner tone="bad" title="Sign-in didn't finish">
            {failure}
          </Banner>
        ) : null}
        <div className="stack" style={{ gap: 12 }}>
          <button type="button" className="btn primary lg" disabled={busy} onClick={signIn}>
            {busy ? (
              <>
                <Spinner /> Waiting for your browser
              </>
            ) : (
              'Log in with your browser'
            )}
          </button>
          {busy ? (
            <p className="small muted">
              Finish signing in on {host}, then come back here.{' '}
              <button
                type="button"
                className="link"
                onClick={() => {
                  callCommand('cancel_login').catch(() => {});
                }}
              >
                Cancel
              </button>
            </p>
          ) : (
            <p className="small muted">Opens {host} in your default browser.</p>
          )}
        </div>
      </div>
    </main>
  );
}
