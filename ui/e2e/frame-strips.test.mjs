// The tab strip scrolls sideways, and a scrolling box clips whatever its children paint outside
// it; the filter bar's tool chips sit in a box of their own. These checks read the painted pixels:
// the keyboard focus ring (2px, 2px outside) and the checked chip's hairline must show whole.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, token, visit } from './harness.mjs';
import { hexToRgb, near, paintedColours, saveShot } from './shots.mjs';

const { server, session } = sharedSession();

/** Points on the four sides of the ring drawn 2-4px outside `box`, at the middle of each side. */
function ringPoints(box) {
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  return [
    [cx, box.y - 3],
    [cx, box.y + box.height + 2],
    [box.x - 3, cy],
    [box.x + box.width + 2, cy],
  ];
}

async function assertRing(page, locator, what) {
  const ink = hexToRgb(await token(page, '--ink-primary'));
  const box = await locator.boundingBox();
  const colours = await paintedColours(page, ringPoints(box));
  ['top', 'bottom', 'left', 'right'].forEach((side, i) => {
    assert.ok(near(colours[i], ink), `${what}: ${side} of the focus ring is ${colours[i]}, not ${ink}`);
  });
}

for (const theme of ['light', 'dark']) {
  describe(`frame strips, ${theme}`, () => {
    for (const width of [700, 1200]) {
      test(`at ${width}px the tool chips show their focus ring and the checked chip its hairline`, async () => {
        const page = await visit(session, server.url, { width, query: `?theme=${theme}` });
        const chips = page.locator('.tooltabs [role="radio"]');
        await chips.nth(5).waitFor();
        const checked = page.locator('.tooltabs [aria-checked="true"]');

        const hairline = hexToRgb(await token(page, '--hairline'));
        const box = await checked.boundingBox();
        const [top, bottom] = await paintedColours(page, [
          [box.x + box.width / 2, box.y - 1],
          [box.x + box.width / 2, box.y + box.height],
        ]);
        assert.ok(near(top, hairline, 10), `top hairline ${top}`);
        assert.ok(near(bottom, hairline, 12), `bottom hairline ${bottom}`);

        await page.keyboard.press('Tab');
        await chips.nth(2).focus();
        assert.equal(await chips.nth(2).evaluate((el) => el.matches(':focus-visible')), true);
        await assertRing(page, chips.nth(2), 'tool chip');
        await chips.first().focus();
        await assertRing(page, chips.first(), 'checked chip');
        await saveShot(page, `frame-strips-${theme}-${width}`);
      });
    }

    test('at 700px the section tabs show their focus ring', async () => {
      const page = await visit(session, server.url, { width: 700, query: `?theme=${theme}` });
      const selected = page.locator('[role="tab"][aria-selected="true"]');
      await selected.waitFor();
      await page.keyboard.press('Tab');
      await selected.focus();
      // The focus stays on Overview while Models is selected, so no underline sits near the ring.
      await page.keyboard.press('ArrowRight');
      const overview = page.locator('[role="tab"]', { hasText: 'Overview' });
      assert.equal(await overview.evaluate((el) => el === document.activeElement), true);
      await assertRing(page, overview, 'tab');
      await saveShot(page, `frame-tabs-${theme}-700`);

      const ink = hexToRgb(await token(page, '--ink-primary'));
      const models = await page.locator('[role="tab"][aria-selected="true"]').boundingBox();
      const strip = await page.locator('.tabs').boundingBox();
      const [under1, under2] = await paintedColours(page, [
        [models.x + models.width / 2, strip.y + strip.height - 1],
        [models.x + models.width / 2, strip.y + strip.height - 2],
      ]);
      assert.ok(near(under1, ink) && near(under2, ink), `the selected tab's underline is 2px: ${under1} ${under2}`);
    });
  });
}
