// The light Markdown of assistant replies. Transcripts come from the assistants' files, so the
// text is untrusted: it only ever becomes React text nodes and a few fixed elements. Nothing is
// parsed as HTML, links stay plain text, and nesting is flattened, so no input can nest deeper
// than one list.

import { memo, type ReactNode, useMemo } from 'react';
import { searchRanges } from '../../search';
import { CopyButton } from './CopyButton';

export type MarkdownBlock =
  | { kind: 'code'; lang: string; code: string }
  | { kind: 'heading'; text: string }
  | { kind: 'para'; lines: string[] }
  | { kind: 'list'; ordered: boolean; start: number | null; items: string[] };

const FENCE = '```';
const LANGUAGE_TAG = /^[A-Za-z0-9_+#.-]*$/;
const BLANK = /^\s*$/;
const HEADING = /^#{1,6}[ \t]+(\S.*)$/;
const BULLET = /^[ \t]*[-*•][ \t]+(.*)$/;
const NUMBERED = /^[ \t]*(\d+)[.)][ \t]+(.*)$/;

function codeBlock(piece: string): MarkdownBlock {
  const lineEnd = piece.indexOf('\n');
  let lang = '';
  let code = piece;
  // A first line is a language tag only when code follows it: "```npm```" keeps "npm" as code.
  if (lineEnd >= 0 && LANGUAGE_TAG.test(piece.slice(0, lineEnd))) {
    lang = piece.slice(0, lineEnd);
    code = piece.slice(lineEnd + 1);
  }
  if (code.endsWith('\n')) code = code.slice(0, -1);
  return { kind: 'code', lang, code };
}

function proseBlocks(piece: string, out: MarkdownBlock[]): void {
  let current: MarkdownBlock | null = null;
  const close = () => {
    if (current) out.push(current);
    current = null;
  };
  for (const raw of piece.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (BLANK.test(line)) {
      close();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      out.push({ kind: 'heading', text: heading[1] });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      const ordered = numbered !== null;
      const text = bullet ? bullet[1] : numbered![2];
      const open = current as MarkdownBlock | null;
      if (open?.kind === 'list' && open.ordered === ordered) {
        open.items.push(text);
      } else {
        close();
        const first = numbered ? Number(numbered[1]) : null;
        const start = first !== null && Number.isSafeInteger(first) ? first : null;
        current = { kind: 'list', ordered, start, items: [text] };
      }
      continue;
    }
    const open = current as MarkdownBlock | null;
    if (open?.kind === 'para') {
      open.lines.push(line);
    } else {
      close();
      current = { kind: 'para', lines: [line] };
    }
  }
  close();
}

/** Splits a reply into code blocks, headings, paragraphs and lists. */
export function parseMarkdown(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  text.split(FENCE).forEach((piece, i) => {
    if (i % 2 === 1) blocks.push(codeBlock(piece));
    else proseBlocks(piece, blocks);
  });
  return blocks;
}

/**
 * Marks every occurrence of `q` (any case, taken literally, white space as the page shows it); an
 * empty `q` leaves the text alone.
 */
export function highlightMatches(text: string, q: string): ReactNode {
  if (!q || !text) return text;
  const ranges = searchRanges(text, q);
  if (ranges.length === 0) return text;
  return markedPart(text, 0, ranges, { next: 0 });
}

