// @vitest-environment jsdom
// A round the service lost when it stopped mid-answer, and another round (a recording it held)
// that runs once it is back.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QuietSocket, frameComposer, freshConversation, leaveQuietService, quietService } from '../../frame/frameTestKit';
import { forgetComposers } from './drafts';

let stored: unknown[] = [];
beforeEach(() => {
  quietService(() => []);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      const body = path.endsWith('/messages') ? { messages: stored } : path === '/v1/sessions' ? { sessions: [] } : {};
      return new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
    }),
  );
});
afterEach(() => {
  leaveQuietService();
  forgetComposers();
});

const TEXT = 'Draft the weather brief';
const RECORDING = 'Transcribe this recording.';

// A task's answer streams (its reasoning, and some text or none yet); the service stops and comes
// back, its round lost (nothing of it stored), and runs the recording the user sent during that
// round, which it held until the round ended. The page reads the stored thread back and the
// recording's round completes. The lost round's partial answer stays as if it were whole: no "cut
// off" mark, no failure under it, so the user is never told the round did not complete (when the
// service comes back idle, the same round is marked cut off and failed). Sound: a round the stored
// thread shows over without an answer is cut off and failed, whatever ran after it.
describe('a round lost with the service, a held recording run after it', () => {
  it.each([
    ['its reasoning only', false],
    ['some of its text', true],
  ] as const)('with %s streamed, its answer is marked cut off and its round failed', async (_case, withText) => {
    const socket = await freshConversation('task');
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const id = socket.sent.find((s) => s.type === 'user_message')!.request_id!;
    socket.emit('input_ack', { request_id: id });
    socket.emit('turn_start', { request_id: id, input: TEXT });
    socket.emit('reasoning_delta', { text: 'Reading the rundown.', seq: 0, request_id: id });
    if (withText) socket.emit('assistant_delta', { text: 'The bulletin ', seq: 1, request_id: id });
    const before = QuietSocket.made.length;
    act(() => {
      socket.readyState = 3;
      socket.onclose?.({});
    });
    stored = [
      { role: 'user', text: TEXT, request_id: id },
      { role: 'user', text: RECORDING, request_id: 'recording-1' },
    ];
    const next = await waitFor(() => {
      const k = QuietSocket.made.slice(before).find((s) => s.readyState === 0);
      expect(k).toBeTruthy();
      return k!;
    }, { timeout: 3000 });
    next.readyState = 1;
    act(() => next.onopen?.({}));
    next.emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    next.emit('assistant_message', { text: 'The recording asks for rain.', request_id: 'recording-1' });
    next.emit('turn_done', { status: 'completed', request_id: 'recording-1' });
    await screen.findByText('The recording asks for rain.');
    const thread = [...document.querySelectorAll('[data-testid="user-message"], [data-testid="assistant-message"], .notice')];
    const lostAnswer = thread.findIndex((e) => e.textContent?.includes('Reading the rundown.'));
    const recording = thread.findIndex((e) => e.textContent?.includes(RECORDING));
    expect(thread[lostAnswer]!.querySelector('[data-testid="answer-cut-off"]')).not.toBeNull();
    expect(thread.slice(lostAnswer + 1, recording).some((e) => e.classList.contains('notice'))).toBe(true);
  });
});
