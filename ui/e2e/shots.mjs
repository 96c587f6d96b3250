// Screenshots for a person to look at after a run; written under .e2e-out/, which git ignores.

import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SHOTS = fileURLToPath(new URL('../.e2e-out/', import.meta.url));

/**
 * Saves the whole screen: the window grows for the shot until the content pane no longer
 * scrolls (the document itself never does), then returns to its size.
 */
export async function saveScreen(page, name) {
  const path = join(SHOTS, `${name}.png`);
  mkdirSync(dirname(path), { recursive: true });
  const size = page.viewportSize();
  const hidden = await page.evaluate(() => {
    const pane = document.querySelector('.content');
    return pane ? pane.scrollHeight - pane.clientHeight : 0;
  });
  if (hidden > 0) {
    await page.setViewportSize({ width: size.width, height: Math.min(size.height + hidden, 6000) });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  await page.screenshot({ path });
  if (hidden > 0) await page.setViewportSize(size);
  return path;
}
