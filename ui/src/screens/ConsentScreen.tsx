import { Check, Minus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { callCommand } from '../bridge';
import { Banner, Spinner } from '../components/feedback';
import { errorText } from '../errors';
import { TOOL_NAMES } from '../tools';
import type { PayloadPreview } from '../types';
import type { StateScreenProps } from './props';

const SENT = [
  'Token counts and model, per hour',
  'When each session started and ended',
  'Project name, git remote and branch',
  'Commits and pull requests made in a session',
  'Plan names and plan-limit percentages (5-hour and weekly)',
];

const SLOW_AFTER_MS = 15_000;

export function ConsentScreen({ state }: StateScreenProps) {
  const [preview, setPreview] = useState<PayloadPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [retries, setRetries] = useState(0);
  const [slow, setSlow] = useState(false);

  const cc = state.content_capture;
  const ccKnown = cc !== null && cc !== undefined;
  const workspaceName = state.account?.workspace_name || 'your workspace';

  // The preview is asked for once per visit, whatever states arrive meanwhile.
  useEffect(() => {
    let live = true;
    callCommand<PayloadPreview>('preview_payload').then(
      (answer) => {
        if (live) setPreview(answer ?? { json: '', tool: null });
      },
      (e: unknown) => {
        if (live) setPreviewError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (ccKnown) return;
    setSlow(false);
    const timer = setTimeout(() => setSlow(true), SLOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [ccKnown, retries]);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const startSyncing = () => {
    setStarting(true);
    callCommand('give_consent').catch(() => {
      if (mounted.current) setStarting(false);
    });
  };

  const retry = () => {
    setRetries((n) => n + 1);
    callCommand('sync_now').catch(() => {});
  };

  const contentShown = !cc || !cc.enabled;
  const neverSent = [
    ...(contentShown ? ['Prompts, replies and code', 'File contents'] : []),
    'Your folder paths',
    'Passwords, keys and tokens',
  ];

  let captureBlock = null;
  if (!ccKnown) {
    if (state.phase === 'needs_consent' && state.error) {
      captureBlock = (
        <Banner tone="warn" title="Can't reach Harborlume">
          The app needs to check {workspaceName}'s content setting before it uploads anything. It will retry by
          itself.
        </Banner>
      );
    } else {
      captureBlock = (
        <div className="stack" style={{ gap: 4 }}>
          <div className="row small muted">
            <Spinner /> Checking {workspaceName}'s content setting
          </div>
          {slow ? (
            <div className="row small muted">
              Taking longer than usual.
              <button type="button" className="btn outline sm" onClick={retry}>
                Retry
              </button>
            </div>
          ) : null}
        </div>
      );
    }
  } else if (cc.enabled) {
    captureBlock = (
      <div className="callout">
        <div className="strong">Content capture is on for {workspaceName}</div>
        <div className="small secondary">
          Your prompts and the AI's replies are uploaded too, plus short excerpts of tool output and file content,
          after secrets are masked on this computer. History goes back 14 days. You and your workspace admins can
          read it.{' '}
          {cc.policy === 'required'
            ? 'Your admin requires it; you can ask for an exemption in Settings.'
            : 'You can turn it off in Settings at any time.'}
        </div>
      </div>
    );
  }

  let previewBlock;
  if (previewError !== null) {
    previewBlock = (
      <Banner tone="bad" title="Couldn't build a preview">
        {previewError}
      </Banner>
    );
  } else if (preview && preview.json) {
    previewBlock = (
      <details className="disclosure">
        <summary>See the exact data</summary>
        <pre className="code" tabIndex={0} aria-label="Exact upload preview">
          {preview.json}
        </pre>
      </details>
    );
  } else if (preview) {
    previewBlock = (
      <p className="secondary">
        No AI coding tool sessions found on this computer yet. Uploads start after your first session.
      </p>
    );
  } else {
    previewBlock = <div className="skeleton" style={{ height: 180 }} aria-label="Loading preview" />;
  }

  return (
    <>
      <div className="content">
        <div className="screen container narrow">
          <div className="stack">
            <h1>Before the first upload</h1>
            <p className="secondary">
              Harborlume Vigil reads your coding tools' session files on this computer, read-only, and uploads a
              summary to {workspaceName}. Here is exactly what that means.
            </p>
          </div>
          <section className="section">
            <h2>Sent</h2>
            <ul className="check-list yes">
              {SENT.map((item) => (
                <li key={item}>
                  <Check size={14} strokeWidth={2} aria-hidden="true" />
                  {item}
                </li>
              ))}
            </ul>
          </section>
          <section className="section">
            <h2>Never sent</h2>
            <ul className="check-list no">
              {neverSent.map((item) => (
                <li key={item}>
                  <Minus size={14} strokeWidth={2} aria-hidden="true" />
                  {item}
                </li>
              ))}
            </ul>
          </section>
          {captureBlock}
          <section className="section">
            <div className="spread">
              <h2>The next upload</h2>
              {preview?.tool ? (
                <span className="small muted">
                  {TOOL_NAMES[preview.tool] ?? preview.tool}, first 2 rows of each list
                </span>
              ) : null}
            </div>
            {previewBlock}
          </section>
        </div>
      </div>
      <div className="action-bar">
        <div className="container narrow row">
          <button
            type="button"
            className="btn primary lg"
            disabled={starting || !ccKnown}
            onClick={startSyncing}
          >
            {starting ? <Spinner /> : null}
            Start syncing
          </button>
          <button
            type="button"
            className="btn ghost"
            onClick={() => {
              callCommand('logout').catch(() => {});
            }}
          >
            Log out instead
          </button>
        </div>
      </div>
    </>
  );
}
