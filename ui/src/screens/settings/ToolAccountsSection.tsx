import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand } from '../../bridge';
import { Switch, SwitchRow } from '../../components/controls';
import { Banner } from '../../components/feedback';
import { errorText } from '../../errors';
import { TOOL_NAMES } from '../../tools';
import { SectionFeedback } from './SectionFeedback';
import { useAction } from './useAction';

export interface ToolAccount {
  account_ref: string;
  tool: string;
  email?: string | null;
  class?: string;
  locked_by_admin?: boolean;
}

/** Where an account was seen: the tool's name, with Claude Code's account shown as "Claude". */
export const ACCOUNT_SOURCE_NAMES: Record<string, string> = { ...TOOL_NAMES, claude_code: 'Claude', git: 'Git' };

function sourceName(tool: string): string {
  return ACCOUNT_SOURCE_NAMES[tool] ?? tool;
}

function accountHint(a: ToolAccount): string {
  if (a.locked_by_admin) return `${sourceName(a.tool)}. Set to work by your admin.`;
  const source = sourceName(a.tool);
  if (a.class === 'personal') return `${source}. Labelled personal, left out of company totals, never content-captured.`;
  return `${source}. Work account.`;
}

// `synced`: whether a sync had happened when the list was asked for, which decides what an empty
// list means; it follows the answer, so a finished sync doesn't call the old list "synced".
type Loaded = { accounts: ToolAccount[]; synced: boolean } | { error: string } | null;

/**
 * `lastSyncAt`: the state's last sync time. The service learns accounts from what a sync uploads,
 * so the list is loaded on mount and again whenever that time moves (once per finished sync); the
 * list on screen stays until the new one arrives.
 */
export function ToolAccountsSection({ lastSyncAt }: { lastSyncAt: number | null }) {
  const [loaded, setLoaded] = useState<Loaded>(null);
  const action = useAction();
  // Loads overlap (a sync ends while a class change reloads): only the latest one is shown.
  const latest = useRef(0);

  const reload = useCallback((synced: boolean) => {
    const run = ++latest.current;
    return callCommand<unknown>('tool_accounts').then(
      (answer) => {
        if (latest.current === run) setLoaded({ accounts: Array.isArray(answer) ? (answer as ToolAccount[]) : [], synced });
      },
      (e: unknown) => {
        if (latest.current === run) setLoaded({ error: errorText(e) });
      },
    );
  }, []);

  useEffect(() => {
    void reload(lastSyncAt !== null);
  }, [reload, lastSyncAt]);
  useEffect(
    () => () => {
      latest.current++;
    },
    [],
  );

  const setClass = async (a: ToolAccount, personal: boolean) => {
    const args = { accountRef: a.account_ref, class: personal ? 'personal' : 'work' };
    await action.run(() => callCommand('set_account_class', args));
    // Succeeded or not, the list shows what the service now holds.
    await reload(lastSyncAt !== null);
  };

  let body;
  if (loaded === null) body = <div className="skeleton" style={{ height: 96 }} />;
  else if ('error' in loaded)
    body = (
      <Banner tone="bad" title="Couldn't load accounts">
        {loaded.error}
      </Banner>
    );
  else if (loaded.accounts.length === 0)
    body = (
      <p className="secondary">
        {loaded.synced
          ? 'No tool or git accounts found in what has synced so far.'
          : 'No tool or git accounts seen yet. They appear after the first sync.'}
      </p>
    );
  else
    body = (
      <div>
        {loaded.accounts.map((a, i) => {
          const email = a.email ? a.email : null;
          return (
            <SwitchRow key={`${i}:${a.account_ref}`} label={email ?? 'Unknown account'} hint={accountHint(a)}>
              <div className="row">
                <span className="small muted" aria-hidden="true">
                  Personal
                </span>
                <Switch
                  label={`Personal account: ${email ?? a.tool}`}
                  checked={a.class === 'personal'}
                  disabled={action.busy || !!a.locked_by_admin}
                  onChange={(personal) => void setClass(a, personal)}
                />
              </div>
            </SwitchRow>
          );
        })}
      </div>
    );

  return (
    <section className="section" aria-labelledby="acc-h">
      <div className="stack" style={{ gap: 2 }}>
        <h2 id="acc-h">Accounts on this computer</h2>
        <p className="small muted">Every account counts as work unless you mark it personal.</p>
      </div>
      {body}
      <SectionFeedback feedback={action.feedback} />
    </section>
  );
}
