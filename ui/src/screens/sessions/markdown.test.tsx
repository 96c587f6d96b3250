import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '../../testing/dom';
import { searchRanges } from '../../search';
import {
  highlightMatches,
  MarkdownText,
  parseMarkdown,
  renderInlineHits,
  renderInlineMarkdown,
  shownInlineText,
  shownMarkdownText,
} from './markdown';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('parseMarkdown', () => {
  it.each([
    ['paragraph lines join', 'one\ntwo\n\nthree', [{ kind: 'para', lines: ['one', 'two'] }, { kind: 'para', lines: ['three'] }]],
    ['a blank line of spaces closes a block', 'one\n  \t\ntwo', [{ kind: 'para', lines: ['one'] }, { kind: 'para', lines: ['two'] }]],
    [
      'a heading closes the paragraph',
      'intro\n## Plan\nnext',
      [{ kind: 'para', lines: ['intro'] }, { kind: 'heading', text: 'Plan' }, { kind: 'para', lines: ['next'] }],
    ],
    ['seven hashes are text', '####### deep', [{ kind: 'para', lines: ['####### deep'] }]],
    ['a hash without a blank is text', '#tag', [{ kind: 'para', lines: ['#tag'] }]],
    [
      'bullets of every kind, indented or not, make one list',
      '- a\n* b\n  • c',
      [{ kind: 'list', ordered: false, start: null, items: ['a', 'b', 'c'] }],
    ],
    [
      'numbered items keep their first number',
      '3. c\n4) d',
      [{ kind: 'list', ordered: true, start: 3, items: ['c', 'd'] }],
    ],
    [
      'a change of kind closes the block',
      'text\n- a\n1. b\nmore',
      [
        { kind: 'para', lines: ['text'] },
        { kind: 'list', ordered: false, start: null, items: ['a'] },
        { kind: 'list', ordered: true, start: 1, items: ['b'] },
        { kind: 'para', lines: ['more'] },
      ],
    ],
    ['bold at the start of a line is not a bullet', '**Note** here', [{ kind: 'para', lines: ['**Note** here'] }]],
    [
      'a fenced block with a language tag loses one trailing line break',
      'see\n```rust\nlet a = 1;\n\n```\ndone',
      [
        { kind: 'para', lines: ['see'] },
        { kind: 'code', lang: 'rust', code: 'let a = 1;\n' },
        { kind: 'para', lines: ['done'] },
      ],
    ],
    ['a first line with spaces is code', '```a b\nc```', [{ kind: 'code', lang: '', code: 'a b\nc' }]],
    ['a one-line block keeps its word as code', 'use ```npm``` here', [
      { kind: 'para', lines: ['use '] },
      { kind: 'code', lang: '', code: 'npm' },
      { kind: 'para', lines: [' here'] },
    ]],
    ['an unclosed fence runs to the end', '```\nx\ny', [{ kind: 'code', lang: '', code: 'x\ny' }]],
    ['Windows line ends', 'a\r\n\r\nb\r\n', [{ kind: 'para', lines: ['a'] }, { kind: 'para', lines: ['b'] }]],
  ])('%s', (_name, text, blocks) => {
    expect(parseMarkdown(text)).toEqual(blocks);
  });
});

describe('inline marks and search hits', () => {
  async function html(node: ReturnType<typeof renderInlineMarkdown>) {
    const view = await mount(<p>{node}</p>);
    return view.container.innerHTML;
  }

  it('marks code spans and bold runs, and leaves unmatched markers alone', async () => {
    expect(await html(renderInlineMarkdown('run `make` **now** or `` and ** x', ''))).toBe(
      '<p><span>run </span><code>make</code><span> </span><strong>now</strong><span> or `` and ** x</span></p>',
    );
  });

  it('marks the search text in every part, in any case, taken literally', async () => {
    expect(await html(renderInlineMarkdown('The `Retry` loop, retry!', 'retry'))).toBe(
      '<p><span>The </span><code><mark>Retry</mark></code><span> loop, <mark>retry</mark>!</span></p>',
    );
    expect(await html(highlightMatches('a.b a+b (a.b)', 'a.b'))).toBe('<p><mark>a.b</mark> a+b (<mark>a.b</mark>)</p>');
    expect(highlightMatches('nothing here', 'zz')).toBe('nothing here');
    expect(highlightMatches('text', '')).toBe('text');
  });

  it('marks runs of white space as the page shows them: one space', async () => {
    expect(await html(highlightMatches('fix   the\tparser, fix\nthe parser', 'fix  the parser'))).toBe(
      '<p><mark>fix   the\tparser</mark>, fix\nthe parser</p>',
    );
    expect(await html(renderInlineMarkdown('Then fix  **the**   parser', 'fix the parser'))).toBe(
      '<p><span>Then <mark>fix  </mark></span><strong><mark>the</mark></strong><span><mark>   parser</mark></span></p>',
    );
  });

  // Every character the page shows marked exactly where the search finds it, over lines of many
  // parts and many hits, hits inside one part and hits across several.
  it.each([
    ['hits inside parts', 'the `retry` and **retry** and retry '.repeat(40), 'retry'],
    ['hits across parts', 'a `b` **c** d '.repeat(60), 'b c d a'],
    ['a hit over three parts', 'x `yy` **zz** w', 'y zz w'],
    ['one letter everywhere', 'see `e` **eel** e '.repeat(50), 'e'],
  ])('marks %s, and only them', async (_name, line, q) => {
    const view = await mount(<p>{renderInlineMarkdown(line, q)}</p>);
    const shown = shownInlineText(line);
    const marked: boolean[] = [];
    const walker = document.createTreeWalker(view.container, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const inMark = node.parentElement?.tagName === 'MARK';
      for (let i = 0; i < node.textContent!.length; i++) marked.push(inMark);
    }
    expect(view.container.textContent).toBe(shown);
    const want = Array<boolean>(shown.length).fill(false);
    const lower = shown.toLowerCase();
    for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + q.length)) want.fill(true, i, i + q.length);
    expect(marked).toEqual(want);
    await view.unmount();
  });
});

