// Screenshots for people to look at, written by the test run into .e2e-out/ (not committed), and
// a pixel reader for tests that must check what was actually painted.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SHOTS = fileURLToPath(new URL('../.e2e-out', import.meta.url));

/** Saves the window as .e2e-out/<name>.png. */
export async function saveShot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

/**
 * The colours painted at the given window points, read from a real screenshot (decoded by the
 * page itself, so no image library is needed). Answers [r, g, b] per point.
 */
export async function paintedColours(page, points) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ({ png, points }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${png}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return points.map(([x, y]) => [...ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
    },
    { png, points },
  );
}

export function hexToRgb(hex) {
  const n = Number.parseInt(hex.replace('#', ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function near(a, b, tolerance = 16) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}
