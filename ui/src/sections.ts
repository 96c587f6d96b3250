import {
  Activity,
  Boxes,
  FolderGit2,
  LayoutDashboard,
  type LucideIcon,
  MessagesSquare,
  Settings,
} from 'lucide-react';
import type { Phase } from './types';

export type SectionId = 'overview' | 'models' | 'projects' | 'sessions' | 'activity' | 'settings';

export const SECTIONS: { id: SectionId; label: string; icon: LucideIcon }[] = [
  { id: 'overview', label: 'Overview', icon: LayoutDashboard },
  { id: 'models', label: 'Models', icon: Boxes },
  { id: 'projects', label: 'Projects', icon: FolderGit2 },
  { id: 'sessions', label: 'Sessions', icon: MessagesSquare },
  { id: 'activity', label: 'Activity', icon: Activity },
  { id: 'settings', label: 'Settings', icon: Settings },
];

export const FILTERED_SECTIONS: SectionId[] = ['overview', 'models', 'projects', 'sessions'];

export function isSectionId(value: unknown): value is SectionId {
  return SECTIONS.some((section) => section.id === value);
}

export const PHASE_DOT: Record<Phase, string> = {
  logged_out: '',
  needs_consent: 'warn',
  paused: '',
  syncing: 'busy',
  idle: 'good',
  offline: 'warn',
  attention: 'bad',
};

export function phaseDotClass(phase: string): string {
  const word = PHASE_DOT[phase as Phase];
  return word ? `dot ${word}` : 'dot';
}
