import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { click, installFakeDesktop, mount, settle } from '../testing/dom';
import type { Filter, ModelStats, ProjectStats, UiFilters } from '../types';

const desktop = installFakeDesktop();
const { ModelsScreen, sortModels, shareBarPct } = await import('./ModelsScreen');
const { ProjectsScreen, spendBarPct } = await import('./ProjectsScreen');

const NOW = new Date(2025, 2, 12, 15, 20).getTime();
const FILTERS: UiFilters = { tool: null, range: '7d', project: null };

const model = (name: string, cost: number | null, tokens: number, tool = 'claude_code'): ModelStats => ({
  model: name,
  tool,
  cost_usd: cost,
  tokens,
  requests: 3,
  share: 0.2,
});
const project = (name: string, cost: number | null, fields: Partial<ProjectStats> = {}): ProjectStats => ({
  project: name,
  tools: ['codex', 'amp', 'claude_code'],
  cost_usd: cost,
  sessions: 2,
  requests: 10,
  tokens: 12_345,
  last_active: NOW - 61 * 60_000,
  ...fields,
});

const cells = (root: HTMLElement, col: number) =>
  [...root.querySelectorAll('tbody tr')].map((tr) => tr.children[col].textContent);
const header = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll<HTMLButtonElement>('th button')].find((b) => b.textContent?.startsWith(label))!;

