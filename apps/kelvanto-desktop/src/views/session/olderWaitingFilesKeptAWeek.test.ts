// @vitest-environment jsdom
// A waiting message as the page before this one kept it (the message alone, with no time), and how
// long this computer keeps its files' contents.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followListedConversations } from './keptConversations';
import { WAITING_KEY } from './drafts';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

// The earlier page kept a waiting message as the message alone; this page reads it as a waiting
// message with no time it was kept, so it never counts as kept a week: its inline file stays
// whole on this computer for good, while one kept by this page leaves after a week. Sound: a
// message found with no time counts from when it is first found, and leaves a week on.
describe('a waiting message kept by the earlier page', () => {
  // (Listed, and a new task the service does not list: nothing else changes it on this computer.)
  it.each([
    ['a task the service lists', true],
    ['a new task', false],
  ] as const)('in %s, its files\' contents leave this computer a week after it is first read', (_case, listed) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const message = { type: 'user_message', request_id: 'r-old', text: 'Draft the weather brief', attachments: [{ name: 'notes.txt', mime_type: 'text/plain', data: 'data:text/plain;base64,ZmFjdHM=' }] };
    localStorage.setItem(`${WAITING_KEY}:`, JSON.stringify({ 's-old': { mode: 'task', agent: 'cowork', workspace: '', ...(listed ? { listed: true } : {}), messages: [message] } }));
    const list = new Set(listed ? ['s-old'] : []);
    followListedConversations(list);
    expect(localStorage.getItem(`${WAITING_KEY}:`)!.includes('data:')).toBe(true);
    vi.setSystemTime(Date.now() + 8 * 24 * 60 * 60 * 1000);
    followListedConversations(list);
    expect(localStorage.getItem(`${WAITING_KEY}:`)!.includes('data:')).toBe(false);
    expect(localStorage.getItem(`${WAITING_KEY}:`)!.includes('Draft the weather brief')).toBe(true);
  });
});
