import { CircleArrowUp } from 'lucide-react';
import type { UpdateInfo } from '../types';

export function UpdatePill({
  update,
  variant,
  onOpen,
}: {
  update: UpdateInfo | null;
  variant: 'side' | 'narrow';
  onOpen: () => void;
}) {
  if (!update) return null;
  const text = `Update to ${update.version}`;
  return (
    <button type="button" className={`update-pill ${variant}`} title={text} aria-label={text} onClick={onOpen}>
      <CircleArrowUp size={14} strokeWidth={1.5} aria-hidden="true" />
      <span className="update-label">{text}</span>
    </button>
  );
}
