import { type DependencyList, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { callCommand, subscribeState } from './bridge';
import { errorText } from './errors';
import { DEFAULT_FILTERS, isRangeId } from './ranges';
import { readStored, writeStored } from './storage';
import { applyTheme, rememberTheme } from './theme';
import type { StatusSnapshot, UiFilters } from './types';

export interface AppStateView {
  state: StatusSnapshot | null;
  failed: boolean;
}

/** Start-up: follow the pushed state and ask for it once; the later arrival wins. */
export function useAppState(): AppStateView {
  const [state, setState] = useState<StatusSnapshot | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    subscribeState((next) => {
      if (live) setState(next);
    }).then(
      (unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      },
      () => {},
    );
    callCommand<StatusSnapshot>('get_state').then(
      (next) => {
        if (live) setState(next);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  return { state, failed };
}

/** The current time, refreshed every `intervalMs`, for relative times such as "5 min ago". */
export function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

/**
 * A count that goes up whenever the width of `ref`'s element (or of its parent, with `parent`)
 * changes, or the page's fonts load, which changes every width: a layout effect that reads widths
 * depends on it to read them again. Nothing counts in a page without ResizeObserver.
 */
export function useWidthChanges(ref: RefObject<HTMLElement | null>, parent = false): number {
  const [changes, setChanges] = useState(0);
  useLayoutEffect(() => {
    const el = parent ? ref.current?.parentElement : ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let width = el.getBoundingClientRect().width;
    const again = () => setChanges((n) => n + 1);
    const observer = new ResizeObserver(() => {
      const now = el.getBoundingClientRect().width;
      if (now === width) return;
      width = now;
      again();
    });
    observer.observe(el);
    document.fonts?.addEventListener('loadingdone', again);
    return () => {
      observer.disconnect();
      document.fonts?.removeEventListener('loadingdone', again);
    };
  }, [ref, parent]);
  return changes;
}

export interface AsyncView<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
}

/** Loads on mount and whenever `deps` change; only the latest run's outcome is applied. */
export function useAsync<T>(loader: () => Promise<T>, deps: DependencyList): AsyncView<T> {
  const [view, setView] = useState<AsyncView<T>>({ data: null, error: null, loading: true });
  const latest = useRef(0);
  useEffect(() => {
    const run = ++latest.current;
    setView((v) => (v.loading ? v : { ...v, loading: true }));
    let pending: Promise<T>;
    try {
      pending = loader();
    } catch (e) {
      pending = Promise.reject(e);
    }
    pending.then(
      (data) => {
        if (latest.current === run) setView({ data, error: null, loading: false });
      },
      (e: unknown) => {
        if (latest.current === run) setView((v) => ({ data: v.data, error: errorText(e), loading: false }));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  useEffect(
    () => () => {
      latest.current++;
    },
    [],
  );
  return view;
}

/** The stored filters, or the defaults when nothing usable is stored. */
export function readStoredFilters(): UiFilters {
  let stored: unknown = null;
  try {
    stored = JSON.parse(readStored('filters') ?? 'null');
  } catch {
    stored = null;
  }
  if (stored && typeof stored === 'object' && !Array.isArray(stored) && isRangeId((stored as UiFilters).range)) {
    return { ...DEFAULT_FILTERS, ...(stored as Partial<UiFilters>) };
  }
  return DEFAULT_FILTERS;
}

export type SetFilters = (next: UiFilters) => void;

export function useStoredFilters(): [UiFilters, SetFilters] {
  const [filters, setFilters] = useState<UiFilters>(readStoredFilters);
  useEffect(() => {
    writeStored('filters', JSON.stringify(filters));
  }, [filters]);
  return [filters, setFilters];
}

/** Keeps the document's theme attribute, and the remembered theme, in step with the state. */
export function useThemeAttribute(theme: string | undefined): void {
  useEffect(() => {
    if (theme === undefined) return;
    applyTheme(theme);
    rememberTheme(theme);
  }, [theme]);
}
