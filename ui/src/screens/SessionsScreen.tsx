import { Placeholder } from './Placeholder';
import type { StatsScreenProps } from './props';

// The sessions screen lays out its own content area.
export function SessionsScreen(_props: StatsScreenProps) {
  return (
    <div className="content">
      <div className="container sessions">
        <Placeholder title="Sessions" />
      </div>
    </div>
  );
}
