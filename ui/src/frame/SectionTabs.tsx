import type { KeyboardEvent } from 'react';
import { SECTIONS, type SectionId } from '../sections';

/** The narrow window's navigation; arrow keys move the selection, wrapping round. */
export function SectionTabs({ section, go }: { section: SectionId; go: (id: SectionId) => void }) {
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const at = SECTIONS.findIndex((s) => s.id === section);
    go(SECTIONS[(at + step + SECTIONS.length) % SECTIONS.length].id);
  };
  return (
    <div className="tabs" role="tablist" aria-label="Sections">
      {SECTIONS.map(({ id, label }) => (
        <button
          key={id}
          type="button"
          role="tab"
          className="tab"
          aria-selected={id === section}
          tabIndex={id === section ? 0 : -1}
          onClick={() => go(id)}
          onKeyDown={onKeyDown}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
