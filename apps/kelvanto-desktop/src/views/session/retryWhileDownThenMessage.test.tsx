// @vitest-environment jsdom
// Retry pressed on a failed round while the connection is down, then a message sent before it is back.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, frameComposer, leaveQuietService, listedTaskService, openListedTask, sendAndFail } from '../../frame/frameTestKit';

const TEXT = 'Draft the weather brief';
const FOLLOW_UP = 'Add the pollen count';
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  listedTaskService(() => stored);
});
afterEach(leaveQuietService);

describe('Retry pressed while down, then a message', () => {
  // The round fails; the connection goes; the user presses Retry (held for the stored thread) and
  // then sends a follow-up. The connection is back and the stored thread, read before the follow-up
  // is stored, still ends with the failed round: the page sends the follow-up first and the Retry
  // after it, so the service (which runs its last round again) retries the follow-up's round, or
  // refuses the Retry as a round runs, and the round the user asked to retry never runs. Sound: the
  // Retry goes ahead of what was sent after it, or is dropped with a word; never behind it.
  it('never goes out behind the message sent after it', async () => {
    const first = await openListedTask();
    const failed = await sendAndFail(first, TEXT);
    const socket = await dropConnection(first);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    fireEvent.change(await frameComposer(), { target: { value: FOLLOW_UP } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    stored = [{ role: 'user', text: TEXT, request_id: failed }, { role: 'assistant', text: 'The brief' }];
    socket.back();
    const order = () => socket.sent.flatMap((m) => (m.type === 'retry' ? ['retry'] : m.type === 'user_message' && m.text === FOLLOW_UP ? ['follow-up'] : []));
    await waitFor(() => expect(order()).toContain('follow-up'));
    await waitFor(() => expect(order().includes('retry') || screen.queryByText(/The retry was not sent/) !== null).toBe(true));
    // (A Retry dropped is not in the order at all.)
    expect(order().lastIndexOf('retry')).toBeLessThan(order().indexOf('follow-up'));
  });
});
