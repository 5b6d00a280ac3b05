// Saving a transcript (or another short text) to a file the user chooses. The answer is the
// sentence the view shows; a failure carries the native sentence, or the page's fallback.
import { invokeDesktop, rejectionText } from '../platform/bridge';

export const TRANSCRIPT_SAVED = 'Transcript saved.';
export const TRANSCRIPT_CANCELLED = 'Transcript save cancelled.';
export const SAVE_FAILED = 'Could not save this result.';

export async function saveTranscript(name: string, text: string): Promise<typeof TRANSCRIPT_SAVED | typeof TRANSCRIPT_CANCELLED> {
  let answer: unknown;
  try {
    answer = await invokeDesktop<unknown>('save_transcript', { name, text });
  } catch (reason) {
    throw new Error(rejectionText(reason) || SAVE_FAILED);
  }
  if (answer === true) return TRANSCRIPT_SAVED;
  if (answer === false) return TRANSCRIPT_CANCELLED;
  throw new Error(SAVE_FAILED);
}
