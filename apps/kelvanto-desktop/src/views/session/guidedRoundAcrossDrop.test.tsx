// @vitest-environment jsdom
// A round given guidance by the user, its connection lost mid-answer, that the service completed.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QuietSocket, dropConnection, frameComposer, leaveQuietService, listedTaskService, openListedTask } from '../../frame/frameTestKit';

const TEXT = 'Draft the weather brief';
const GUIDANCE = 'Keep it under a minute';
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  listedTaskService(() => stored);
});
afterEach(leaveQuietService);

const sentText = (socket: QuietSocket, text: string) =>
  waitFor(() => {
    const m = socket.sent.find((s) => s.type === 'user_message' && s.text === text);
    expect(m).toBeTruthy();
    return m!.request_id!;
  });

describe('a guided round whose connection went mid-answer', () => {
  // A task's round streams; the user gives it guidance, which it takes; the connection goes while
  // the answer streams. The service completes the round: its stored thread holds the message, the
  // guidance (stored as a plain message) and the whole answer. Read back, the guidance must not
  // count as a later round: the round completed, with no "did not complete" notice and nothing
  // cut off.
  it('reads back as completed, with no failure', async () => {
    const first = await openListedTask();
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const id = await sentText(first, TEXT);
    first.emit('input_ack', { request_id: id });
    first.emit('turn_start', { request_id: id, input: TEXT });
    first.emit('assistant_delta', { text: 'The brief', seq: 0, request_id: id });
    fireEvent.change(await frameComposer(), { target: { value: GUIDANCE } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const guidance = await sentText(first, GUIDANCE);
    first.emit('input_ack', { request_id: guidance });
    first.emit('turn_start', { request_id: guidance, input: GUIDANCE, steering: true });
    first.emit('assistant_delta', { text: ' so far', seq: 1, request_id: id });
    const socket = await dropConnection(first);
    stored = [{ role: 'user', text: TEXT, request_id: id }, { role: 'user', text: GUIDANCE, request_id: guidance }, { role: 'assistant', text: 'The brief so far, whole and short.', request_id: id }];
    socket.back();
    await screen.findByText('The brief so far, whole and short.');
    await new Promise((r) => setTimeout(r, 300));
    expect(screen.queryByText(/This round did not complete/)).toBeNull();
    expect(screen.queryByText(/cut off/i)).toBeNull();
  });
});
