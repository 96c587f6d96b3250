import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { buttonByText, click, deferred, installFakeDesktop, mount, sampleState, settle } from './testing/dom';

// The bridge picks the desktop shell when its object is there at load, so install it first.
const desktop = installFakeDesktop();
const { useAppState, useAsync, useStoredFilters, useThemeAttribute } = await import('./hooks');
const { App } = await import('./frame/App');

beforeEach(() => {
  localStorage.clear();
  desktop.reset();
  document.documentElement.removeAttribute('data-theme');
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('useAsync', () => {
  function Probe({ loader, dep }: { loader: () => Promise<string>; dep: number }) {
    const { data, error, loading } = useAsync(loader, [dep]);
    return <output>{JSON.stringify({ data, error, loading })}</output>;
  }
  const read = (el: HTMLElement) => JSON.parse(el.querySelector('output')!.textContent!);

  it('applies only the latest run and keeps the last answer through a failure', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const view = await mount(<Probe loader={() => first.promise} dep={1} />);
    expect(read(view.container)).toEqual({ data: null, error: null, loading: true });

    await view.rerender(<Probe loader={() => second.promise} dep={2} />);
    second.resolve('new');
    await settle();
    first.resolve('old');
    await settle();
    expect(read(view.container)).toEqual({ data: 'new', error: null, loading: false });

    await view.rerender(<Probe loader={() => Promise.reject(new Error('Disk gone.'))} dep={3} />);
    await settle();
    expect(read(view.container)).toEqual({ data: 'new', error: 'Disk gone.', loading: false });

    await view.rerender(<Probe loader={() => Promise.reject({ odd: true })} dep={4} />);
    await settle();
    expect(read(view.container).error).toBe('Something went wrong.');
    await view.unmount();
  });
});

describe('useStoredFilters', () => {
  function Probe() {
    const [filters, setFilters] = useStoredFilters();
    return (
      <button type="button" onClick={() => setFilters({ ...filters, range: '30d' })}>
        {JSON.stringify(filters)}
      </button>
    );
  }

  it.each([
    ['nothing stored', null, { tool: null, range: 'today', project: null }],
    ['text that does not parse', '{nope', { tool: null, range: 'today', project: null }],
    ['an unknown range', '{"tool":"codex","range":"14d"}', { tool: null, range: 'today', project: null }],
    ['a list', '["7d"]', { tool: null, range: 'today', project: null }],
    ['a known range', '{"tool":"codex","range":"7d"}', { tool: 'codex', range: '7d', project: null }],
  ])('restores from %s and writes the result back', async (_label, stored, expected) => {
    if (stored !== null) localStorage.setItem('filters', stored);
    const view = await mount(<Probe />);
    expect(JSON.parse(view.container.textContent!)).toEqual(expected);
    expect(JSON.parse(localStorage.getItem('filters')!)).toEqual(expected);

    await click(view.container.querySelector('button')!);
    expect(JSON.parse(localStorage.getItem('filters')!)).toEqual({ ...expected, range: '30d' });
    await view.unmount();
  });
});

describe('useThemeAttribute', () => {
  function Probe({ theme }: { theme?: string }) {
    useThemeAttribute(theme);
    return null;
  }

  it('sets or removes the document theme and remembers it', async () => {
    const view = await mount(<Probe />);
    expect(localStorage.getItem('theme')).toBeNull();
    await view.rerender(<Probe theme="dark" />);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    await view.rerender(<Probe theme="system" />);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(localStorage.getItem('theme')).toBe('system');
    await view.unmount();
  });
});

describe('start-up through the desktop bridge', () => {
  function Probe() {
    const { state, failed } = useAppState();
    return <output>{`${state?.phase ?? 'none'} ${failed}`}</output>;
  }

  it('shows the later of the answer and the pushed state, and stops listening on unmount', async () => {
    const answer = deferred<unknown>();
    desktop.handlers.get_state = () => answer.promise;
    const view = await mount(<Probe />);
    expect(view.container.textContent).toBe('none false');

    await desktop.emit(sampleState({ phase: 'syncing' }));
    await settle();
    expect(view.container.textContent).toBe('syncing false');

    answer.resolve(sampleState({ phase: 'idle' }));
    await settle();
    expect(view.container.textContent).toBe('idle false');

    expect(desktop.listeners()).toBe(1);
    await view.unmount();
    expect(desktop.listeners()).toBe(0);
  });

  it('keeps the start-failure screen when get_state fails, while the title bar follows pushed states', async () => {
    desktop.handlers.get_state = () => Promise.reject('Engine missing.');
    const view = await mount(<App />);
    await settle();
    expect(view.container.querySelector('h1')!.textContent).toBe("Harborlume Vigil didn't start properly");

    await desktop.emit(sampleState({ phase: 'attention', status_line: 'Upload failed' }));
    await settle();
    expect(view.container.querySelector('h1')!.textContent).toBe("Harborlume Vigil didn't start properly");
    expect(view.container.querySelector('.status')!.textContent).toBe('Upload failed');
    expect(view.container.querySelector('.status .dot')!.className).toBe('dot bad');
    await view.unmount();
  });

  it('routes by phase and swaps the screen when a new state arrives', async () => {
    desktop.handlers.get_state = () => sampleState({ phase: 'logged_out' });
    const view = await mount(<App />);
    await settle();
    expect(buttonByText(view.container, 'Log in with your browser')).toBeTruthy();
    expect(view.container.querySelector('.status')).toBeNull();

    await desktop.emit(sampleState({ phase: 'needs_consent' }));
    await settle();
    expect(view.container.querySelector('h1')!.textContent).toBe('Before the first upload');

    await desktop.emit(sampleState({ phase: 'paused', initial_screen: 'sessions' }));
    await settle();
    expect(view.container.querySelector('[aria-current="page"]')!.textContent).toBe('Sessions');
    await view.unmount();
  });
});
