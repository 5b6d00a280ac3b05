// Sending the user's answer to a prompt on the stream, and how the prompt reads once answered.
import type { SessionStreamClient } from '../../stream/sessionStream';
import type { Prompt } from './conversationState';
import { questionAnswerText, type PromptAnswer } from './Prompts';

export interface SentAnswer {
  // The answer as the prompt shows it afterwards.
  label: string;
  // Whether the step asked about goes ahead.
  approved: boolean;
}

// Null when the answer could not be sent (the prompt belongs to another thread or names no
// item): the prompt then stays open.
export function sendPromptAnswer(stream: SessionStreamClient, session: string, prompt: Prompt, a: PromptAnswer): SentAnswer | null {
  const ref = { item_id: prompt.itemId, tool_call_id: prompt.toolCallId, thread_id: session };
  if (a.kind === 'approval') {
    return stream.approve(ref, a.decision) ? { label: a.decision, approved: a.decision !== 'deny' } : null;
  }
  if (a.kind === 'question') {
    const label = questionAnswerText(a.answer);
    // An answer is information, not an approval.
    return stream.respondQuestion(ref, label) ? { label, approved: false } : null;
  }
  if (a.kind === 'plan') {
    const sent = stream.respondPlan(ref, { approved: a.approved, ...(a.feedback ? { feedback: a.feedback } : {}) });
    return sent ? { label: a.approved ? 'approved' : 'rejected', approved: a.approved } : null;
  }
  const sent = stream.respondDirectory(ref, { granted: a.granted, ...(a.path ? { path: a.path } : {}), writable: a.writable });
  return sent ? { label: a.granted ? 'granted' : 'refused', approved: a.granted } : null;
}
