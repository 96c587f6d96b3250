// The screens at the window's own sizes, measured in the page rather than looked at: names that
// stay readable and tell rows apart, counts that show, lists that never run sideways, screens that
// open at their top and a filter bar whose height holds whatever is chosen. 960×680 is the
// default window; 700 has the tab strip and 1400 the wide sidebar.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedSession, visit } from './harness.mjs';
import { installRecorder, recorderStorage } from './recorder.mjs';
import { inkColumns, saveScreen, saveShot } from './shots.mjs';

const { server, session } = sharedSession();

const WIDTHS = [700, 960, 1400];
const HEIGHT = 680;
const LONG_PROJECT = 'harborlume-desktop-companion-monorepo-packages-usage-collector-experiments-windows-nightly';
// The preview's projects, longest first so that a name is never taken for a longer one's start.
const PROJECTS = [LONG_PROJECT, 'harborlume-desktop', 'billing-service', 'marketing-site', 'token-meter', 'mobile-app', 'infra'];
const filters = (extra = {}) => JSON.stringify({ tool: null, range: '30d', project: null, ...extra });

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const open = (page, label) => page.locator('.side-item, .tab', { hasText: label }).locator('visible=true').click();

function crowded(width, { query = '', theme = 'light', stored = filters(), loadTime } = {}) {
  return visit(session, server.url, {
    query: `?crowded&theme=${theme}${query}`,
    width,
    height: HEIGHT,
    colorScheme: theme,
    storage: { filters: stored },
    loadTime,
  });
}

/**
 * The characters of an element's text that are painted whole inside every box that clips them;
 * text under an element drawn fully transparent is not painted. An ellipsis that the page draws
 * (text-overflow) is not a character of the text, so such a cut name reads as its visible letters.
 */
function visibleText(page, locator) {
  return locator.evaluate((root) => {
    const clips = [];
    for (let el = root; el; el = el.parentElement) {
      if (getComputedStyle(el).overflowX !== 'visible') clips.push(el.getBoundingClientRect());
    }
    const range = document.createRange();
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let out = '';
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      const ownClips = [...clips];
      for (let el = node.parentElement; el && el !== root; el = el.parentElement) {
        if (getComputedStyle(el).overflowX !== 'visible') ownClips.push(el.getBoundingClientRect());
      }
      let unseen = false;
      for (let el = node.parentElement; el && !unseen; el = el.parentElement) unseen = getComputedStyle(el).opacity === '0';
      if (unseen) continue;
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width === 0) continue;
        if (ownClips.every((c) => r.left >= c.left - 0.5 && r.right <= c.right + 0.5)) out += node.data[i];
      }
    }
    return out;
  });
}

// The rows follow the time the preview is loaded, so the session list is read at times whose rows
// once showed a fault at 960px. On 15 December at 14:30, a model with less than a pixel too little
// room and "GPT-5 Mini" cut to its first letters, both drawn with blank after the page's ellipsis.
// At ten in the morning on 16 and 3 December, a row that pairs the longest model with a project
// and no branch after it, where the line cut both.
const LONG_MODEL = 'GPT-5.1 Codex Max';
const LOADS = [
  { name: 'Tue 15 Dec 2026 14:30', at: new Date(2026, 11, 15, 14, 30).getTime(), longModelAlone: false },
  { name: 'Wed 16 Dec 2026 10:00', at: new Date(2026, 11, 16, 10).getTime(), longModelAlone: true },
  { name: 'Thu 3 Dec 2026 10:00', at: new Date(2026, 11, 3, 10).getTime(), longModelAlone: true },
];

