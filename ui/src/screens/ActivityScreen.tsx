import { Placeholder } from './Placeholder';
import type { StateScreenProps } from './props';

export function ActivityScreen(_props: StateScreenProps) {
  return <Placeholder title="Activity" />;
}
