// @vitest-environment jsdom
// What a round read back after a drop shows: a retried round lost with the service, and an answer
// cut off above a later round.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, frameComposer, freshConversation, leaveQuietService, quietService, sendAndFail, storedThreads } from '../../frame/frameTestKit';

const TEXT = 'Draft the weather brief';
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  quietService(() => []);
  storedThreads(() => stored);
});
afterEach(leaveQuietService);

describe('a retried round lost with the service', () => {
  // A chat's round fails with part of its answer; the user presses Retry and the retried round
  // starts under the service's own id; a follow-up sent meanwhile is refused (a round runs). The
  // service dies with the retried round and comes back with nothing running; the stored thread
  // holds the message and the first run's part answer. The page took that part answer, and the
  // failure it showed under it, for the retried round's end: the round read back as completed, and
  // Retry was gone. Sound: the retried round was lost, and fails with Retry.
  it('in a chat, fails again with Retry once read back', async () => {
    const socket = await freshConversation('chat');
    const first = await sendAndFail(socket, TEXT);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket.sent.some((s) => s.type === 'retry')).toBe(true));
    socket.emit('turn_start', { request_id: 'svc-1', input: TEXT });
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull());
    fireEvent.change(await frameComposer(), { target: { value: 'Add the pollen count' } });
    fireEvent.keyDown(await frameComposer(), { key: 'Enter' });
    const second = await waitFor(() => {
      const m = socket.sent.find((s) => s.type === 'user_message' && s.text === 'Add the pollen count');
      expect(m).toBeTruthy();
      return m!.request_id!;
    });
    socket.emit('input_rejected', { request_id: second, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }];
    const next = await dropConnection(socket);
    next.back();
    next.emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    await screen.findByRole('button', { name: 'Retry' });
    expect(document.querySelector('.conversation')?.getAttribute('data-round')).toBe('failed');
  });
});

describe('an answer cut off above a later round', () => {
  // An answer starts streaming (its reasoning so far); the connection drops and the service dies with the round, its answer not
  // stored. Back, the service runs a recording it held ("ready" says a round runs): read back, the thread holds the message and
  // the recording, whose answer comes after. The streamed beginning stayed under the
  // message as if it were the answer, not marked cut off. Sound: its round ended before the
  // recording's started, so what streamed of it is marked cut off.
  it('is marked cut off once the thread shows the later round', async () => {
    const socket = await freshConversation('task');
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const id = await waitFor(() => {
      const m = socket.sent.find((s) => s.type === 'user_message');
      expect(m).toBeTruthy();
      return m!.request_id!;
    });
    socket.emit('input_ack', { request_id: id });
    socket.emit('turn_start', { request_id: id, input: TEXT });
    socket.emit('reasoning_delta', { text: 'Reading the rundown.', seq: 0, request_id: id });
    await screen.findByText('Reading the rundown.');
    stored = [{ role: 'user', text: TEXT, request_id: id }, { role: 'user', text: 'Transcribe this recording.', request_id: 'recording-1' }];
    const next = await dropConnection(socket);
    next.readyState = 1;
    act(() => next.onopen?.({}));
    next.emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    await screen.findByText('Transcribe this recording.', { selector: '[data-testid="user-message"]' });
    next.emit('assistant_message', { text: 'The recording, answered.', request_id: 'recording-1' });
    next.emit('turn_done', { status: 'completed', request_id: 'recording-1' });
    await screen.findByText('The recording, answered.');
    expect(screen.getByTestId('answer-cut-off')).toBeTruthy();
  });
});