describe('the session list at each width', () => {
  for (const width of WIDTHS) {
    for (const load of LOADS) {
      test(`${width}px, ${load.name}: every row shows its project, the branch gives way, and the tooltip has both whole`, async () => {
        const page = await crowded(width, { query: '&screen=sessions', loadTime: load.at });
        const rows = page.locator('.s-list .s-item:not(.sub)');
        await rows.nth(29).waitFor();
        await frames(page);
        if (load === LOADS[0]) await saveShot(page, `widths/sessions-${width}`);
        const lines = await rows.evaluateAll((items) =>
          items.slice(0, 30).map((row) => {
            const where = row.querySelector('.s-where');
            const titles = [row, ...row.querySelectorAll('[title]')].map((el) => el.getAttribute('title') ?? '');
            return {
              text: where.textContent,
              model: where.querySelector('.s-model')?.textContent ?? null,
              branch: row.querySelector('.branch')?.textContent ?? null,
              titles,
            };
          }),
        );
        let checked = 0;
        let longModelAlone = 0;
        for (const [i, line] of lines.entries()) {
          const project = PROJECTS.find((p) => line.text.includes(p));
          if (!project) continue;
          checked++;
          if (line.model === LONG_MODEL && line.branch === null && project !== LONG_PROJECT) longModelAlone++;
          const where = rows.nth(i).locator('.s-where');
          const shown = await visibleText(page, where);
          const what = `${width}px, ${load.name}, row ${i} (${line.text})`;
          if (project === LONG_PROJECT) {
            assert.ok(shown.includes(LONG_PROJECT.slice(0, 16)), `${what}: the long project shows as "${shown}"`);
          } else {
            assert.ok(shown.includes(project), `${what}: the project shows as "${shown}"`);
          }
          if (line.branch !== null) {
            const widths = await where.evaluate((el) => {
              const b = el.querySelector('.branch').getBoundingClientRect().width;
              const line = el.getBoundingClientRect().width;
              return { b, line };
            });
            assert.ok(widths.b <= widths.line * 0.35, `${what}: the branch takes ${widths.b} of ${widths.line}px`);
            if (line.branch === 'main') assert.ok(shown.endsWith('main'), `${what}: "main" is cut to "${shown}"`);
          }
          const whole = [project, line.branch].filter(Boolean);
          assert.ok(
            line.titles.some((t) => whole.every((part) => t.includes(part))),
            `${what}: no tooltip holds ${whole.join(' and ')}: ${JSON.stringify(line.titles)}`,
          );
        }
        assert.ok(checked >= 25, `only ${checked} rows with a project`);
        if (load.longModelAlone) assert.ok(longModelAlone > 0, `no row with ${LONG_MODEL}, a project and no branch`);
        assert.deepEqual(session.problems, []);
      });
    }

    for (const load of LOADS) {
      test(`${width}px, ${load.name}: what follows a name cut at its end stands right after its ellipsis`, async () => {
        const page = await crowded(width, { query: '&screen=sessions', loadTime: load.at });
        const rows = page.locator('.s-list .s-item:not(.sub)');
        await rows.nth(29).waitFor();
        // The names are cut again once the fonts are in.
        await page.evaluate(() => document.fonts.ready.then(() => {}));
        await frames(page);
        const rooms = await roomsAfterEndCuts(page, rows);
        assert.ok(rooms.length > 0, `${width}px: no name is cut at its end`);
        const apart = rooms.filter(({ shown, written }) => Math.abs(shown - written) > 1);
        assert.deepEqual(apart, [], `${width}px, ${load.name}: ${JSON.stringify(rooms)}`);
      });
    }

    test(`${width}px: an open sub-agent group keeps the list from running sideways`, async () => {
      const page = await crowded(width, { query: '&screen=sessions' });
      const toggle = page.locator('.s-subtoggle').first();
      await toggle.waitFor();
      await toggle.click();
      await page.locator('.s-subs .s-item').first().waitFor();
      await frames(page);
      await saveShot(page, `widths/subagents-${width}`);
      const report = await page.evaluate(() => {
        const scroller = document.querySelector('.s-scroll');
        const box = scroller.getBoundingClientRect();
        const right = box.left + scroller.clientLeft + scroller.clientWidth;
        const out = [...scroller.querySelectorAll('.s-item, .s-subtoggle')]
          .filter((el) => el.getBoundingClientRect().right > right + 0.5)
          .map((el) => el.className);
        return { overflow: scroller.scrollWidth - scroller.clientWidth, out };
      });
      assert.deepEqual(report, { overflow: 0, out: [] });
      // Shift and the wheel scroll sideways where anything sticks out.
      await page.locator('.s-subs .s-item').first().hover();
      await page.mouse.wheel(120, 0);
      await frames(page);
      assert.equal(await page.locator('.s-scroll').evaluate((el) => el.scrollLeft), 0);
    });
  }
});

