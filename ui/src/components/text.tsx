import { type RefObject, useLayoutEffect, useRef, useState } from 'react';
import { useWidthChanges } from '../hooks';

const ELLIPSIS = '…';

let measure: CanvasRenderingContext2D | null = null;

/** How wide `text` is in `font`. */
function textWidth(text: string, font: string): number {
  measure ??= document.createElement('canvas').getContext('2d');
  if (!measure) return 0;
  measure.font = font;
  return measure.measureText(text).width;
}

/**
 * `chars` cut to fit `width`: the longest start that fits, an ellipsis and the last `tailLength`
 * characters, as one run of text. White space at the cut goes, or it would read as a gap; the
 * ellipsis and the tail stay even when nothing of the start fits.
 */
function cutToFit(chars: string[], tailLength: number, width: number, measureText: (text: string) => number): string {
  const tail = chars
    .slice(chars.length - tailLength)
    .join('')
    .trimStart();
  const cut = (n: number) => `${chars.slice(0, n).join('').trimEnd()}${ELLIPSIS}${tail}`;
  let lo = 0;
  let hi = chars.length - tailLength;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measureText(cut(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return cut(lo);
}

/**
 * `text` cut in the middle to fit `width` in `font`: its start, an ellipsis and its last few
 * characters, as one run of text, so the ellipsis sits as close to either side as any two letters
 * do. Short names are cut at their end. White space at the cut goes, or it would read as a gap.
 */
export function middleCut(text: string, width: number, measureText: (text: string) => number): string {
  const chars = Array.from(text);
  const tailLength = chars.length > 12 ? Math.min(10, Math.floor(chars.length / 2)) : 0;
  return cutToFit(chars, tailLength, width, measureText);
}

/**
 * How wide a start cut at its end is drawn with the page's own ellipsis (text-overflow), which the
 * page lays out apart from the start: no kerning draws the two together, as it does in one run of
 * text ("P…" is a pixel narrower in one run than apart).
 */
function endCutWidth(cut: string, measureText: (text: string) => number): number {
  return measureText(cut.slice(0, -ELLIPSIS.length)) + measureText(ELLIPSIS);
}

/**
 * `text` cut at its end to fit `width` as the page draws it (endCutWidth): its longest start that
 * fits and an ellipsis.
 */
export function endCut(text: string, width: number, measureText: (text: string) => number): string {
  return cutToFit(Array.from(text), 0, width, (cut) => endCutWidth(cut, measureText));
}

/** The font of `el` for the measure; the shorthand reads empty where a longhand has no place in it. */
function fontOf(el: Element): string {
  const style = getComputedStyle(el);
  return `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
}

/** The text shown in place of the whole name in `box`, or null while the whole name fits. */
function useMiddleCut(box: RefObject<HTMLElement | null>, text: string): string | null {
  const [cut, setCut] = useState<string | null>(null);
  // The page's fonts load after it shows, and change every width.
  const layout = useWidthChanges(box);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const whole = el.firstElementChild as HTMLElement;
    // Laid out, the whole name says whether it fits; a pixel of room absorbs any difference
    // between how the page and the measure lay out the cut.
    const fits = whole.getBoundingClientRect().width <= el.clientWidth + 0.5;
    const font = fontOf(el);
    setCut(fits ? null : middleCut(text, el.clientWidth - 1, (t) => textWidth(t, font)));
  }, [box, text, layout]);
  return cut;
}

/**
 * A name cut in the middle when it has no room: its start and its last few characters stay, so
 * names that share a long start ("harborlume-desktop" and "harborlume-desktop-…-nightly") still
 * read apart. The whole name is the element's text and takes its room; the cut is drawn over it.
 * `as` chooses the element.
 */
export function MiddleCut({ text, as: Tag = 'span' }: { text: string; as?: 'span' | 'strong' }) {
  const box = useRef<HTMLElement>(null);
  const cut = useMiddleCut(box, text);
  return (
    <Tag ref={box} className={cut === null ? 'mid-cut' : 'mid-cut cut'}>
      <span className="mid-whole">{text}</span>
      {cut === null ? null : (
        <span className="mid-shown" aria-hidden="true">
          {cut}
        </span>
      )}
    </Tag>
  );
}

/**
 * The width of `box` cut at its end, or null while the whole name fits. The room is what the line
 * gives the whole name, so it is measured with the whole name laid out, and again whenever the
 * line's width changes or the fonts load; the box's own width follows the cut.
 */
function useEndCut(box: RefObject<HTMLElement | null>, text: string): number | null {
  const layout = useWidthChanges(box, true);
  const [fit, setFit] = useState<{ text: string; layout: number; width: number | null } | null>(null);
  const current = fit !== null && fit.text === text && fit.layout === layout ? fit : null;
  useLayoutEffect(() => {
    const el = box.current;
    if (current || !el || typeof ResizeObserver === 'undefined') return;
    const range = document.createRange();
    range.selectNodeContents(el);
    const room = el.getBoundingClientRect().width;
    // Both widths are the page's own layout: a name wider than its box by any part of a pixel gets
    // the page's ellipsis, so only one that fits stays whole.
    if (range.getBoundingClientRect().width <= room) {
      setFit({ text, layout, width: null });
      return;
    }
    const font = fontOf(el);
    const measure = (t: string) => textWidth(t, font);
    // Just wide enough for the start and the page's own ellipsis, so the page ends the name where
    // the measure did: half a pixel absorbs how the two lay the text out, and no letter or space
    // is that narrow.
    setFit({ text, layout, width: endCutWidth(endCut(text, room - 1, measure), measure) + 0.5 });
  }, [box, current, text, layout]);
  return current?.width ?? null;
}

/**
 * A name cut at its end when the line it sits in leaves it too little room. The page's ellipsis
 * alone leaves the box as wide as the line made it, blank after the ellipsis up to a letter's
 * width; cut here, the box is as wide as the start and the ellipsis, so what follows stands right
 * after it. The whole name stays the element's text. `as` chooses the element.
 */
export function EndCut({ text, className, as: Tag = 'span' }: { text: string; className: string; as?: 'span' | 'code' }) {
  const box = useRef<HTMLElement>(null);
  const width = useEndCut(box, text);
  return (
    <Tag
      ref={box}
      className={width === null ? `end-cut ${className}` : `end-cut cut ${className}`}
      style={width === null ? undefined : { width }}
    >
      {text}
    </Tag>
  );
}

/**
 * A word that flips to another and back ("Newest", "Oldest"), in a box as wide as the wider of the
 * two, so that flipping it moves nothing beside it. The other word holds its room unseen, outside
 * the text.
 */
export function SteadyWord({ shown, other }: { shown: string; other: string }) {
  return (
    <span className="steady" data-room={other}>
      <span>{shown}</span>
    </span>
  );
}
