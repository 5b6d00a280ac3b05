// @vitest-environment jsdom
// What this computer keeps of a message waiting for the connection, and for how long.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followListedConversations } from './keptConversations';
import { keepWaiting, WAITING_KEY } from './drafts';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

// A message with a file went out while the service could not be reached, in a task the service
// lists; the user never opened that task again, so the message waits on this computer (it goes
// out only when the task is opened). A lost message's files' contents leave this computer a week
// on, at the next read of the task list; a waiting message's stay for good, inline files whole.
// Sound: a week on, they leave this computer as a lost message's do.
describe('a message waiting for the connection', () => {
  it.each([
    ['a day', 24 * 60 * 60 * 1000, false],
    ['eight days', 8 * 24 * 60 * 60 * 1000, true],
  ] as const)('kept for %s: its files\' contents leave this computer only after a week', (_case, age, dropped) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const message = { type: 'user_message', request_id: 'r-wait', text: 'Draft the weather brief', attachments: [{ name: 'notes.txt', mime_type: 'text/plain', data: 'data:text/plain;base64,ZmFjdHM=' }] };
    keepWaiting({ id: 's-wait', mode: 'task', agent: 'cowork', workspace: '' }, [message]);
    followListedConversations(new Set(['s-wait']));
    vi.setSystemTime(Date.now() + age);
    followListedConversations(new Set(['s-wait']));
    expect(localStorage.getItem(`${WAITING_KEY}:`)!.includes('data:')).toBe(!dropped);
    expect(localStorage.getItem(`${WAITING_KEY}:`)!.includes('Draft the weather brief')).toBe(true);
  });
});
