import { Placeholder } from './Placeholder';
import type { StatsScreenProps } from './props';

export function OverviewScreen(_props: StatsScreenProps) {
  return <Placeholder title="Overview" />;
}
