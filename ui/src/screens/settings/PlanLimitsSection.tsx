import { useEffect, useState } from 'react';
import { Switch, SwitchRow } from '../../components/controls';
import { insightsApi } from '../../insights';
import type { ClaudeHookStatus } from '../../types';
import { SectionFeedback } from './SectionFeedback';
import { useAction } from './useAction';

/** The Claude Code status-line hook; shown only on a computer where Claude Code is set up. */
export function PlanLimitsSection() {
  const [hook, setHook] = useState<ClaudeHookStatus | null>(null);
  const action = useAction();

  useEffect(() => {
    let live = true;
    insightsApi.claudeHook().then(
      (status) => {
        if (live) setHook(status);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!hook?.detected) return null;

  const change = (enabled: boolean) =>
    void action.run(
      async () => {
        const status = await insightsApi.setClaudeHook(enabled);
        setHook(status);
      },
      enabled ? 'On. Limits appear after your next Claude Code message.' : "Off. Claude Code's previous status line is back.",
    );

  const label = 'Show Claude Code limits';
  return (
    <section className="section" aria-labelledby="lim-h">
      <h2 id="lim-h">Plan limits</h2>
      <SwitchRow
        label={label}
        hint="On by default. A small status-line hook in Claude Code's settings lets Vigil show your 5-hour and weekly use, and send those percentages to your workspace. Your own status line keeps working. Turning this off puts it back exactly as it was."
      >
        <Switch label={label} checked={hook.on} disabled={action.busy} onChange={change} />
      </SwitchRow>
      <SectionFeedback feedback={action.feedback} />
    </section>
  );
}
