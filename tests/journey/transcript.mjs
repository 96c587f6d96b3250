// The session transcript as the window shows it, read through a WebDriver session: only the rows
// near the view are in the page, so its ends are found by scrolling the detail pane to them.

// Scrolls the pane to its end and back to its top; answers the place of the last row seen at the
// end, the number of rows ({ last, of }, the numbers as the page gives them: texts, or null
// without places) and the place of the first row seen back at the top.
export async function transcriptEnds(session) {
  return session.call('POST', '/execute/async', {
    args: [],
    script: `
      const done = arguments[0];
      const pane = document.querySelector('.d-scroll');
      const frames = (n) => new Promise((r) => (n ? requestAnimationFrame(() => frames(n - 1).then(r)) : r()));
      const rows = () => [...document.querySelectorAll('.trace > li.turn')];
      (async () => {
        for (let i = 0; i < 5; i++) {
          pane.scrollTo({ top: pane.scrollHeight });
          await frames(3);
        }
        const last = rows().at(-1);
        const end = { last: last.getAttribute('aria-posinset'), of: last.getAttribute('aria-setsize') };
        pane.scrollTo({ top: 0 });
        await frames(3);
        done({ ...end, first: rows()[0].getAttribute('aria-posinset') });
      })();`,
  });
}

// Where the reader is in the transcript: the first row that shows below the toolbar (its place
// among the rows, as the page gives it) and how far below the toolbar it starts; null while no
// row shows.
export function transcriptPlace(session) {
  return session.script(`
    const pane = document.querySelector('.d-scroll');
    const line = pane?.querySelector('.d-toolbar')?.getBoundingClientRect().bottom;
    const row = [...(pane?.querySelectorAll('.trace > li.turn') ?? [])].find((li) => li.getBoundingClientRect().bottom > line);
    if (!row) return null;
    return { place: row.getAttribute('aria-posinset'), offset: Math.round(row.getBoundingClientRect().top - line) };`);
}
