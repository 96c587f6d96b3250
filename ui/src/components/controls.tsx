import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

export function Switch({
  checked,
  onChange,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

export function SwitchRow({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="switch-row">
      <div>
        <div className="label" title={label}>
          {label}
        </div>
        {hint ? <div className="small muted">{hint}</div> : null}
      </div>
      {children}
    </div>
  );
}

export interface SegmentOption<T extends string> {
  id: T;
  label: string;
  icon?: LucideIcon;
}

/** A row of mutually exclusive choices; named by `label` or by the element `labelledBy`. */
export function Segmented<T extends string>({
  options,
  value,
  onChange,
  label,
  labelledBy,
  small,
}: {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (next: T) => void;
  label?: string;
  labelledBy?: string;
  small?: boolean;
}) {
  return (
    <div
      className={small ? 'segmented sm' : 'segmented'}
      role="radiogroup"
      aria-label={label}
      aria-labelledby={labelledBy}
    >
      {options.map(({ id, label: text, icon: Icon }) => (
        <button key={id} type="button" role="radio" aria-checked={value === id} onClick={() => onChange(id)}>
          {Icon ? <Icon size={14} strokeWidth={1.5} aria-hidden="true" /> : null}
          {text}
        </button>
      ))}
    </div>
  );
}

export interface SortState {
  key: string;
  dir: 1 | -1;
}

/** Names and models read best A to Z; every figure column starts with the largest value. */
const ASCENDING_FIRST = ['model', 'project'];

export function SortHeader({
  id,
  label,
  sort,
  setSort,
  align,
  className,
  title,
}: {
  id: string;
  label: string;
  sort: SortState;
  setSort: (next: SortState) => void;
  align?: string;
  className?: string;
  /** What the column counts, when its name alone doesn't say. */
  title?: string;
}) {
  const active = sort.key === id;
  const ariaSort = active ? (sort.dir === 1 ? 'ascending' : 'descending') : 'none';
  const onClick = () => {
    if (active) setSort({ key: id, dir: sort.dir === 1 ? -1 : 1 });
    else setSort({ key: id, dir: ASCENDING_FIRST.includes(id) ? 1 : -1 });
  };
  const classes = [align, className].filter(Boolean).join(' ') || undefined;
  return (
    <th className={classes} aria-sort={ariaSort}>
      <button type="button" className={active ? 'th-btn on' : 'th-btn'} title={title} onClick={onClick}>
        {label}
        <span className="th-arrow">{active ? (sort.dir === 1 ? '↑' : '↓') : ''}</span>
      </button>
    </th>
  );
}
