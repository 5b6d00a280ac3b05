// @vitest-environment jsdom
// Retry pressed on a failed round, and a message sent before the retried round's start is heard.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { frameComposer, freshConversation, leaveQuietService, quietService } from '../../frame/frameTestKit';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

const shownMessages = () => screen.queryAllByTestId('user-message').map((m) => m.textContent);

describe('Retry, then a message sent before the retried round starts', () => {
  // A chat's round fails; the user presses Retry and, before the retried round's start arrives,
  // sends a follow-up (in a chat Enter works while the round is shown running). The service ran
  // the retry first and refuses the follow-up. The retried round starts under the service's own id
  // with the first message's text: the page no longer takes it for the retry (the follow-up is now
  // the last message) and shows the first message a second time, with its answer under it, so the
  // chat counts an answer turn too many. Sound: the retried round is the retry's, whatever was sent
  // after it, and each message shows once. (In a task the follow-up is guidance, and it holds.)
  it.each(['chat', 'task'] as const)('in a %s, the retried message shows once', async (mode) => {
    const socket = await freshConversation(mode);
    fireEvent.change(await frameComposer(), { target: { value: 'Draft the weather brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const first = await waitFor(() => {
      const m = socket.sent.find((s) => s.type === 'user_message');
      expect(m).toBeTruthy();
      return m!;
    });
    socket.emit('input_ack', { request_id: first.request_id });
    socket.emit('turn_start', { request_id: first.request_id, input: 'Draft the weather brief' });
    socket.emit('assistant_delta', { text: 'The brief', seq: 0, request_id: first.request_id });
    socket.emit('turn_end', { status: 'aborted', request_id: first.request_id });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket.sent.some((s) => s.type === 'retry')).toBe(true));
    fireEvent.change(await frameComposer(), { target: { value: 'Add the pollen count' } });
    fireEvent.keyDown(await frameComposer(), { key: 'Enter' });
    const second = socket.sent.find((s) => s.type === 'user_message' && s.text === 'Add the pollen count') as { request_id: string; steering?: boolean } | undefined;
    socket.emit('turn_start', { request_id: 'svc-1', input: 'Draft the weather brief' });
    // Guidance joins the retried round; a chat's message is refused while it runs.
    if (second?.steering === true) {
      socket.emit('input_ack', { request_id: second.request_id });
      socket.emit('turn_start', { request_id: second.request_id, input: 'Add the pollen count', steering: true });
    } else if (second) socket.emit('input_rejected', { request_id: second.request_id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    socket.emit('assistant_message', { text: 'The weather brief, whole.', request_id: 'svc-1' });
    socket.emit('turn_done', { status: 'completed', request_id: 'svc-1' });
    await screen.findByText('The weather brief, whole.');
    expect(shownMessages().filter((t) => t === 'Draft the weather brief')).toHaveLength(1);
  });
});
