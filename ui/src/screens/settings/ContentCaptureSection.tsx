import { type FormEvent, useState } from 'react';
import { callCommand } from '../../bridge';
import { Switch, SwitchRow } from '../../components/controls';
import { Spinner } from '../../components/feedback';
import { captureReading, contentCaptureLabel } from '../../format';
import type { ContentPolicy } from '../../types';
import { SectionFeedback } from './SectionFeedback';
import { type Action, useAction } from './useAction';

const REASON_MAX = 500;

function ExemptionRow({
  title,
  line,
  button,
  success,
  action,
}: {
  title: string;
  line: string;
  button: string;
  success: string;
  action: Action;
}) {
  return (
    <div className="spread">
      <div className="stack" style={{ gap: 2 }}>
        <div className="strong">{title}</div>
        <div className="small muted">{line}</div>
      </div>
      <button
        type="button"
        className="btn outline sm"
        disabled={action.busy}
        onClick={() => void action.run(() => callCommand('withdraw_exemption'), success)}
      >
        {button}
      </button>
    </div>
  );
}

function RequiredView({ cc, action }: { cc: ContentPolicy; action: Action }) {
  const [formOpen, setFormOpen] = useState(false);
  const [reason, setReason] = useState('');
  const denied = cc.exemption?.status === 'denied';
  const note = denied ? cc.exemption?.note : null;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const sent = await action.run(() => callCommand('request_exemption', { reason }), 'Request sent to your admins.');
    if (sent) {
      setFormOpen(false);
      setReason('');
    }
  };

  return (
    <div className="stack" style={{ gap: 12 }}>
      <div className="spread">
        <div className="stack" style={{ gap: 2 }}>
          <div className="strong">Required by your workspace admin</div>
          {denied ? <div className="small muted">Your last exemption request was declined.</div> : null}
        </div>
        {!formOpen ? (
          <button type="button" className="btn outline sm" onClick={() => setFormOpen(true)}>
            {denied ? 'Ask again' : 'Request exemption'}
          </button>
        ) : null}
      </div>
      {note ? <p className="small quote">{note}</p> : null}
      {formOpen ? (
        <form className="stack feedback" onSubmit={submit}>
          <div className="field">
            <label htmlFor="reason">Why should content capture be off for you?</label>
            <textarea
              id="reason"
              maxLength={REASON_MAX}
              value={reason}
              autoFocus
              onChange={(e) => setReason(e.target.value)}
            />
            <div className="small muted num" style={{ textAlign: 'right' }}>
              {reason.length}/{REASON_MAX}
            </div>
          </div>
          <div className="row" style={{ justifyContent: 'flex-end' }}>
            <button type="button" className="btn ghost sm" onClick={() => setFormOpen(false)}>
              Cancel
            </button>
            <button type="submit" className="btn primary sm" disabled={action.busy || reason.trim() === ''}>
              {action.busy ? <Spinner /> : null}
              Send request
            </button>
          </div>
        </form>
      ) : null}
    </div>
  );
}

function CaptureBody({ cc, action }: { cc: ContentPolicy | null; action: Action }) {
  const reading = captureReading(cc);
  if (!cc || reading === 'checking') {
    return (
      <div className="row small muted">
        <Spinner /> Checking your workspace's setting
      </div>
    );
  }
  if (reading === 'member') {
    return (
      <SwitchRow label="Capture content" hint={contentCaptureLabel(cc).label}>
        <Switch
          label="Capture content"
          checked={cc.enabled}
          disabled={action.busy}
          onChange={(enabled) =>
            void action.run(
              () => callCommand('set_content_preference', { enabled }),
              enabled
                ? 'Content capture is on. New prompts and replies will be uploaded.'
                : 'Content capture is off. Nothing new will be captured.',
            )
          }
        />
      </SwitchRow>
    );
  }
  if (reading === 'admin_off') return <div className="strong">Turned off by your workspace admin</div>;
  const status = cc.exemption?.status;
  if (status === 'pending') {
    return (
      <ExemptionRow
        title="Exemption requested"
        line="Waiting for an admin. Capture stays on until they decide."
        button="Withdraw request"
        success="Request withdrawn."
        action={action}
      />
    );
  }
  if (status === 'approved') {
    return (
      <ExemptionRow
        title="Off, exemption approved"
        line="Withdrawing turns capture back on."
        button="Withdraw exemption"
        success="Exemption withdrawn. Content capture is on again."
        action={action}
      />
    );
  }
  return <RequiredView cc={cc} action={action} />;
}

export function ContentCaptureSection({ cc }: { cc: ContentPolicy | null }) {
  const action = useAction();
  return (
    <section className="section" aria-labelledby="cc-h">
      <h2 id="cc-h">Content capture</h2>
      <CaptureBody cc={cc} action={action} />
      <SectionFeedback feedback={action.feedback} />
      <div className="stack small secondary" style={{ gap: 6 }}>
        <p>
          When on, your prompts and the AI's replies from Claude Code and Codex are uploaded with your usage, plus
          short excerpts (up to 2 KB) of tool output and file content. On first sign-in it includes the last 14 days.
          Other tools send usage only.
        </p>
        <p>
          Secrets such as keys, tokens and passwords are masked on this computer before anything leaves it. You and
          your workspace admins can read it.
        </p>
        <p>Turning it off stops new capture. What was already uploaded stays until an admin deletes it.</p>
      </div>
    </section>
  );
}
