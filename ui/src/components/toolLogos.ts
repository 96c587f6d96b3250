// Monochrome marks for the tools, drawn in the current text colour on a 24 by 24 grid.

export interface LogoPath {
  d: string;
  fillRule?: 'evenodd' | 'nonzero';
}

export interface ToolLogo {
  viewBox: string;
  paths: LogoPath[];
}

const box = '0 0 24 24';

export const TOOL_LOGOS: Record<string, ToolLogo> = {
  claude_code: {
    viewBox: box,
    paths: [
      {
        d: 'M12 2l1.8 6.2L20 6l-4.2 4.8L22 12l-6.2 1.8L20 18l-6.2-2.2L12 22l-1.8-6.2L4 18l2.2-6.2L2 12l6.2-1.8L4 6l6.2 2.2z',
      },
    ],
  },
  codex: {
    viewBox: box,
    paths: [
      { d: 'M12 2l8.66 5v10L12 22l-8.66-5V7zM12 7l-4.33 2.5v5L12 17l4.33-2.5v-5z', fillRule: 'evenodd' },
    ],
  },
  cursor: { viewBox: box, paths: [{ d: 'M4 3l16 7-7 2.2L10.8 19z' }] },
  copilot: {
    viewBox: box,
    paths: [
      {
        d: 'M8 4h8a4 4 0 014 4v6a6 6 0 01-6 6h-4a6 6 0 01-6-6V8a4 4 0 014-4zM8.5 10a1.5 1.5 0 100 3 1.5 1.5 0 000-3zM15.5 10a1.5 1.5 0 100 3 1.5 1.5 0 000-3z',
        fillRule: 'evenodd',
      },
    ],
  },
  gemini_cli: {
    viewBox: box,
    paths: [{ d: 'M12 2c.8 5.2 4.8 9.2 10 10-5.2.8-9.2 4.8-10 10-.8-5.2-4.8-9.2-10-10 5.2-.8 9.2-4.8 10-10z' }],
  },
  qwen_code: {
    viewBox: box,
    paths: [
      {
        d: 'M12 3a9 9 0 016.7 15l2.3 2.3-1.7 1.7-2.4-2.4A9 9 0 1112 3zm0 4a5 5 0 100 10 5 5 0 000-10z',
        fillRule: 'evenodd',
      },
    ],
  },
  opencode: { viewBox: box, paths: [{ d: 'M4 4h16v16H4zM8 8v8h8V8z', fillRule: 'evenodd' }] },
  cline: {
    viewBox: box,
    paths: [
      {
        d: 'M6 4h12a3 3 0 013 3v8a3 3 0 01-3 3h-5l-4 3v-3H6a3 3 0 01-3-3V7a3 3 0 013-3zM9 8.5v5h2v-5zM13 8.5v5h2v-5z',
        fillRule: 'evenodd',
      },
    ],
  },
  roo_code: {
    viewBox: box,
    paths: [
      { d: 'M5 20V4h8a5 5 0 011 9.9L19 20h-3.5l-4.6-6H8.5v6zM8.5 7v4H13a2 2 0 000-4z', fillRule: 'evenodd' },
    ],
  },
  kilo_code: {
    viewBox: box,
    paths: [
      {
        d: 'M3 3h18v18H3zM7 7v10h2.5v-3.6L13 17h3.2l-4.6-5 4.4-5h-3.1l-3.4 3.6V7z',
        fillRule: 'evenodd',
      },
    ],
  },
  amp: { viewBox: box, paths: [{ d: 'M13.5 2L4 14h7l-1.5 8L19 10h-7z' }] },
  windsurf: {
    viewBox: box,
    paths: [
      {
        d: 'M2 9c3 0 3-3 6-3s3 3 6 3 3-3 6-3v3c-3 0-3 3-6 3s-3-3-6-3-3 3-6 3zM2 16c3 0 3-3 6-3s3 3 6 3 3-3 6-3v3c-3 0-3 3-6 3s-3-3-6-3-3 3-6 3z',
      },
    ],
  },
  kiro: {
    viewBox: box,
    paths: [
      {
        d: 'M12 3a7 7 0 017 7v10l-2.4-1.6L14.3 20 12 18.4 9.7 20l-2.4-1.6L5 20V10a7 7 0 017-7zM9.5 9.5a1.5 1.5 0 100 3 1.5 1.5 0 000-3zM14.5 9.5a1.5 1.5 0 100 3 1.5 1.5 0 000-3z',
        fillRule: 'evenodd',
      },
    ],
  },
};