/**
 * The parts of the first session rows' second lines that are cut at their end with something after
 * them, each with the room its box keeps after its last ink, in painted pixels, against the room
 * after an ellipsis written alone in the same font. A part is cut where its name is wider than its
 * box.
 */
async function roomsAfterEndCuts(page, rows) {
  const found = await rows.evaluateAll((items) => {
    const out = [];
    items.slice(0, 30).forEach((row, i) => {
      const where = row.querySelector('.s-where');
      [...where.children].forEach((part, j) => {
        if (part.classList.contains('tool-mark') || !part.nextSibling) return;
        const style = getComputedStyle(part);
        const ref = document.createElement('span');
        Object.assign(ref.style, { position: 'fixed', whiteSpace: 'pre', font: `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}` });
        ref.textContent = part.textContent;
        document.body.append(ref);
        const whole = ref.getBoundingClientRect().width;
        ref.remove();
        if (whole > part.getBoundingClientRect().width) out.push({ row: i, part: j, text: ref.textContent });
      });
    });
    return out;
  });
  const box = (r) => {
    const x = Math.floor(r.left);
    const y = Math.floor(r.top);
    return { x, y, width: Math.ceil(r.right) - x, height: Math.ceil(r.bottom) - y };
  };
  const roomAfter = (ink) => ink.length - 1 - ink.lastIndexOf(true);
  const out = [];
  for (const { row, part, text } of found) {
    const el = rows.nth(row).locator('.s-where > *').nth(part);
    await el.scrollIntoViewIfNeeded();
    const rect = await el.evaluate((p) => {
      const style = getComputedStyle(p);
      const ref = document.createElement('span');
      ref.className = 'ink-reference';
      ref.textContent = '…';
      Object.assign(ref.style, {
        position: 'fixed',
        left: '0px',
        top: '0px',
        zIndex: '1000',
        padding: '4px 8px 4px 4px',
        whiteSpace: 'pre',
        background: 'rgb(255, 255, 255)',
        color: style.color,
        font: `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`,
      });
      document.body.append(ref);
      return p.getBoundingClientRect().toJSON();
    });
    const ref = page.locator('.ink-reference');
    const refRect = await ref.evaluate((r) => r.getBoundingClientRect().toJSON());
    // The reference's own right padding is room after its ink too.
    const written = roomAfter(await inkColumns(page, box(refRect))) - 8;
    await ref.evaluate((r) => r.remove());
    const shown = roomAfter(await inkColumns(page, box(rect)));
    out.push({ name: text, shown, written });
  }
  return out;
}

