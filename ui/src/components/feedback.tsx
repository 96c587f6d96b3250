import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import type { ReactNode } from 'react';

export type Tone = 'good' | 'info' | 'warn' | 'bad';

const TONE_ICONS = { good: CircleCheck, info: Info, warn: CircleAlert, bad: CircleAlert };

export function Banner({
  tone = 'info',
  title,
  children,
  action,
}: {
  tone?: Tone;
  title: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
}) {
  const Icon = TONE_ICONS[tone];
  return (
    <div className={`banner ${tone} feedback`} role={tone === 'bad' ? 'alert' : 'status'}>
      <Icon size={16} strokeWidth={1.5} aria-hidden="true" />
      <div className="body">
        <div className="title">{title}</div>
        {children ? <div className="small secondary">{children}</div> : null}
      </div>
      {action}
    </div>
  );
}

export function Spinner() {
  return <span className="spinner" />;
}

export function EmptyState({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <div className="empty">
      <div className="empty-title">{title}</div>
      {children ? <div className="small muted">{children}</div> : null}
    </div>
  );
}

export function SkeletonRows({ rows = 6, cols }: { rows?: number; cols: number }) {
  return (
    <tbody aria-busy="true">
      {Array.from({ length: rows }, (_, r) => (
        <tr key={r}>
          {Array.from({ length: cols }, (_, c) => (
            <td key={c} className={c === 0 ? undefined : 'right'}>
              <div className="skeleton" style={{ height: 12, width: c === 0 ? 140 : 48, marginLeft: c === 0 ? 0 : 'auto' }} />
            </td>
          ))}
        </tr>
      ))}
    </tbody>
  );
}