const INLINE = /`([^`\n]+)`|\*\*([^*\n]+)\*\*/g;

interface InlinePart {
  kind: 'text' | 'code' | 'strong';
  text: string;
}

/** One line cut into plain text, code spans and bold runs, their markers left out. */
function inlineParts(text: string): InlinePart[] {
  const parts: InlinePart[] = [];
  let last = 0;
  INLINE.lastIndex = 0;
  for (let m = INLINE.exec(text); m; m = INLINE.exec(text)) {
    if (m.index > last) parts.push({ kind: 'text', text: text.slice(last, m.index) });
    parts.push(m[1] !== undefined ? { kind: 'code', text: m[1] } : { kind: 'strong', text: m[2] });
    last = INLINE.lastIndex;
  }
  if (last < text.length) parts.push({ kind: 'text', text: text.slice(last) });
  return parts;
}

/** One line as it reads once rendered: what a search matches. */
export function shownInlineText(text: string): string {
  return inlineParts(text)
    .map((part) => part.text)
    .join('');
}

/**
 * The part of the line from `start`, with the stretches of `ranges` that fall in it marked. The
 * parts of a line are walked in order with one cursor into its sorted ranges, so a long line
 * with many parts and many hits costs their sum, not their product.
 */
function markedPart(
  text: string,
  start: number,
  ranges: readonly [number, number][],
  cursor: { next: number },
): ReactNode {
  const end = start + text.length;
  const pieces: ReactNode[] = [];
  let at = start;
  while (cursor.next < ranges.length && ranges[cursor.next][0] < end) {
    const [from, to] = ranges[cursor.next];
    if (to > at) {
      const a = Math.max(from, at);
      const b = Math.min(to, end);
      if (a > at) pieces.push(text.slice(at - start, a - start));
      pieces.push(<mark key={a}>{text.slice(a - start, b - start)}</mark>);
      at = b;
    }
    // A hit that runs on into the next part is that part's first one too.
    if (to > end) break;
    cursor.next++;
  }
  if (pieces.length === 0) return text;
  if (at < end) pieces.push(text.slice(at - start));
  return pieces;
}

/**
 * Code spans and bold runs within one line. The search text is found in the line as it reads, so
 * a hit may run from plain text into a bold run; each part marks its share of it.
 */
export function renderInlineMarkdown(text: string, q: string): ReactNode {
  const parts = inlineParts(text);
  if (parts.length === 1 && parts[0].kind === 'text') return highlightMatches(text, q);
  return markedParts(parts, searchRanges(parts.map((part) => part.text).join(''), q));
}

/** The line with `ranges`, sorted hits in the line as it reads (shownInlineText), marked in its parts. */
export function renderInlineHits(text: string, ranges: readonly [number, number][]): ReactNode {
  return markedParts(inlineParts(text), ranges);
}

function markedParts(parts: InlinePart[], ranges: readonly [number, number][]): ReactNode {
  const cursor = { next: 0 };
  let start = 0;
  return parts.map((part) => {
    const key = `${part.kind}${start}`;
    const body = markedPart(part.text, start, ranges, cursor);
    start += part.text.length;
    if (part.kind === 'code') return <code key={key}>{body}</code>;
    if (part.kind === 'strong') return <strong key={key}>{body}</strong>;
    return <span key={key}>{body}</span>;
  });
}

/** A reply or a prompt as it reads once rendered, block by block: what the session's search matches. */
export function shownMarkdownText(text: string): string {
  return parseMarkdown(text)
    .map((block) => {
      switch (block.kind) {
        case 'code':
          return block.lang ? `${block.lang}\n${block.code}` : block.code;
        case 'heading':
          return shownInlineText(block.text);
        case 'para':
          return block.lines.map(shownInlineText).join('\n');
        case 'list':
          return block.items.map(shownInlineText).join('\n');
      }
    })
    .join('\n');
}

function Block({ block, q }: { block: MarkdownBlock; q: string }) {
  switch (block.kind) {
    case 'code':
      return (
        <div className="codeblock">
          <div className="codeblock-head">
            <span className="mono">{block.lang}</span>
            <CopyButton text={block.code} label="Copy code" />
          </div>
          <pre>{highlightMatches(block.code, q)}</pre>
        </div>
      );
    case 'heading':
      return <p className="md-h">{renderInlineMarkdown(block.text, q)}</p>;
    case 'para':
      return (
        <p>
          {block.lines.map((line, i) => (
            <span key={i}>
              {i > 0 ? <br /> : null}
              {renderInlineMarkdown(line, q)}
            </span>
          ))}
        </p>
      );
    case 'list': {
      const entries = block.items.map((item, i) => <li key={i}>{renderInlineMarkdown(item, q)}</li>);
      return block.ordered ? <ol start={block.start ?? undefined}>{entries}</ol> : <ul>{entries}</ul>;
    }
  }
}

/** A session's title: its code spans and bold runs rendered, as its first prompt is. */
export function SessionTitle({ title }: { title: string | null }) {
  return <>{title ? renderInlineMarkdown(title, '') : 'Untitled session'}</>;
}

/** A reply or a prompt rendered from its light Markdown. */
export const MarkdownText = memo(function MarkdownText({ text, q }: { text: string; q: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="md t-text">
      {blocks.map((block, i) => (
        <Block key={i} block={block} q={q} />
      ))}
    </div>
  );
});
