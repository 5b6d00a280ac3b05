// @vitest-environment jsdom
// A task opened while a held recording's round runs, the round before it having failed while the
// task was not shown.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectingSocket, frameSidebar, leaveQuietService, renderFrame, serviceHoldingThread } from '../../frame/frameTestKit';
import { forgetComposers } from './drafts';

const ANSWER = 'The recording asks for the pollen count.';
const row = { session_id: 'listed01', title: 'Evening rundown', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };
let release: () => void = () => undefined;

const thread = [
  { role: 'user', text: 'Draft the weather brief', request_id: 'r1' },
  { role: 'user', text: 'Transcribe this recording.', request_id: 'recording-1' },
];
beforeEach(() => {
  release = serviceHoldingThread(() => [row], () => thread);
});
afterEach(() => {
  leaveQuietService();
  forgetComposers();
});

// The user sent a message and a recording (held while the round ran), and looked at another task.
// The round failed, and the recording's round started. The user opens the task again: its "ready"
// says a round runs, and the service delivers the failed round's end again (naming that round)
// before the stored thread has answered. Once it has, the view applies that failure by position:
// below the recording, the running round shown failed, with Retry and no Stop; pressed, that Retry
// waits for a round that never starts, and the recording's answer, when it comes, is not shown.
// Sound: the earlier round's failure stays with its round; the running round shows running, with
// Stop, and its answer shows when it comes.
describe('a held recording\'s round running when its task is opened, the round before having failed unseen', () => {
  it('shows running with Stop, and its answer once it ends, Retry pressed or not', async () => {
    renderFrame();
    fireEvent.click(await frameSidebar().findByText('Evening rundown'));
    const socket = await connectingSocket('listed01');
    socket.readyState = 1;
    act(() => socket.onopen?.({}));
    socket.emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    socket.emit('turn_end', { status: 'aborted', request_id: 'r1' });
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 50));
    });
    await screen.findByText('Transcribe this recording.');
    const stopShown = screen.queryByRole('button', { name: 'Stop task' }) !== null;
    const retry = screen.queryByRole('button', { name: 'Retry' });
    if (retry) fireEvent.click(retry);
    socket.emit('assistant_message', { text: ANSWER, request_id: 'recording-1' });
    socket.emit('turn_done', { status: 'completed', request_id: 'recording-1' });
    await waitFor(() => expect(screen.queryAllByText(ANSWER)).toHaveLength(1), { timeout: 2000 });
    expect(stopShown).toBe(true);
    expect(retry).toBeNull();
  });
});
