import { Placeholder } from './Placeholder';
import type { StatsScreenProps } from './props';

export function ModelsScreen(_props: StatsScreenProps) {
  return <Placeholder title="Models" />;
}
