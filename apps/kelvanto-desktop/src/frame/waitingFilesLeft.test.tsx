// @vitest-environment jsdom
// A message waiting on this computer for a week, its files' contents left behind: it is not sent
// without them.
import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectingSocket, frameSidebar, leaveQuietService, quietService, renderFrame } from './frameTestKit';
import { forgetComposers, WAITING_KEY } from '../views/session/drafts';

const row = (session_id: string, title: string) => ({ session_id, title, agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' });
beforeEach(() => quietService(() => [row('listed01', 'Evening rundown'), row('earlier01', 'Morning bulletin')]));
afterEach(() => {
  leaveQuietService();
  forgetComposers();
});

const TEXT = 'Draft the weather brief';
const WEEK = 7 * 24 * 60 * 60 * 1000;

// The message waited in a task the service lists that the user never opened again. Sent as it is
// kept now it would run without the file the user attached: its card asks for the file instead,
// offering only Remove. Within the week it goes as written, file included.
describe('a waiting message of a task opened again', () => {
  it.each([
    ['a day', 24 * 60 * 60 * 1000, false],
    ['eight days', WEEK + 24 * 60 * 60 * 1000, true],
  ] as const)('kept for %s', async (_case, age, left) => {
    const message = { type: 'user_message', request_id: 'r-wait', text: TEXT, attachments: [{ name: 'notes.txt', mime_type: 'text/plain', data: 'data:text/plain;base64,ZmFjdHM=' }], mode: 'interactive', auto_route: true };
    const waiting = { mode: 'task', agent: 'cowork', workspace: '', listed: true, messages: [{ outgoing: message, keptAt: Date.now() - age, files: ['notes.txt'] }] };
    localStorage.setItem(`${WAITING_KEY}:`, JSON.stringify({ listed01: waiting }));
    renderFrame();
    fireEvent.click(await frameSidebar().findByText('Evening rundown'));
    const socket = await connectingSocket('listed01');
    socket.back();
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    const sent = socket.sent.filter((m) => m.type === 'user_message');
    if (left) {
      expect(sent).toEqual([]);
      const card = await screen.findByTestId('message-not-received');
      expect(card.textContent).toContain('Its files could not be kept on this computer');
      expect(within(card).queryByRole('button', { name: 'Retry' })).toBeNull();
      expect(within(card).getByRole('button', { name: 'Remove' })).toBeTruthy();
      expect(localStorage.getItem(`${WAITING_KEY}:`) ?? '').not.toContain(TEXT);
    } else {
      expect(sent.map((m) => (m as Record<string, unknown>).attachments)).toEqual([message.attachments]);
    }
  });
});
