import { describe, expect, it } from 'vitest';
import STYLES from './styles.css?raw';
import { deltaE2000, hexToLab } from './testing/colour';
import { compareTools, TOOL_FALLBACK_COLORS, TOOL_IDS, toolColor } from './tools';

/** The custom properties of the first rule whose selector is `selector`, as the stylesheet writes them. */
function tokens(selector: string): Record<string, string> {
  const at = STYLES.indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no rule ${selector}`);
  const body = STYLES.slice(at, STYLES.indexOf('}', at));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*(#[0-9a-f]{6});/gi)].map((m) => [m[1], m[2]]));
}

const LIGHT = tokens(':root');
const DARK = { ...LIGHT, ...tokens(":root[data-theme='dark']") };

/** A tool's colour in a theme, as `toolColor` asks for it: its own token, else the fallback's. */
function resolved(theme: Record<string, string>, tool: string): string {
  const [, own, fallback] = /var\((--[\w-]+), var\((--[\w-]+)\)\)/.exec(toolColor(tool))!;
  return theme[own] ?? theme[fallback];
}

describe('tools', () => {
  it('gives every tool its own colour variable with a stable fallback', () => {
    const fallbacks = Object.fromEntries(TOOL_IDS.map((t) => [t, toolColor(t).match(/--tool-x\d/)![0]]));
    expect(fallbacks).toEqual({
      claude_code: '--tool-x3',
      codex: '--tool-x4',
      cursor: '--tool-x3',
      copilot: '--tool-x1',
      gemini_cli: '--tool-x3',
      qwen_code: '--tool-x2',
      opencode: '--tool-x4',
      cline: '--tool-x4',
      roo_code: '--tool-x3',
      kilo_code: '--tool-x4',
      amp: '--tool-x1',
      windsurf: '--tool-x3',
      kiro: '--tool-x4',
    });
    expect(toolColor('gemini_cli')).toBe('var(--tool-gemini-cli, var(--tool-x3))');
  });

  it.each([
    ['light', LIGHT],
    ['dark', DARK],
  ])('tells every supported assistant apart from every other in the %s theme', (_, theme) => {
    const close: string[] = [];
    for (const [i, a] of TOOL_IDS.entries()) {
      for (const b of TOOL_IDS.slice(i + 1)) {
        const d = deltaE2000(hexToLab(resolved(theme, a)), hexToLab(resolved(theme, b)));
        // CIEDE2000: about 2 is a just-noticeable difference; 15 reads as another colour at a glance.
        if (d < 15) close.push(`${a}/${b} ${d.toFixed(1)}`);
      }
    }
    expect(close).toEqual([]);
  });

  it.each([
    ['light', LIGHT],
    ['dark', DARK],
  ])('keeps the colours of tools newer than this build as far from the rest in the %s theme', (_, theme) => {
    const named = Object.keys(theme).filter((k) => k.startsWith('--tool-') && !TOOL_FALLBACK_COLORS.includes(k));
    const distance = (a: string, b: string) => deltaE2000(hexToLab(theme[a]), hexToLab(theme[b]));
    let apart = Infinity;
    for (const [i, a] of named.entries()) for (const b of named.slice(i + 1)) apart = Math.min(apart, distance(a, b));
    const close: string[] = [];
    for (const [i, x] of TOOL_FALLBACK_COLORS.entries()) {
      for (const other of [...named, ...TOOL_FALLBACK_COLORS.slice(i + 1)]) {
        const d = distance(x, other);
        if (d < apart) close.push(`${x}/${other} ${d.toFixed(1)}`);
      }
    }
    expect(named).toHaveLength(TOOL_IDS.length);
    expect(close).toEqual([]);
  });

  it('gives the dark theme the same tool colours whether the system or the setting asks for it', () => {
    const system = STYLES.slice(STYLES.indexOf('@media (prefers-color-scheme: dark)'));
    const toolTokens = (t: Record<string, string>) => Object.entries(t).filter(([k]) => k.startsWith('--tool-'));
    const followed = Object.fromEntries([...system.slice(0, system.indexOf('}')).matchAll(/(--tool-[\w-]+):\s*(#[0-9a-f]{6});/gi)].map((m) => [m[1], m[2]]));
    expect(followed).toEqual(Object.fromEntries(toolTokens(tokens(":root[data-theme='dark']"))));
  });

  it('orders tools as the tool list does, ids it does not know after them by name', () => {
    expect(['amp', 'zed_agent', 'cursor', 'claude_code', 'codex', 'kiro', 'cline', 'copilot', 'aider'].sort(compareTools)).toEqual([
      'claude_code',
      'codex',
      'cursor',
      'copilot',
      'cline',
      'amp',
      'kiro',
      'aider',
      'zed_agent',
    ]);
  });
});