describe('each screen opens at its top', () => {
  for (const width of [700, 960]) {
    test(`${width}px: a screen scrolled down leaves the next one at its top`, async () => {
      const page = await crowded(width);
      const pane = page.locator('.content');
      const steps = [
        ['Activity', 'Settings'],
        ['Settings', 'Overview'],
        ['Overview', 'Models'],
        ['Models', 'Activity'],
      ];
      for (const [from, to] of steps) {
        await open(page, from);
        await page.locator(`.container.${from.toLowerCase()}`).waitFor();
        // Wait until the screen is long enough to scroll, then scroll it to its end.
        await page.waitForFunction(() => {
          const el = document.querySelector('.content');
          return el.scrollHeight - el.clientHeight > 200;
        });
        await pane.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
        assert.ok((await pane.evaluate((el) => el.scrollTop)) > 200, `${from} did not scroll`);
        await open(page, to);
        await page.locator(`.container.${to.toLowerCase()}`).waitFor();
        await frames(page);
        assert.equal(await pane.evaluate((el) => el.scrollTop), 0, `${width}px: ${to} after ${from}`);
      }
    });
  }

  test('960px: the update pill still opens Settings at About, whatever the last screen', async () => {
    const page = await crowded(960, { query: '&update=available' });
    await open(page, 'Activity');
    await page.locator('.container.activity').waitFor();
    await page.locator('.content').evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.locator('.update-pill.side').click();
    await page.locator('#about-h').waitFor();
    // The pill scrolls smoothly: wait for About to come into the pane.
    await page.waitForFunction(() => {
      const pane = document.querySelector('.content').getBoundingClientRect();
      const about = document.getElementById('about-h').getBoundingClientRect();
      return about.top >= pane.top && about.bottom <= pane.bottom;
    });
    // About is below the fold at this size: the pane got there by scrolling.
    assert.ok((await page.locator('.content').evaluate((el) => el.scrollTop)) > 0);
  });
});

describe('the session detail at each width', () => {
  for (const width of WIDTHS) {
    test(`${width}px: the toolbar shows the prompt and tool-call count, then the matches`, async () => {
      const page = await crowded(width, { query: '&screen=sessions' });
      // A tool that keeps transcripts: which tool heads the list depends on the hour of the load.
      await page.locator('.s-list .s-item[data-tool="claude_code"]').nth(2).click();
      await page.locator('.trace').waitFor();
      await frames(page);
      await saveShot(page, `widths/detail-${width}`);
      const count = page.locator('.d-count');
      const fits = () =>
        count.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const bar = el.closest('.d-toolbar').getBoundingClientRect();
          const inside = r.left >= bar.left && r.right <= bar.right && r.top >= bar.top && r.bottom <= bar.bottom;
          return { shown: r.width > 0 && r.height > 0, inside, cut: el.scrollWidth > el.clientWidth };
        });
      assert.match(await count.textContent(), /^\d+ prompts? · \d+ tool calls?$/);
      assert.deepEqual(await fits(), { shown: true, inside: true, cut: false }, `${width}px counts`);
      await page.getByRole('textbox', { name: 'Search this session' }).fill('the');
      await page.locator('.d-count', { hasText: /^\d+ match(es)?$/ }).waitFor();
      assert.deepEqual(await fits(), { shown: true, inside: true, cut: false }, `${width}px matches`);
    });
  }
});

describe('the projects table at each width', () => {
  for (const width of WIDTHS) {
    test(`${width}px: names that differ read differently`, async () => {
      const page = await crowded(width);
      await open(page, 'Projects');
      const names = page.locator('.table tbody:not([aria-busy]) tr .cell-name');
      await page.locator('.table tbody tr', { hasText: LONG_PROJECT }).waitFor();
      await frames(page);
      await saveScreen(page, `widths/projects-${width}`);
      const shown = [];
      for (let i = 0; i < (await names.count()); i++) shown.push(await visibleText(page, names.nth(i)));
      assert.equal(new Set(shown).size, shown.length, `${width}px: ${JSON.stringify(shown)}`);
      assert.ok(shown.every((text) => text.length > 0), `${width}px: ${JSON.stringify(shown)}`);
    });
  }
});

/**
 * How far, in painted pixels, a cut name's ellipsis stands from the tail after it, against the same
 * ellipsis and tail written as one run of text in the same font: the tail's width comes from the
 * tail alone, and the gap is the blank columns between the tail's first ink and the ink before it.
 */