beforeEach(() => {
  desktop.reset();
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('models table', () => {
  const rows = [
    model('claude-sonnet-4-5-20250929', 2, 50),
    model('claude-sonnet-4-5', 0, 70, 'copilot'),
    model('gpt-5.1-codex', null, 90, 'codex'),
    model('claude-haiku-4-5', 5, 10),
  ];

  it.each<[string, 1 | -1, string[]]>([
    ['model', 1, ['claude-haiku-4-5', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5', 'gpt-5.1-codex']],
    ['model', -1, ['gpt-5.1-codex', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5', 'claude-haiku-4-5']],
    ['cost_usd', -1, ['claude-haiku-4-5', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5', 'gpt-5.1-codex']],
    ['cost_usd', 1, ['gpt-5.1-codex', 'claude-sonnet-4-5', 'claude-sonnet-4-5-20250929', 'claude-haiku-4-5']],
    ['tokens', -1, ['gpt-5.1-codex', 'claude-sonnet-4-5', 'claude-sonnet-4-5-20250929', 'claude-haiku-4-5']],
  ])('sorts by %s (%s) by the shown name, with equal names and a missing cost kept in order', (key, dir, order) => {
    expect(sortModels(rows, { key, dir }).map((r) => r.model)).toEqual(order);
  });

  it.each([
    [0, 0],
    [0.004, 1],
    [0.256, 25.6],
  ])('a share of %s fills %s %% of its bar', (share, pct) => expect(shareBarPct(share)).toBeCloseTo(pct, 9));

  it('lists the rows with their totals, and sorts from the headers', async () => {
    const filters: Filter[] = [];
    desktop.handlers.stats_models = (a) => {
      filters.push(a.filter as Filter);
      return rows;
    };
    const view = await mount(<ModelsScreen filters={{ ...FILTERS, project: 'infra' }} tick="1-0" />);
    await settle();
    const root = view.container;
    expect(filters[0]).toMatchObject({ tool: null, project: 'infra' });
    expect(root.querySelector('.page-head .muted')!.textContent).toBe('4 models · $7.00 · 220 tokens');
    expect(cells(root, 0)).toEqual(['Claude Haiku 4.5Claude Code', 'Claude Sonnet 4.5Claude Code', 'Claude Sonnet 4.5GitHub Copilot', 'GPT-5.1 CodexCodex']);
    expect(cells(root, 2)).toEqual(['$5.00', '$2.00', '$0.00', 'No price']);
    expect(root.querySelector('.cell-name')!.getAttribute('title')).toBe('claude-haiku-4-5 · Claude Code');
    expect(root.querySelector('th[aria-sort="descending"]')!.textContent).toBe('Cost↓');

    await click(header(root, 'Model'));
    expect(cells(root, 0)[0]).toBe('Claude Haiku 4.5Claude Code');
    expect(root.querySelector('th[aria-sort="ascending"]')!.textContent).toBe('Model↑');
    await click(header(root, 'Model'));
    expect(cells(root, 0)[0]).toBe('GPT-5.1 CodexCodex');
    await click(header(root, 'Tokens'));
    expect(cells(root, 3)).toEqual(['90', '70', '50', '10']);
    expect(root.querySelector('.footnote')!.textContent).toBe(
      '"No price" means Harborlume doesn\'t know this model\'s price yet, so its tokens aren\'t in the cost.',
    );
    await view.unmount();
  });

  it('shows the ids of rows that would read alike, and only of those', async () => {
    desktop.handlers.stats_models = () => [
      model('claude-sonnet-4-5', 2, 50, 'roo_code'),
      model('claude-sonnet-4-5-20250929', 1, 50, 'roo_code'),
      model('claude-sonnet-4-5', 1, 50, 'copilot'),
    ];
    const view = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    await settle();
    expect(cells(view.container, 0)).toEqual([
      'Claude Sonnet 4.5Roo Code · claude-sonnet-4-5',
      'Claude Sonnet 4.5Roo Code · claude-sonnet-4-5-20250929',
      'Claude Sonnet 4.5GitHub Copilot',
    ]);
    await view.unmount();
  });

  it('reads "No price" when nothing is priced, shows the empty state for no rows and the error without an answer', async () => {
    desktop.handlers.stats_models = () => [model('a', null, 5), model('b', null, 5)];
    const unpriced = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    await settle();
    expect(unpriced.container.querySelector('.page-head .muted')!.textContent).toBe('2 models · No price · 10 tokens');
    await unpriced.unmount();

    desktop.handlers.stats_models = () => [];
    const empty = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    await settle();
    expect(empty.container.querySelector('.empty')!.textContent).toBe('No models used in this rangePick a longer date range or another tool.');
    expect(empty.container.querySelector('table')).toBeNull();
    await empty.unmount();

    desktop.handlers.stats_models = () => new Promise(() => {});
    const loading = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    expect(loading.container.querySelectorAll('tbody[aria-busy="true"] tr')).toHaveLength(6);
    await loading.unmount();

    desktop.handlers.stats_models = () => Promise.reject('The date range is empty.');
    const failed = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    await settle();
    expect(failed.container.textContent).toBe("Couldn't read model usageThe date range is empty.");
    await failed.unmount();
  });

  it('keeps the last answer when a reload fails', async () => {
    desktop.handlers.stats_models = () => [model('a', 1, 5)];
    const view = await mount(<ModelsScreen filters={FILTERS} tick="1-0" />);
    await settle();
    desktop.handlers.stats_models = () => Promise.reject('nope');
    await view.rerender(<ModelsScreen filters={FILTERS} tick="2-0" />);
    await settle();
    expect(cells(view.container, 2)).toEqual(['$1.00']);
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    await view.unmount();
  });
});

describe('projects table', () => {
  it.each<[number | null, number, number]>([
    [null, 8, 0],
    [0, 8, 0],
    [0.01, 8, 1],
    [4, 8, 50],
    [3, 0, 0],
  ])('a cost of %s against a largest %s fills %s %%', (cost, max, pct) => expect(spendBarPct(cost, max)).toBe(pct));

  it('lists every project of the tool and range, marks the filtered one and opens its sessions', async () => {
    const filters: Filter[] = [];
    desktop.handlers.stats_projects = (a) => {
      filters.push(a.filter as Filter);
      return [project('infra', 8), project('(no project)', 4, { sessions: 1232 }), project('free', null, { last_active: NOW - 59_000 })];
    };
    const setFilters = vi.fn();
    const go = vi.fn();
    const props = { filters: { ...FILTERS, tool: 'codex', project: 'infra' }, setFilters, go, tick: '1-0' };
    const view = await mount(<ProjectsScreen {...props} />);
    await settle();
    const root = view.container;
    expect(filters).toHaveLength(1);
    expect(filters[0]).toMatchObject({ tool: 'codex', project: null });
    expect(root.querySelector('.page-head .muted')!.textContent).toBe('3 projects · 1236 sessions');
    expect(cells(root, 2)).toEqual(['2', '1,232', '2']);
    expect(cells(root, 4)).toEqual(['12.3K', '12.3K', '12.3K']);
    expect(cells(root, 5)).toEqual(['1 h ago', '1 h ago', 'just now']);
    expect([...root.querySelectorAll('tbody tr')].map((tr) => tr.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false']);
    expect([...root.querySelectorAll<HTMLElement>('.share .bar > i')].map((i) => i.style.width)).toEqual(['100%', '50%', '0%']);
    expect(cells(root, 1)[2]).toBe('No price');
    const marks = [...root.querySelectorAll('tbody tr')[0].querySelectorAll('.marks > span')].map((m) => m.getAttribute('title'));
    expect(marks).toEqual(['Claude Code', 'Codex', 'Amp']);

    // Another project filter marks another row without asking again.
    await view.rerender(<ProjectsScreen {...props} filters={{ ...props.filters, project: '(no project)' }} />);
    await settle();
    expect(filters).toHaveLength(1);
    expect(root.querySelector('tr[aria-selected="true"] .row-btn')!.getAttribute('title')).toBe('Show sessions in (no project)');

    await click(root.querySelector<HTMLElement>('tr[aria-selected="true"] .row-btn')!);
    expect(setFilters).toHaveBeenCalledTimes(1);
    expect(setFilters).toHaveBeenCalledWith({ tool: 'codex', range: '7d', project: '(no project)' });
    expect(go).toHaveBeenCalledWith('sessions');
    await click(root.querySelectorAll<HTMLElement>('tbody tr')[2].children[3] as HTMLElement);
    expect(setFilters).toHaveBeenLastCalledWith({ tool: 'codex', range: '7d', project: 'free' });
    await view.unmount();
  });

  it('sorts projects A to Z on first choice and empties every bar when nothing is priced', async () => {
    desktop.handlers.stats_projects = () => [project('b', null), project('a', 0), project('c', null)];
    const view = await mount(<ProjectsScreen filters={FILTERS} setFilters={vi.fn()} go={vi.fn()} tick="1-0" />);
    await settle();
    const root = view.container;
    expect([...root.querySelectorAll<HTMLElement>('.share .bar > i')].map((i) => i.style.width)).toEqual(['0%', '0%', '0%']);
    await click(header(root, 'Project'));
    expect(cells(root, 0).map((c) => c!.slice(0, 1))).toEqual(['a', 'b', 'c']);
    await view.unmount();
  });

  it('shows names from the store as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.__hit=1"><b>infra</b>';
    desktop.handlers.stats_projects = () => [project(hostile, 1, { tools: ['<script>x</script>'] })];
    const view = await mount(<ProjectsScreen filters={FILTERS} setFilters={vi.fn()} go={vi.fn()} tick="1-0" />);
    await settle();
    const root = view.container;
    expect(root.querySelector('.row-btn strong')!.textContent).toBe(hostile);
    expect(root.querySelector('tbody img, tbody b, tbody script')).toBeNull();
    expect(root.querySelector('.marks > span')!.getAttribute('title')).toBe('<script>x</script>');
    await view.unmount();
  });

  it('shows the empty state and the failure', async () => {
    desktop.handlers.stats_projects = () => [];
    const empty = await mount(<ProjectsScreen filters={FILTERS} setFilters={vi.fn()} go={vi.fn()} tick="1-0" />);
    await settle();
    expect(empty.container.querySelector('.empty')!.textContent).toBe(
      'No projects in this rangeProjects are the folders you ran your coding tools in.',
    );
    await empty.unmount();

    desktop.handlers.stats_projects = () => Promise.reject("Vigil's local data couldn't be opened.");
    const failed = await mount(<ProjectsScreen filters={FILTERS} setFilters={vi.fn()} go={vi.fn()} tick="1-0" />);
    await settle();
    expect(failed.container.querySelector('[role="alert"]')!.textContent).toBe(
      "Couldn't read project usageVigil's local data couldn't be opened.",
    );
    await failed.unmount();
  });
});
