// @vitest-environment jsdom
// An answer cut off by a drop, and a held recording's round that ran once the service was back.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, frameComposer, freshConversation, leaveQuietService, quietService, storedThreads } from '../../frame/frameTestKit';

const TEXT = 'Draft the weather brief';
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  quietService(() => []);
  storedThreads(() => stored);
});
afterEach(leaveQuietService);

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
