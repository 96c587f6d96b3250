// Where the reader is, kept in the page's session storage. The window's view keeps that storage
// for as long as the program runs, through a page loaded again after its web process died or by
// "Reload the window", and a new start of the program begins without it: a reload comes back to
// the screen, the session and the place the reader left, and a new start opens as it always has.
//
// A part is forgotten when the component that keeps it leaves the page, so a screen opened again
// by the reader starts afresh as before; a page that dies never gets that far.

import { type Dispatch, type SetStateAction, useEffect, useState } from 'react';

const PREFIX = 'kept:';

/** What `key` holds, when it holds a value `valid` accepts. */
export function readKept<T>(key: string, valid: (value: unknown) => value is T): T | null {
  try {
    const text = window.sessionStorage.getItem(PREFIX + key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : null;
  } catch {
    // No storage, or text that is not JSON: nothing was kept.
    return null;
  }
}

export function writeKept(key: string, value: unknown): void {
  try {
    window.sessionStorage.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // Storage missing or full: a reload then starts afresh, as a new start does.
  }
}

export function dropKept(key: string): void {
  try {
    window.sessionStorage.removeItem(PREFIX + key);
  } catch {
    // Nothing kept to drop.
  }
}

/** useState whose value a reload of the page starts from, while the component stays in the page. */
export function useKeptState<T>(
  key: string,
  initial: T,
  valid: (value: unknown) => value is T,
): [T, Dispatch<SetStateAction<T>>] {
  const [value, setValue] = useState<T>(() => readKept(key, valid) ?? initial);
  useEffect(() => writeKept(key, value), [key, value]);
  useEffect(() => () => dropKept(key), [key]);
  return [value, setValue];
}

export const isString = (value: unknown): value is string => typeof value === 'string';
export const isBoolean = (value: unknown): value is boolean => typeof value === 'boolean';
