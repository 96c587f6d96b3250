import { useCallback, useEffect, useRef, useState } from 'react';
import { Switch, SwitchRow } from '../../components/controls';
import { Banner } from '../../components/feedback';
import { insightsApi } from '../../insights';
import type { ClaudeHookStatus } from '../../types';
import { SectionFeedback } from './SectionFeedback';
import { useAction } from './useAction';

/**
 * The Claude Code status-line hook; shown only on a computer where Claude Code is set up. Where the
 * back end can't move the hook either way, the switch is disabled and its sentence says why.
 */
export function PlanLimitsSection() {
  const [hook, setHook] = useState<ClaudeHookStatus | null>(null);
  const action = useAction();
  const live = useRef(true);

  const load = useCallback(() => {
    insightsApi.claudeHook().then(
      (status) => {
        if (live.current) setHook(status);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);

  if (!hook?.detected) return null;

  const change = async (enabled: boolean) => {
    const done = await action.run(
      async () => {
        const status = await insightsApi.setClaudeHook(enabled);
        setHook(status);
      },
      enabled ? 'On. Limits appear after your next Claude Code message.' : "Off. Claude Code's previous status line is back.",
    );
    // A refusal can come from a change since the section was loaded: the status says anew whether
    // the switch can move at all.
    if (!done) load();
  };

  const label = 'Show Claude Code limits';
  // Said once: the refusal that brought the reason in is the reason itself.
  const feedback = action.feedback?.text === hook.blocked ? null : action.feedback;
  return (
    <section className="section" aria-labelledby="lim-h">
      <h2 id="lim-h">Plan limits</h2>
      <SwitchRow
        label={label}
        hint="On by default. A small status-line hook in Claude Code's settings lets Vigil show your 5-hour and weekly use, and send those percentages to your workspace. Your own status line keeps working. Turning this off puts it back exactly as it was."
      >
        <Switch label={label} checked={hook.on} disabled={action.busy || hook.blocked !== undefined} onChange={(on) => void change(on)} />
      </SwitchRow>
      {hook.blocked !== undefined ? <Banner tone="warn" title={hook.blocked} /> : null}
      <SectionFeedback feedback={feedback} />
    </section>
  );
}
