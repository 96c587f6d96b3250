import { Placeholder } from './Placeholder';
import type { StatsScreenProps } from './props';

export function ProjectsScreen(_props: StatsScreenProps) {
  return <Placeholder title="Projects" />;
}
