import type { MouseEvent } from 'react';
import { startWindowDrag } from '../bridge';
import { BrandMark } from '../components/marks';
import { phaseDotClass } from '../sections';
import type { StatusSnapshot } from '../types';

export function Titlebar({ state }: { state: StatusSnapshot | null }) {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button === 0 && e.detail === 1) startWindowDrag();
  };
  return (
    <header className="titlebar" data-drag-region="" onMouseDown={onMouseDown}>
      <div className="brand">
        <BrandMark size={18} />
        <span>Harborlume Vigil</span>
      </div>
      {state && state.phase !== 'logged_out' ? (
        <div className="status" aria-live="polite">
          <span className={phaseDotClass(state.phase)} aria-hidden="true" />
          <span>{state.status_line}</span>
        </div>
      ) : null}
    </header>
  );
}
