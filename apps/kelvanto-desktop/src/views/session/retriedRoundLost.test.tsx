// @vitest-environment jsdom
// A retried round lost with the service, read back after the connection is back.
import { fireEvent, screen, waitFor } from '@testing-library/react';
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
