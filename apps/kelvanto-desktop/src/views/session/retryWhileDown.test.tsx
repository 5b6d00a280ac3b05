// @vitest-environment jsdom
// Retry pressed on a failed round while the connection is down.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QuietSocket, dropConnection, frameSidebar, leaveQuietService, nextConnection, quietService, renderFrame, sendAndFail, storedThreads } from '../../frame/frameTestKit';

const row = (session_id: string, title: string) => ({ session_id, title, agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' });
const TEXT = 'Draft the weather brief';
const RECORDING = { role: 'user', text: 'Transcribe this recording.', request_id: 'recording-1' };

// What a read of the stored thread finds, as a case sets it.
let stored: unknown[] = [];

beforeEach(() => {
  stored = [];
  quietService(() => [row('listed01', 'Evening rundown'), row('earlier01', 'Morning bulletin')]);
  storedThreads(() => stored);
});
afterEach(leaveQuietService);

const latestSocket = (session: string) => QuietSocket.made.filter((k) => k.url.includes(session)).at(-1)!;

// The listed task opened, its connection up, a message sent whose round fails; answers that
// message's request id.
async function failedRound(): Promise<string> {
  renderFrame();
  fireEvent.click(await frameSidebar().findByText('Evening rundown'));
  await waitFor(() => expect(QuietSocket.made.some((k) => k.url.includes('listed01'))).toBe(true));
  latestSocket('listed01').back();
  return sendAndFail(latestSocket('listed01'), TEXT);
}

const retriesOn = (socket: QuietSocket) => socket.sent.filter((m) => m.type === 'retry');

describe('Retry pressed while the connection is down', () => {
  // The round fails; the connection goes; the user presses Retry. Meanwhile a recording the service
  // held ran its round and completed. The Retry went out at "ready", and the service ran its last
  // round again: the recording's, completed. Sound: the Retry waits for the stored thread, and goes
  // only if the round it retries is still the last; else it is dropped, and the page says so.
  it('is dropped with a notice once the stored thread shows another round ran since', async () => {
    const first = await failedRound();
    const socket = await dropConnection(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }, RECORDING, { role: 'assistant', text: 'The recording, answered.' }];
    socket.back();
    await screen.findByText('The retry was not sent: the last round changed while the connection was down, or could not be checked. Nothing was run again.');
    expect(retriesOn(socket)).toEqual([]);
  });

  it('goes once the stored thread shows the round it retries still the last', async () => {
    const first = await failedRound();
    const socket = await dropConnection(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }];
    socket.back();
    await waitFor(() => expect(retriesOn(socket)).toHaveLength(1));
  });

  // Pressed, then the task left while the connection is still down: the Retry went with the
  // stream client and was never sent. Sound: it is carried as a kept Stop is, and the task shown
  // again sends it once its stored thread shows that round still the last.
  it('is carried when the task is left, and goes when it is shown again', async () => {
    const first = await failedRound();
    await dropConnection(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }];
    fireEvent.click(frameSidebar().getByText('Morning bulletin'));
    await waitFor(() => expect(screen.queryByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeNull());
    const before = QuietSocket.made.length;
    fireEvent.click(frameSidebar().getByText('Evening rundown'));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    const socket = await nextConnection(before);
    socket.back();
    await waitFor(() => expect(retriesOn(socket)).toHaveLength(1));
    expect(QuietSocket.made.flatMap(retriesOn)).toHaveLength(1);
  });
});
