import { Search, X } from 'lucide-react';
import type { Ref } from 'react';

/** A search box with its icon and, while it holds text, a button that empties it. */
export function SearchField({
  value,
  onChange,
  label,
  placeholder,
  inputRef,
  small,
}: {
  value: string;
  onChange: (next: string) => void;
  label: string;
  placeholder: string;
  inputRef?: Ref<HTMLInputElement>;
  small?: boolean;
}) {
  return (
    <div className={small ? 'search sm' : 'search'}>
      <Search size={14} strokeWidth={1.5} aria-hidden="true" />
      <input
        ref={inputRef}
        type="text"
        value={value}
        placeholder={placeholder}
        aria-label={label}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
      />
      {value ? (
        <button type="button" className="clear" aria-label="Clear search" onClick={() => onChange('')}>
          <X size={12} strokeWidth={2} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}
