// @vitest-environment jsdom
// Retry pressed on a failed round while the connection is down.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QuietSocket, frameComposer, frameSidebar, leaveQuietService, quietService, renderFrame } from '../../frame/frameTestKit';

const row = (session_id: string, title: string) => ({ session_id, title, agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' });
const TEXT = 'Draft the weather brief';
const RECORDING = { role: 'user', text: 'Transcribe this recording.', request_id: 'recording-1' };

// What a read of the stored thread finds, as a case sets it.
let stored: Array<Record<string, unknown>> = [];

beforeEach(() => {
  stored = [];
  quietService(() => [row('listed01', 'Evening rundown'), row('earlier01', 'Morning bulletin')]);
  const quiet = globalThis.fetch;
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    if (new URL(String(input), 'http://127.0.0.1').pathname.endsWith('/messages')) return new Response(JSON.stringify({ messages: stored }), { headers: { 'Content-Type': 'application/json' } });
    return quiet(input, init);
  }));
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
  fireEvent.change(await frameComposer(), { target: { value: TEXT } });
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  const socket = latestSocket('listed01');
  const first = await waitFor(() => {
    const m = socket.sent.find((s) => s.type === 'user_message');
    expect(m).toBeTruthy();
    return m!.request_id!;
  });
  socket.emit('input_ack', { request_id: first });
  socket.emit('turn_start', { request_id: first, input: TEXT });
  socket.emit('assistant_delta', { text: 'The brief', seq: 0, request_id: first });
  socket.emit('turn_end', { status: 'aborted', request_id: first });
  await screen.findByRole('button', { name: 'Retry' });
  return first;
}

// The connection goes; the page tries again at once.
function drop(socket: QuietSocket) {
  socket.readyState = 3;
  act(() => socket.onclose?.({}));
}

// The service is back: the next connection of the session opens and says nothing runs.
async function back(session: string, before: number): Promise<QuietSocket> {
  const socket = await waitFor(() => {
    const found = QuietSocket.made.filter((k) => k.url.includes(session)).slice(before).find((k) => k.readyState === 0);
    expect(found).toBeTruthy();
    return found!;
  }, { timeout: 3000 });
  socket.back();
  return socket;
}

const retriesOn = (socket: QuietSocket) => socket.sent.filter((m) => m.type === 'retry');

describe('Retry pressed while the connection is down', () => {
  // The round fails; the connection goes; the user presses Retry. Meanwhile a recording the service
  // held ran its round and completed. The Retry went out at "ready", and the service ran its last
  // round again: the recording's, completed. Sound: the Retry waits for the stored thread, and goes
  // only if the round it retries is still the last; else it is dropped, and the page says so.
  it('is dropped with a notice once the stored thread shows another round ran since', async () => {
    const first = await failedRound();
    const before = QuietSocket.made.filter((k) => k.url.includes('listed01')).length;
    drop(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }, RECORDING, { role: 'assistant', text: 'The recording, answered.' }];
    const socket = await back('listed01', before);
    await screen.findByText('The retry was not sent: the last round changed while the connection was down, or could not be checked. Nothing was run again.');
    expect(retriesOn(socket)).toEqual([]);
  });

  it('goes once the stored thread shows the round it retries still the last', async () => {
    const first = await failedRound();
    const before = QuietSocket.made.filter((k) => k.url.includes('listed01')).length;
    drop(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }];
    const socket = await back('listed01', before);
    await waitFor(() => expect(retriesOn(socket)).toHaveLength(1));
  });

  // Pressed, then the task left while the connection is still down: the Retry went with the
  // stream client and was never sent. Sound: it is carried as a kept Stop is, and the task shown
  // again sends it once its stored thread shows that round still the last.
  it('is carried when the task is left, and goes when it is shown again', async () => {
    const first = await failedRound();
    drop(latestSocket('listed01'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    stored = [{ role: 'user', text: TEXT, request_id: first }, { role: 'assistant', text: 'The brief' }];
    fireEvent.click(frameSidebar().getByText('Morning bulletin'));
    await waitFor(() => expect(screen.queryByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeNull());
    const before = QuietSocket.made.filter((k) => k.url.includes('listed01')).length;
    fireEvent.click(frameSidebar().getByText('Evening rundown'));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    const socket = await back('listed01', before);
    await waitFor(() => expect(retriesOn(socket)).toHaveLength(1));
    expect(QuietSocket.made.flatMap(retriesOn)).toHaveLength(1);
  });
});
