import { Check, Copy } from 'lucide-react';
import { type MouseEvent, useEffect, useRef, useState } from 'react';

const COPIED_MS = 1_200;

/** Copies `text`; says "Copied" for a moment when the clipboard took it, and nothing when it didn't. */
export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const onClick = (e: MouseEvent) => {
    // Inside a tool row's summary the click must not toggle the row.
    e.preventDefault();
    e.stopPropagation();
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard?.writeText) return;
    clipboard.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };

  const name = copied ? 'Copied' : label;
  const Icon = copied ? Check : Copy;
  return (
    <button type="button" className="icon-btn copy" aria-label={name} title={name} onClick={onClick}>
      <Icon size={13} strokeWidth={1.5} aria-hidden="true" />
    </button>
  );
}
