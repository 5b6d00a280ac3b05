// What the user was writing in each conversation, kept while the page lives so that switching
// between Chat and Task (or away and back) returns to the same text.
const drafts = new Map<string, string>();

export function readDraft(session: string): string {
  return drafts.get(session) ?? '';
}

export function keepDraft(session: string, text: string): void {
  if (text === '') drafts.delete(session);
  else drafts.set(session, text);
}