async function ellipsisGaps(page, name, tail) {
  const gap = (ink, tailWidth) => {
    const last = ink.lastIndexOf(true);
    const start = last - tailWidth + 1;
    let before = start - 1;
    while (before >= 0 && !ink[before]) before--;
    return start - 1 - before;
  };
  const box = async (locator) => {
    const r = await locator.evaluate((el) => el.getBoundingClientRect().toJSON());
    const x = Math.floor(r.left);
    const y = Math.floor(r.top);
    return { x, y, width: Math.ceil(r.right) - x, height: Math.ceil(r.bottom) - y };
  };
  const references = await name.evaluate((el, tail) => {
    const style = getComputedStyle(el);
    return ['…' + tail, tail].map((text, i) => {
      const ref = document.createElement('span');
      ref.className = 'ink-reference';
      ref.textContent = text;
      Object.assign(ref.style, {
        position: 'fixed',
        left: '0px',
        top: `${i * 40}px`,
        zIndex: '1000',
        padding: '4px 8px',
        whiteSpace: 'pre',
        background: 'rgb(255, 255, 255)',
        color: style.color,
        font: `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`,
      });
      document.body.append(ref);
      return i;
    });
  }, tail);
  const refs = page.locator('.ink-reference');
  const [joined, alone] = await Promise.all(references.map(async (i) => inkColumns(page, await box(refs.nth(i)))));
  const shown = await inkColumns(page, await box(name));
  await page.evaluate(() => document.querySelectorAll('.ink-reference').forEach((el) => el.remove()));
  const tailWidth = alone.lastIndexOf(true) - alone.indexOf(true) + 1;
  return { shown: gap(shown, tailWidth), written: gap(joined, tailWidth) };
}

describe('a name cut in the middle at each width', () => {
  for (const width of WIDTHS) {
    test(`${width}px: the ellipsis stands as close to the tail as in a run of text`, async () => {
      const page = await crowded(width, { stored: filters({ project: LONG_PROJECT }) });
      const face = page.locator('.filterbar .select-face .mid-cut');
      await face.waitFor();
      await open(page, 'Projects');
      await page.locator('.table tbody tr', { hasText: LONG_PROJECT }).waitFor();
      const cell = page.locator('.table tbody tr', { hasText: LONG_PROJECT }).locator('.mid-cut');
      await frames(page);
      for (const [where, name] of [['filter', face], ['table', cell]]) {
        const gaps = await ellipsisGaps(page, name, LONG_PROJECT.slice(-10));
        assert.ok(Math.abs(gaps.shown - gaps.written) <= 1, `${width}px, ${where}: ${JSON.stringify(gaps)}`);
      }
    });
  }
});

