// Runs a piece of a test in a time zone of its own, whatever zone the suite runs in: for what only a
// zone's own rules show, such as a day 23 hours long when the clocks go forward.

import { vi } from 'vitest';

/**
 * Runs `run` with the process in `zone` and answers what it answers. Dates made and read inside take
 * the zone; a formatter built before (most modules build theirs when loaded) keeps the zone it had.
 */
export function inTimeZone<T>(zone: string, run: () => T): T {
  vi.stubEnv('TZ', zone);
  try {
    return run();
  } finally {
    vi.unstubAllEnvs();
  }
}
