// The assistants Vigil knows, how they are named and coloured in the UI.

export const TOOL_IDS = [
  'claude_code',
  'codex',
  'cursor',
  'copilot',
  'gemini_cli',
  'qwen_code',
  'opencode',
  'cline',
  'roo_code',
  'kilo_code',
  'amp',
  'windsurf',
  'kiro',
] as const;

export const TOOL_NAMES: Record<string, string> = {
  claude_code: 'Claude Code',
  codex: 'Codex',
  cursor: 'Cursor',
  copilot: 'GitHub Copilot',
  gemini_cli: 'Gemini CLI',
  qwen_code: 'Qwen Code',
  opencode: 'OpenCode',
  cline: 'Cline',
  roo_code: 'Roo Code',
  kilo_code: 'Kilo Code',
  amp: 'Amp',
  windsurf: 'Windsurf',
  kiro: 'Kiro',
};

export const TOOL_INITIALS: Record<string, string> = {
  claude_code: 'C',
  codex: 'X',
  cursor: 'Cu',
  copilot: 'Co',
  gemini_cli: 'G',
  qwen_code: 'Q',
  opencode: 'O',
  cline: 'Cl',
  roo_code: 'R',
  kilo_code: 'K',
  amp: 'A',
  windsurf: 'W',
  kiro: 'Ki',
};

/** Tools whose usage is not, or only partly, counted; screens show the note beside them. */
export const TOOL_NOTES: Record<string, string> = {
  cursor: "Cursor doesn't keep token counts on this computer, so Vigil only detects it.",
  windsurf: "Windsurf doesn't keep readable usage on this computer, so Vigil only detects it.",
  kiro: "Kiro doesn't keep reliable token counts on this computer, so Vigil only detects it.",
  // VS Code's chats have no usage, so the statistics and the session list (built from usage)
  // leave them out; the recent-sessions list, built from the sessions themselves, has them.
  copilot:
    "Copilot CLI tokens are counted. Copilot Chat in VS Code keeps no token counts, so its chats aren't in these figures or in Sessions; Activity lists the recent ones.",
};

export const TOOL_FALLBACK_COLORS = ['--tool-x1', '--tool-x2', '--tool-x3', '--tool-x4'];

/** A stable fallback for tools the stylesheet has no colour of their own for. */
export function toolFallbackColor(tool: string): string {
  let h = 0;
  for (let i = 0; i < tool.length; i++) h = (Math.imul(h, 31) + tool.charCodeAt(i)) >>> 0;
  return TOOL_FALLBACK_COLORS[h % 4];
}

export function toolColor(tool: string): string {
  return `var(--tool-${tool.replace(/_/g, '-')}, var(${toolFallbackColor(tool)}))`;
}

/**
 * One order of tools for every screen: the order of the tool list (Claude Code, Codex and Cursor
 * first); ids newer than this build after those, by name.
 */
export function compareTools(a: string, b: string): number {
  const rank = (t: string) => {
    const i = (TOOL_IDS as readonly string[]).indexOf(t);
    return i < 0 ? TOOL_IDS.length : i;
  };
  return rank(a) - rank(b) || a.localeCompare(b);
}

export function toolLabel(tool: string): string {
  const known = TOOL_NAMES[tool];
  if (known) return known;
  // A short leading word is usually a vendor's initials (foo_bar reads FOO Bar, new-tool NEW Tool).
  return tool
    .split(/[_-]/)
    .filter((part) => part.length > 0)
    .map((part, i) => (i === 0 && part.length <= 3 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1)))
    .join(' ');
}
