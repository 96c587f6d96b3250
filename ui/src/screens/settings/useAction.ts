import { useCallback, useEffect, useRef, useState } from 'react';
import type { Tone } from '../../components/feedback';
import { errorText } from '../../errors';

export interface Feedback {
  tone: Extract<Tone, 'good' | 'bad'>;
  text: string;
}

export interface Action {
  busy: boolean;
  feedback: Feedback | null;
  /** Runs `action`; answers whether it succeeded. The message stays until the next run. */
  run: (action: () => Promise<unknown>, success?: string) => Promise<boolean>;
}

/** One section's busy flag and last message, so a message shows where its control is. */
export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(async (action: () => Promise<unknown>, success?: string) => {
    setBusy(true);
    setFeedback(null);
    try {
      await action();
      if (mounted.current) setFeedback(success ? { tone: 'good', text: success } : null);
      return true;
    } catch (e) {
      if (mounted.current) setFeedback({ tone: 'bad', text: errorText(e) });
      return false;
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  return { busy, feedback, run };
}