describe('the filter bar at each width', () => {
  for (const width of WIDTHS) {
    test(`${width}px: two chosen projects that share their start read apart, whole in the title`, async () => {
      const page = await crowded(width);
      const field = page.locator('.filterbar label.select', { hasText: 'Project' });
      const select = field.locator('select');
      const slot = field.locator('.select-slot');
      await select.locator('option', { hasText: LONG_PROJECT }).waitFor({ state: 'attached' });
      // The slot as painted, with its face or its select hidden as asked.
      const painted = async ({ face = true, choice = true } = {}) => {
        const show = (selector, on) =>
          slot.evaluate((el, [sel, v]) => (el.querySelector(sel).style.visibility = v ? '' : 'hidden'), [selector, on]);
        await show('.select-face', face);
        await show('select', choice);
        const shot = await slot.screenshot();
        await show('.select-face', true);
        await show('select', true);
        return shot;
      };
      const shown = [];
      for (const project of [LONG_PROJECT, 'harborlume-desktop']) {
        await select.selectOption(project);
        await page.getByRole('button', { name: 'Clear project filter' }).waitFor();
        await frames(page);
        if (project === LONG_PROJECT) await saveShot(page, `widths/filterbar-long-project-${width}`);
        // What the user sees is the face alone: the select over it paints nothing of its own.
        const seen = await painted();
        assert.ok(seen.equals(await painted({ choice: false })), `${width}px: the select paints over the name`);
        assert.ok(!seen.equals(await painted({ face: false })), `${width}px: the name is not painted`);
        shown.push({ text: await visibleText(page, field.locator('.select-face')), seen });
        assert.equal(await select.getAttribute('title'), project, `${width}px: the field's title`);
      }
      const [long, short] = shown;
      assert.ok(long.text.endsWith(LONG_PROJECT.slice(-4)), `${width}px: the long name shows as "${long.text}"`);
      assert.ok(short.text.length > 0 && long.text !== short.text, `${width}px: ${JSON.stringify([long.text, short.text])}`);
      assert.ok(!long.seen.equals(short.seen), `${width}px: the two names are painted alike`);
      // Clicking the name still opens the choice: the select lies over it.
      assert.equal(await page.evaluate(() => {
        const r = document.querySelector('.filterbar .select-face').getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.tagName;
      }), 'SELECT');
    });
  }

  for (const scenario of ['crowded', 'plain']) {
    // 1100px too: there eleven chips fit one row beside the selects, and a chosen name did not.
    for (const width of [...WIDTHS, 1100]) {
      test(`${scenario}, ${width}px: the bar keeps its height whatever tool or project is chosen, and a chosen name its room`, async () => {
        const query = scenario === 'crowded' ? '?crowded' : '?';
        await installRecorder(session);
        const page = await visit(session, server.url, { query, width, height: HEIGHT, storage: { filters: filters(), ...recorderStorage() } });
        // A chosen tool lists its own projects: measure once every answer is in.
        const settled = async () => {
          await frames(page);
          await page.waitForFunction(() => window.__recorder.idle());
          await frames(page);
        };
        const chips = page.locator('.tooltabs [role="radio"]');
        await chips.nth(scenario === 'crowded' ? 11 : 5).waitFor();
        await page.locator('.filterbar label.select', { hasText: 'Project' }).locator('option').nth(2).waitFor({ state: 'attached' });
        await settled();
        const height = () => page.locator('.filterbar').evaluate((el) => el.getBoundingClientRect().height);
        const start = await height();
        const seen = [];
        const cut = [];
        for (let i = 0; i < (await chips.count()); i++) {
          await chips.nth(i).click();
          await settled();
          seen.push([await chips.nth(i).getAttribute('aria-label'), await height()]);
          const name = chips.nth(i).locator('.tt-name');
          if ((await name.count()) && (await name.evaluate((n) => n.scrollWidth > n.clientWidth))) cut.push(await name.textContent());
        }
        await chips.first().click();
        const select = page.locator('.filterbar label.select', { hasText: 'Project' }).locator('select');
        await select.locator('option').nth(2).waitFor({ state: 'attached' });
        // The shortest and the longest project name.
        const names = (await select.locator('option').evaluateAll((o) => o.map((x) => x.value))).filter(Boolean);
        names.sort((a, b) => a.length - b.length);
        for (const project of [names[0], names.at(-1)]) {
          await select.selectOption(project);
          await page.getByRole('button', { name: 'Clear project filter' }).waitFor();
          await settled();
          seen.push([project, await height()]);
          if (width === 960) await saveShot(page, `widths/filterbar-${scenario}-${width}-project`);
        }
        assert.deepEqual(
          seen.filter(([, h]) => Math.abs(h - start) > 0.5),
          [],
          `${scenario} ${width}px: the bar is ${start}px high with all tools`,
        );
        // Where the marks fit one line beside the selects, the bar is one line; a home with a few
        // tools has room for the chosen name as well.
        if (width >= 960 && (scenario === 'plain' || width === 1100)) assert.ok(start <= 49, `${width}px: the bar is ${start}px high`);
        // A chosen name is cut short only where the marks fill their one row beside the selects;
        // where they take two rows, as in a crowded bar at 960px, the rows make room for it.
        if (!(scenario === 'crowded' && width === 1100)) assert.deepEqual(cut, [], `${scenario} ${width}px: chosen names cut short`);
      });
    }
  }
});
