// The desktop shell embeds dist/ as it is: exactly eight files and a page without inline code.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { DIST } from './harness.mjs';

test('the build emits one page, two scripts, one stylesheet and four Latin woff2 faces', () => {
  const assets = readdirSync(join(DIST, 'assets')).sort();
  const tag = '[A-Za-z0-9_-]{8}';
  const expected = [
    `ibm-plex-mono-latin-400-normal-${tag}\\.woff2`,
    `ibm-plex-sans-latin-400-normal-${tag}\\.woff2`,
    `ibm-plex-sans-latin-500-normal-${tag}\\.woff2`,
    `ibm-plex-sans-latin-600-normal-${tag}\\.woff2`,
    `index-${tag}\\.css`,
    `index-${tag}\\.js`,
    `mock-${tag}\\.js`,
  ];
  assert.deepEqual(readdirSync(DIST).sort(), ['assets', 'index.html']);
  assert.equal(assets.length, expected.length, assets.join(', '));
  for (const pattern of expected) {
    assert.ok(assets.some((f) => new RegExp(`^${pattern}$`).test(f)), `missing ${pattern} in ${assets.join(', ')}`);
  }

  const page = readFileSync(join(DIST, 'index.html'), 'utf8');
  const js = assets.find((f) => /^index-.*\.js$/.test(f));
  const css = assets.find((f) => /^index-.*\.css$/.test(f));
  assert.match(page, new RegExp(`<script type="module" crossorigin src="/assets/${js}"></script>`));
  assert.match(page, new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${css}">`));
  assert.doesNotMatch(page, /<style|style=|<script(?![^>]*\bsrc=)/, 'the page has inline script or style');
  assert.match(page, /<title>Harborlume Vigil<\/title>/);

  const stylesheet = readFileSync(join(DIST, 'assets', css), 'utf8');
  const fonts = [...stylesheet.matchAll(/url\(([^)]+)\)/g)].map((m) => m[1].replace(/["']/g, ''));
  assert.deepEqual(fonts.map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.woff2$/, '')).sort(), [
    '/assets/ibm-plex-mono-latin-400-normal',
    '/assets/ibm-plex-sans-latin-400-normal',
    '/assets/ibm-plex-sans-latin-500-normal',
    '/assets/ibm-plex-sans-latin-600-normal',
  ]);
});
