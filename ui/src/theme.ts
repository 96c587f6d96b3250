import { readStored, writeStored } from './storage';
import type { ThemeName } from './types';

/** "system" hands the choice to the stylesheet's colour-scheme query; the others force it. */
export function applyTheme(theme: ThemeName | string): void {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

/** Run before the first render so a dark window doesn't flash light while the state loads. */
export function applyStoredTheme(): void {
  const stored = readStored('theme');
  if (stored === 'light' || stored === 'dark') applyTheme(stored);
}

export function rememberTheme(theme: string): void {
  writeStored('theme', theme);
}
