/**
 * A name cut in the middle when it has no room: its start and its last few characters stay, so
 * names that share a long start ("harborlume-desktop" and "harborlume-desktop-…-nightly") still
 * read apart. The whole name is the element's text; `as` chooses the element.
 */
export function MiddleCut({ text, as: Tag = 'span' }: { text: string; as?: 'span' | 'strong' }) {
  // Short names end where they are cut anyway; the end of a long one is worth keeping.
  const tail = text.length > 12 ? Math.min(10, Math.floor(text.length / 2)) : 0;
  if (tail === 0) return <Tag className="truncate">{text}</Tag>;
  return (
    <Tag className="mid-cut">
      <span className="truncate">{text.slice(0, -tail)}</span>
      <span className="mid-tail">{text.slice(-tail)}</span>
    </Tag>
  );
}
