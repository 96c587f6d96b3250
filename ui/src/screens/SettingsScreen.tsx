import { Placeholder } from './Placeholder';
import type { StateScreenProps } from './props';

export function SettingsScreen(_props: StateScreenProps) {
  return <Placeholder title="Settings" />;
}
