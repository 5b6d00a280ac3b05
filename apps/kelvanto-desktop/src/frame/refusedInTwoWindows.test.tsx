// @vitest-environment jsdom
// A new task's waiting message that two windows of the page both send from their frames, refused.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QuietSocket, leaveQuietService, quietService } from './frameTestKit';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';
const task = { id: 's-new', mode: 'task' as const, agent: 'cowork', workspace: '', isNew: true };

// Each window keeps its own memory and shares this computer's store. Both frames send the waiting
// message (under its one request id) and the service refuses it to both. The first window keeps
// the refused text on this computer; the second finds it there as an earlier refusal and appends
// its own copy: the task comes back with the text written twice. Sound: one message refused is
// one text kept, however many windows heard the refusal.
describe('a waiting message refused in two windows', () => {
  it('is kept once', async () => {
    localStorage.setItem('kelvanto:waiting:v1:', JSON.stringify({ [task.id]: { mode: 'task', agent: 'cowork', workspace: '', messages: [{ outgoing: { type: 'user_message', request_id: 'r-1', text: TEXT }, keptAt: Date.now() }] } }));
    // Two windows: the page's modules loaded twice.
    const windows = [];
    for (let n = 0; n < 2; n += 1) {
      vi.resetModules();
      windows.push(await import('./UnsentSenders'));
    }
    for (const { UnsentSenders } of windows) render(<UnsentSenders tasks={[task]} onTaken={() => undefined} />);
    const sockets = QuietSocket.made.filter((k) => k.url.includes(task.id));
    expect(sockets).toHaveLength(2);
    for (const socket of sockets) {
      socket.back();
      expect(socket.sent.some((m) => m.type === 'user_message' && m.request_id === 'r-1')).toBe(true);
    }
    for (const socket of sockets) socket.emit('input_rejected', { request_id: 'r-1', code: 'POLICY_DENIED', message: 'Not allowed for this account.' });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    const kept = JSON.parse(localStorage.getItem('kelvanto:refused:v1:') ?? '{}') as Record<string, { messages: { text: string }[] }>;
    expect(kept[task.id]?.messages.map((m) => m.text)).toEqual([TEXT]);
  });
});
