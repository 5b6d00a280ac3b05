// @vitest-environment jsdom
// A message refused while its new task was not shown, as this computer keeps it until the task is
// shown again.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followListedConversations } from './keptConversations';
import { forgetComposers, keepAside, REFUSED_KEY, takeAside, waitingConversations } from './drafts';

afterEach(() => {
  vi.useRealTimers();
  forgetComposers();
  localStorage.clear();
});

const task = { id: 's-new', mode: 'task' as const, agent: 'cowork', workspace: '' };
const file = { key: 'k1', name: 'notes.txt', size: 5, transport: 'inline' as const, ready: true, payload: { name: 'notes.txt', data: 'data:text/plain;base64,ZmFjdHM=' } };
const kept = () => localStorage.getItem(`${REFUSED_KEY}:`) ?? '';

describe('a message refused while its task was not shown', () => {
  it.each([
    ['a day', 24 * 60 * 60 * 1000, true],
    ['eight days', 8 * 24 * 60 * 60 * 1000, false],
  ] as const)('kept for %s: its text stays, its files\' contents only for a week, and it goes once handed over', (_case, age, whole) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    keepAside(task.id, { text: 'Draft the evening rundown', attachments: [file] }, task);
    expect(waitingConversations().map((c) => c.id)).toEqual([task.id]);
    vi.setSystemTime(Date.now() + age);
    followListedConversations(new Set());
    expect(kept().includes('data:')).toBe(whole);
    expect(kept().includes('Draft the evening rundown')).toBe(true);
    expect(takeAside(task.id)?.text).toBe('Draft the evening rundown');
    expect(kept().includes('Draft the evening rundown')).toBe(false);
    expect(waitingConversations()).toEqual([]);
  });
});