// A long line of many parts and many hits costs their sum, not their product: the parts take their
// hits in turn from one walk of the line's hits. Counted, not timed: every read of a hit is counted.
describe('marking a long line', () => {
  it('reads each hit a few times, however many parts the line has', async () => {
    const line = 'a `b` **c** d '.repeat(300);
    const hits = searchRanges(shownInlineText(line), 'b c d a');
    const parts = 3 * 300 + 1;
    expect(hits.length).toBeGreaterThan(250);
    let reads = 0;
    const counted = new Proxy(hits, {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
        return Reflect.get(target, key, receiver);
      },
    });
    const view = await mount(<p>{renderInlineHits(line, counted)}</p>);
    expect(reads).toBeLessThanOrEqual(3 * (hits.length + parts));
    // And the same marks as without counting.
    const plain = await mount(<p>{renderInlineMarkdown(line, 'b c d a')}</p>);
    expect(view.container.innerHTML).toBe(plain.container.innerHTML);
    expect(plain.container.querySelectorAll('mark').length).toBeGreaterThan(3 * 250);
    await view.unmount();
    await plain.unmount();
  });
});

describe('the text as it reads', () => {
  it.each([
    ['bold and code lose their markers', 'Make the **retry backoff** configurable with `max_delay`', 'Make the retry backoff configurable with max_delay'],
    ['asterisks inside code are text', 'keep `**kwargs` as is', 'keep **kwargs as is'],
    ['markers that open nothing stay', 'a ** b and a lone ` here', 'a ** b and a lone ` here'],
  ])('%s', (_name, line, shown) => {
    expect(shownInlineText(line)).toBe(shown);
  });

  it('reads a reply block by block, without fences, hashes or bullets', () => {
    expect(shownMarkdownText('## The **plan**\n- first `step`\n- second\n\n```sh\nmake **all**\n```\ndone')).toBe(
      'The plan\nfirst step\nsecond\nsh\nmake **all**\ndone',
    );
  });

  it('marks a hit that runs from plain text into a bold run, in each part', async () => {
    const view = await mount(<p>{renderInlineMarkdown('Make the **retry backoff** configurable', 'THE RETRY')}</p>);
    expect(view.container.innerHTML).toBe(
      '<p><span>Make <mark>the </mark></span><strong><mark>retry</mark> backoff</strong><span> configurable</span></p>',
    );
    await view.unmount();
  });
});

describe('hostile replies render as text', () => {
  const ALLOWED = new Set(['DIV', 'P', 'SPAN', 'BR', 'CODE', 'STRONG', 'UL', 'OL', 'LI', 'PRE', 'MARK', 'BUTTON', 'svg', 'path', 'rect']);
  const long = 'x'.repeat(20_000);
  const nested = Array.from({ length: 500 }, (_, i) => `${' '.repeat(i)}- level ${i}`).join('\n');

  it.each([
    ['a script tag', '<script>window.__owned = 1</script> hi'],
    ['an image with a handler', '<img src=x onerror="window.__owned = 1">'],
    ['a javascript link', '[click](javascript:window.__owned=1) and <a href="javascript:alert(1)">x</a>'],
    ['a bare javascript address', 'javascript:alert(1)'],
    ['HTML inside a code block', '```html\n<iframe src="https://evil.example"></iframe>\n```'],
    ['HTML inside code and bold', '`<b onclick=x>` **<svg onload=alert(1)>**'],
    ['deeply nested lists', nested],
    ['a 20 kB line', `${long} **${long}** \`${long}\``],
    ['unbalanced fences and markers', '```\n``` ** ` ```` *** `'],
  ])('%s', async (_name, text) => {
    const view = await mount(<MarkdownText text={text} q="" />);
    const root = view.container;
    for (const el of root.querySelectorAll('*')) {
      expect(ALLOWED.has(el.tagName), el.tagName).toBe(true);
      for (const attr of el.getAttributeNames()) {
        expect(attr.startsWith('on') || attr === 'href' || attr === 'src', attr).toBe(false);
      }
    }
    expect((window as { __owned?: number }).__owned).toBeUndefined();
    // Nothing is dropped: the text shows, less the markers the renderer consumed.
    const shown = root.textContent!.replace(/\s/g, '');
    const source = text.replace(/```|\*\*|`|^[ \t]*[-*•][ \t]+/gm, '').replace(/\s/g, '');
    expect(shown.length).toBeGreaterThanOrEqual(source.length - 'html'.length);
    await view.unmount();
  });

  it('flattens nesting into one list', async () => {
    const view = await mount(<MarkdownText text={nested} q="" />);
    expect(view.container.querySelectorAll('ul')).toHaveLength(1);
    expect(view.container.querySelectorAll('li')).toHaveLength(500);
    await view.unmount();
  });
});
