// The only way the UI reaches the back end. Inside the desktop window the shell injects
// `window.__VIGIL__` before the page runs; in a plain browser the preview back end answers
// instead. The choice is made once, when this module loads, and the two are never mixed.

import type { StatusSnapshot } from './types';

type Payload = unknown;
type EventCallback = (payload: Payload) => void;

export interface DesktopBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: EventCallback): unknown;
  unlisten(event: string, callback: EventCallback): unknown;
}

export interface PreviewBackend {
  mockCall(name: string, args: Record<string, unknown>): Promise<unknown>;
  onState(listener: (state: StatusSnapshot) => void): () => void;
}

declare global {
  interface Window {
    __VIGIL__?: DesktopBridge;
  }
}

const desktop: DesktopBridge | undefined = typeof window === 'undefined' ? undefined : window.__VIGIL__;
const preview: Promise<PreviewBackend> | null = desktop ? null : import('./preview/mock');

export const insideDesktop = desktop !== undefined;

export function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const payload = args ?? {};
  if (desktop) {
    // A bridge that throws instead of rejecting still reaches the caller as a rejection.
    return new Promise<unknown>((resolve, reject) => {
      desktop.invoke(name, payload).then(resolve, reject);
    }) as Promise<T>;
  }
  return preview!.then((backend) => backend.mockCall(name, payload)) as Promise<T>;
}

/** Delivers every pushed state; resolves, once listening, to the function that stops it. */
export async function subscribeState(listener: (state: StatusSnapshot) => void): Promise<() => void> {
  if (desktop) {
    const callback: EventCallback = (payload) => listener(payload as StatusSnapshot);
    await desktop.listen('state', callback);
    return () => {
      desktop.unlisten('state', callback);
    };
  }
  const backend = await preview!;
  return backend.onState(listener);
}

/** Lets a press on the title strip move the desktop window; a browser tab has nothing to move. */
export function startWindowDrag(): void {
  if (!desktop) return;
  callCommand('plugin:window|start_dragging').catch(() => {});
}
