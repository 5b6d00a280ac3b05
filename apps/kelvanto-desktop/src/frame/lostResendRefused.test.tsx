// @vitest-environment jsdom
// A message the service lost, sent again from its card and refused.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QuietSocket, frameComposer, frameSidebar, leaveQuietService, quietService, renderFrame } from './frameTestKit';

const row = (session_id: string, title: string) => ({ session_id, title, agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' });
beforeEach(() => quietService(() => [row('listed01', 'Evening rundown'), row('earlier01', 'Morning bulletin')]));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';
const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 50));
  });

describe('a lost message sent again and refused', () => {
  // A task holds a message the service lost, with its card (kept on this computer). Another round
  // runs (another window's); the user presses Retry on the card and the service refuses the message.
  // The text goes back to the composer, but the message stays kept as lost: once the user has
  // looked at another task and come back (or reloaded), its card offers Retry again while the
  // composer still holds the text, so sending both orders the work twice. Sound: the refused
  // message is in one place, the composer or its card.
  it('is back in one place after the task was left and opened again', async () => {
    const message = { type: 'user_message', request_id: 'r-lost', text: TEXT, mode: 'interactive', auto_route: true };
    const lost = { mode: 'task', agent: 'cowork', workspace: '', listed: true, messages: [{ requestId: 'r-lost', text: TEXT, attachments: [], outgoing: message }] };
    localStorage.setItem('kelvanto:not-received:v1:', JSON.stringify({ listed01: lost }));
    renderFrame();
    fireEvent.click(await frameSidebar().findByText('Evening rundown'));
    const socket = await waitFor(() => {
      const found = QuietSocket.made.find((k) => k.url.includes('listed01') && k.readyState === 0);
      expect(found).toBeTruthy();
      return found!;
    });
    socket.readyState = 1;
    act(() => socket.onopen?.({}));
    socket.emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    fireEvent.click(within(await screen.findByTestId('message-not-received')).getByRole('button', { name: 'Retry' }));
    expect(socket.sent.filter((m) => m.type === 'user_message' && m.request_id === 'r-lost')).toHaveLength(1);
    socket.emit('input_rejected', { request_id: 'r-lost', code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    await settle();
    fireEvent.click(frameSidebar().getByText('Morning bulletin'));
    await settle();
    fireEvent.click(frameSidebar().getByText('Evening rundown'));
    await settle();
    const places = [
      screen.queryAllByTestId('message-not-received').length > 0,
      (await frameComposer()).value.includes(TEXT),
      screen.queryAllByTestId('refused-message').length > 0,
    ];
    expect(places.filter(Boolean)).toHaveLength(1);
  });
});
