import { Banner } from '../../components/feedback';
import type { Feedback } from './useAction';

export function SectionFeedback({ feedback }: { feedback: Feedback | null }) {
  return feedback ? <Banner tone={feedback.tone} title={feedback.text} /> : null;
}
