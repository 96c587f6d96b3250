// Screenshots for a person to look at after a run; written under .e2e-out/, which git ignores.
// Also a pixel reader for tests that must check what was actually painted.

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

/** Saves the window as it is, for screens whose panes scroll on their own. */
export async function saveShot(page, name) {
  const path = join(SHOTS, `${name}.png`);
  mkdirSync(dirname(path), { recursive: true });
  await page.screenshot({ path });
  return path;
}

/**
 * The pixels of a real screenshot of the page, or of the clip of it, as RGBA bytes row by row
 * (decoded by the page itself, so no image library is needed).
 */
async function shotPixels(page, clip) {
  const png = (await page.screenshot(clip ? { clip } : {})).toString('base64');
  const { width, height, rgba } = await page.evaluate(async (png) => {
    const img = new Image();
    img.src = `data:image/png;base64,${png}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let bytes = '';
    for (let i = 0; i < data.length; i += 0x8000) bytes += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, rgba: btoa(bytes) };
  }, png);
  return { width, height, data: Buffer.from(rgba, 'base64') };
}

/** The colours painted at the given window points, read from a real screenshot. Answers [r, g, b] per point. */
export async function paintedColours(page, points) {
  const { width, data } = await shotPixels(page);
  return points.map(([x, y]) => {
    const i = (Math.round(y) * width + Math.round(x)) * 4;
    return [data[i], data[i + 1], data[i + 2]];
  });
}

/**
 * Which columns of a page rectangle hold ink, read from a real screenshot: a column holds ink where
 * one of its pixels stands apart from the rectangle's commonest colour, its background.
 */
export async function inkColumns(page, { x, y, width, height }) {
  const { width: w, height: h, data } = await shotPixels(page, { x, y, width, height });
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const bg = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  const apart = (i) =>
    Math.abs(data[i] - (bg >> 16)) + Math.abs(data[i + 1] - ((bg >> 8) & 255)) + Math.abs(data[i + 2] - (bg & 255)) > 60;
  return Array.from({ length: w }, (_, col) => Array.from({ length: h }, (_, row) => apart((row * w + col) * 4)).some(Boolean));
}

export function hexToRgb(hex) {
  const n = Number.parseInt(hex.replace('#', ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function near(a, b, tolerance = 16) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}
