// Small helpers for tests that render into jsdom: a root with act(), and a stand-in for the
// desktop shell's injected bridge (install it before importing anything that uses the bridge).

import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { DesktopBridge } from '../bridge';
import { createPreview } from '../preview/mock';
import type { StatusSnapshot } from '../types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLElement;
  rerender(node: ReactNode): Promise<void>;
  unmount(): Promise<void>;
}

export async function mount(node: ReactNode): Promise<Mounted> {
  const container = document.createElement('div');
  document.body.appendChild(container);
  let root: Root | null = null;
  await act(async () => {
    root = createRoot(container);
    root.render(node);
  });
  return {
    container,
    rerender: (next) => act(async () => root!.render(next)),
    unmount: async () => {
      await act(async () => root!.unmount());
      container.remove();
    },
  };
}

/** Lets pending promise callbacks run inside act(). */
export const settle = () => act(async () => {});

export const click = (el: HTMLElement) => act(async () => el.click());

export function buttonByText(container: HTMLElement, text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

/** A promise with its settle functions, for tests that decide when a call answers. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeDesktop {
  handlers: Record<string, Handler>;
  calls: string[];
  /** Forgets the handlers and the calls of the test before, and what its page kept for a reload. */
  reset(): void;
  emit(state: StatusSnapshot): Promise<void>;
  listeners(): number;
}

export function installFakeDesktop(): FakeDesktop {
  const listeners = new Set<(payload: unknown) => void>();
  const fake: FakeDesktop = {
    handlers: {},
    calls: [],
    reset: () => {
      fake.handlers = {};
      fake.calls = [];
      sessionStorage.clear();
    },
    emit: (state) => act(async () => listeners.forEach((l) => l(state))),
    listeners: () => listeners.size,
  };
  const bridge: DesktopBridge = {
    invoke: async (name, args) => {
      fake.calls.push(name);
      const handler = fake.handlers[name];
      return handler ? handler(args) : null;
    },
    listen: (_event, callback) => {
      listeners.add(callback);
    },
    unlisten: (_event, callback) => {
      listeners.delete(callback);
    },
  };
  window.__VIGIL__ = bridge;
  return fake;
}

export function sampleState(overrides: Partial<StatusSnapshot> = {}): StatusSnapshot {
  return { ...createPreview({ search: '', loadTime: Date.UTC(2025, 2, 10, 12) }).state, os: 'windows', ...overrides };
}
