// Records of the session commands for tests, with every field filled and any of them replaced.

import type { Turn } from '../types';

export function turn(kind: Turn['kind'], text: string, extra: Partial<Turn> = {}): Turn {
  return { at: null, kind, text, model: null, tool_name: null, tokens: null, cost_usd: null, ...extra };
}
