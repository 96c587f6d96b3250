import { describe, expect, it } from 'vitest';
import { compareTools, TOOL_IDS, toolColor, toolLabel } from './tools';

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
    ['claude_code', 'Claude Code'],
    ['copilot', 'GitHub Copilot'],
    ['foo_bar', 'FOO Bar'],
    ['new-tool', 'NEW Tool'],
    ['some__odd_x', 'Some Odd X'],
    ['ab', 'AB'],
  ])('toolLabel(%s) is %s', (tool, label) => expect(toolLabel(tool)).toBe(label));

  it('puts the pinned tools first, then the rest by name', () => {
    expect(['amp', 'cursor', 'claude_code', 'codex', 'kiro', 'cline'].sort(compareTools)).toEqual([
      'claude_code',
      'codex',
      'cursor',
      'amp',
      'cline',
      'kiro',
    ]);
  });
});
