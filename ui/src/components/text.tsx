import { type RefObject, useLayoutEffect, useRef, useState } from 'react';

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
 * `text` cut in the middle to fit `width` in `font`: its start, an ellipsis and its last few
 * characters, as one run of text, so the ellipsis sits as close to either side as any two letters
 * do. Short names are cut at their end. White space at the cut goes, or it would read as a gap.
 */
export function middleCut(text: string, width: number, measureText: (text: string) => number): string {
  const chars = Array.from(text);
  const tailLength = chars.length > 12 ? Math.min(10, Math.floor(chars.length / 2)) : 0;
  const tail = chars
    .slice(chars.length - tailLength)
    .join('')
    .trimStart();
  const cut = (n: number) => `${chars.slice(0, n).join('').trimEnd()}${ELLIPSIS}${tail}`;
  // The longest start that fits; the ellipsis and the tail stay even when nothing of it does.
  let lo = 0;
  let hi = chars.length - tailLength;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measureText(cut(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return cut(lo);
}

/** The text shown in place of the whole name in `box`, or null while the whole name fits. */
function useMiddleCut(box: RefObject<HTMLElement | null>, text: string): string | null {
  const [cut, setCut] = useState<string | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const fit = () => {
      const whole = el.firstElementChild as HTMLElement;
      // Laid out, the whole name says whether it fits; a pixel of room absorbs any difference
      // between how the page and the measure lay out the cut.
      const fits = whole.getBoundingClientRect().width <= el.clientWidth + 0.5;
      // The shorthand reads empty where a longhand has no place in it (a numeric variant, say).
      const style = getComputedStyle(el);
      const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      setCut(fits ? null : middleCut(text, el.clientWidth - 1, (t) => textWidth(t, font)));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    // The page's fonts load after it shows, and change every width.
    document.fonts?.addEventListener('loadingdone', fit);
    return () => {
      observer.disconnect();
      document.fonts?.removeEventListener('loadingdone', fit);
    };
  }, [box, text]);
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
