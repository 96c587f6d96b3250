import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '../testing/dom';
import type { OverviewBucket } from '../types';
import { UsageChart } from './UsageChart';

// jsdom has no layout, so the chart keeps its first width, 600 px: a plot of 552 by 174 px.
const HOUR = 3_600_000;
const T0 = new Date(2025, 2, 3, 0).getTime();

const hours = (costs: (number | null)[], byTool: (i: number) => Record<string, number> = () => ({})): OverviewBucket[] =>
  costs.map((c, i) => ({
    start: T0 + i * HOUR,
    cost_usd: c,
    tokens: c === null ? 900 : Math.round((c ?? 0) * 1000),
    requests: c ? 2 : 0,
    by_tool: byTool(i),
  }));

const key = (el: Element, k: string) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  });

const tipTitle = (root: HTMLElement) => root.querySelector('.tooltip .tip-title')?.textContent ?? null;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('usage chart', () => {
  it('shows the empty note over its two ticks, with no bars and no average line', async () => {
    const view = await mount(<UsageChart buckets={hours([0, 0, 0])} kind="hour" metric="cost" tools={[]} />);
    const root = view.container;
    expect(root.querySelector('.chart-empty')?.textContent).toBe('No usage in this range');
    const ticks = [...root.querySelectorAll('text.tick')].map((t) => t.textContent);
    expect(ticks.slice(0, 2)).toEqual(['$0', '$0.5']);
    expect(root.querySelectorAll('path')).toHaveLength(0);
    expect(root.querySelector('line.avg')).toBeNull();
    expect(root.querySelectorAll('line.axis')).toHaveLength(1);
    await view.unmount();
  });

  it('says usage without a price is there, and offers the tokens, instead of calling the range empty', async () => {
    let shown = 0;
    const unpriced = hours([null, null, 0]);
    const view = await mount(
      <UsageChart buckets={unpriced} kind="hour" metric="cost" tools={['codex']} onShowTokens={() => (shown += 1)} />,
    );
    const note = view.container.querySelector('.chart-empty')!;
    expect(note.textContent).toBe('Usage in this range has no known price. Show tokens');
    await act(async () => note.querySelector('button')!.click());
    expect(shown).toBe(1);
    await view.unmount();

    const tokens = await mount(<UsageChart buckets={unpriced} kind="hour" metric="tokens" tools={['codex']} />);
    expect(tokens.container.querySelector('.chart-empty')).toBeNull();
    await tokens.unmount();
  });

  it('draws one bar per bucket with usage and the average once two buckets have it', async () => {
    const single = await mount(<UsageChart buckets={hours([0, 3, 0])} kind="hour" metric="cost" tools={['codex']} />);
    expect(single.container.querySelectorAll('path')).toHaveLength(1);
    expect(single.container.querySelector('path')!.getAttribute('fill')).toContain('--tool-codex');
    expect(single.container.querySelector('line.avg')).toBeNull();
    await single.unmount();

    const two = await mount(<UsageChart buckets={hours([0, 3, 3])} kind="hour" metric="tokens" tools={['codex']} />);
    expect(two.container.querySelector('path')!.getAttribute('fill')).toBe('var(--chart-bar)');
    // The average 2000 tokens on a scale topped at 3000: 10 + 174 - 2000 / 3000 * 174.
    expect(Number(two.container.querySelector('line.avg')!.getAttribute('y1'))).toBeCloseTo(68, 9);
    await two.unmount();
  });

  it('labels every 20th of 200 hourly buckets in a 600 px box', async () => {
    const view = await mount(<UsageChart buckets={hours(Array(200).fill(1))} kind="hour" metric="cost" tools={[]} />);
    const labels = [...view.container.querySelectorAll('text.tick[text-anchor="middle"]')];
    expect(labels).toHaveLength(10);
    const expected = new Date(T0 + 20 * HOUR).toLocaleTimeString([], { hour: 'numeric' });
    expect(labels[1].textContent).toBe(expected);
    await view.unmount();
  });

  it('stacks cost by tool and lists only the tools with cost in the tooltip', async () => {
    const buckets = hours([5, 2], (i) => (i === 0 ? { claude_code: 3, codex: 2 } : { claude_code: 2, codex: 0 }));
    const view = await mount(<UsageChart buckets={buckets} kind="hour" metric="cost" tools={['claude_code', 'codex']} />);
    const root = view.container;
    expect(root.querySelectorAll('rect[fill*="--tool-claude-code"]')).toHaveLength(1);
    expect(root.querySelectorAll('path[fill*="--tool-codex"]')).toHaveLength(1);
    expect(root.querySelectorAll('path[fill*="--tool-claude-code"]')).toHaveLength(1);

    const chart = root.querySelector('.chart')!;
    await key(chart, 'ArrowLeft');
    const rows = [...root.querySelectorAll('.tip-kv.split .tip-row')].map((r) => r.textContent);
    expect(rows).toEqual(['Claude Code$2.00']);
    await view.unmount();
  });

  it('moves through the buckets with the arrow keys without wrapping, and Escape or blur ends it', async () => {
    const buckets = hours([1, null, 0]);
    const view = await mount(<UsageChart buckets={buckets} kind="day" metric="cost" tools={[]} />);
    const root = view.container;
    const chart = root.querySelector('.chart') as HTMLElement;
    expect(chart.getAttribute('aria-label')).toBe('Usage by day. Use the left and right arrow keys to read each day.');
    expect(chart.tabIndex).toBe(0);

    await key(chart, 'ArrowLeft');
    expect(tipTitle(root)).toBe('Mon 3 Mar');
    expect(root.querySelector('.tooltip dd')!.textContent).toBe('$0.00');
    await key(chart, 'ArrowRight');
    expect(tipTitle(root)).toBe('Mon 3 Mar');
    await key(chart, 'ArrowLeft');
    expect(root.querySelector('.tooltip dd')!.textContent).toBe('No price');
    expect(root.querySelector('.tooltip [title="900"]')!.textContent).toBe('900');
    expect(root.querySelector('.hover-col')).not.toBeNull();
    expect(root.querySelectorAll('path[opacity="0.45"]')).toHaveLength(1);

    await key(chart, 'Escape');
    expect(root.querySelector('.tooltip')).toBeNull();
    await key(chart, 'ArrowRight');
    expect(root.querySelector('.tooltip')!.getAttribute('style')).toContain('left');
    await act(async () => chart.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(root.querySelector('.tooltip')).toBeNull();
    await view.unmount();
  });

  it('follows the pointer, forgets the choice for new buckets, and opens left near the right edge', async () => {
    const buckets = hours([1, 2, 3, 4]);
    const view = await mount(<UsageChart buckets={buckets} kind="hour" metric="requests" tools={[]} />);
    const root = view.container;
    const targets = root.querySelectorAll('rect[fill="transparent"]');
    await act(async () => {
      targets[3].dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    });
    // Column 4 of 4 is centred at 44 + 138 * 3.5 = 527, within 200 px of the 600 px edge.
    expect(root.querySelector('.tooltip')!.getAttribute('style')).toContain('right: 85px');
    await view.rerender(<UsageChart buckets={hours([1, 2, 3, 4])} kind="hour" metric="requests" tools={[]} />);
    expect(root.querySelector('.tooltip')).toBeNull();
    await view.unmount();
  });
});
