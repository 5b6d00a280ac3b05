// @vitest-environment jsdom
// Retry pressed while the connection is down, a round stored with no request id run meanwhile.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, leaveQuietService, listedTaskService, openListedTask, sendAndFail } from '../../frame/frameTestKit';

const TEXT = 'Draft the weather brief';
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  listedTaskService(() => stored);
});
afterEach(leaveQuietService);

describe('Retry pressed while down, another round stored meanwhile with no request id', () => {
  // The round fails; the connection goes; the user presses Retry. Meanwhile a held recording runs
  // its round, stored with no request id. The stored thread, read back, holds the failed message
  // (with its id) and the recording's message after it: the round retried is plainly no longer the
  // last. The page lets the Retry go because the last message has no id, and the service runs the
  // recording's round again, one the user never asked to retry. Sound: a message stored after the
  // retried one means the last round changed: the Retry is dropped, with the notice.
  it('is dropped once the thread shows a round after the retried message', async () => {
    const first = await openListedTask();
    const failed = await sendAndFail(first, TEXT);
    const socket = await dropConnection(first);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: failed }, { role: 'assistant', text: 'The brief' }, { role: 'user', text: 'Transcribe this recording.' }, { role: 'assistant', text: 'The recording, answered.' }];
    socket.back();
    await waitFor(() => expect(socket.sent.some((m) => m.type === 'retry') || screen.queryByText(/The retry was not sent/) !== null).toBe(true));
    expect(socket.sent.filter((m) => m.type === 'retry')).toEqual([]);
  });
});
