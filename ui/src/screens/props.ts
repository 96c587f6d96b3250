import type { SetFilters } from '../hooks';
import type { SectionId } from '../sections';
import type { StatusSnapshot, UiFilters } from '../types';

/** What the frame hands the overview, models, projects and sessions screens. */
export interface StatsScreenProps {
  state: StatusSnapshot;
  filters: UiFilters;
  setFilters: SetFilters;
  go: (section: SectionId) => void;
  tick: string;
}

/** What the frame hands the activity, settings, sign-in and consent screens. */
export interface StateScreenProps {
  state: StatusSnapshot;
}
