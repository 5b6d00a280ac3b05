// @vitest-environment jsdom
// A new chat's (or task's) message written while the service was down, and the page reloaded before it was back.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { frameComposer, leaveQuietService, quietService, reloadPage, renderFrame } from './frameTestKit';
import type { HealthAnswer } from '../startup/waitForService';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

const TEXT = 'How high is the evening tide?';

describe('a new conversation\'s message waiting for the connection across a reload', () => {
  // The user opens a chat while the service cannot be reached and sends a question: it waits for
  // the connection, shown as sent, and is kept on this computer as waiting. The page is reloaded
  // before the service is back. A new task's message is sent once the service is back; the chat's
  // is in no list, nothing leads back to it and it never goes out, while this computer keeps it for
  // good. Sound: it is sent once the service is back, as a task's is (the task's row holds).
  it.each(['chat', 'task'] as const)('in a new %s, is sent once the service is back', async (mode) => {
    const health = { text_chat_enabled: true } as HealthAnswer;
    renderFrame(undefined, health);
    if (mode === 'chat') fireEvent.click(within(await screen.findByRole('group', { name: 'Conversation type' })).getByRole('button', { name: 'Chat' }));
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    await waitFor(() => expect(localStorage.getItem('kelvanto:waiting:v1:') ?? '').toContain(TEXT));
    const { kit: reloaded, library } = await reloadPage();
    reloaded.renderFrame(undefined, health);
    await screen.findByLabelText('Message');
    // The service is back: every stream that tries to connect, now and for a while, does.
    const sent = () => reloaded.QuietSocket.made.flatMap((k) => k.sent).filter((m) => m.type === 'user_message' && m.text === TEXT);
    for (let step = 0; step < 20 && sent().length === 0; step += 1) {
      for (const socket of reloaded.QuietSocket.made.filter((k) => k.readyState === 0 && k.url.includes('session-stream'))) {
        socket.back();
        if (socket.url.includes('conversation_mode=chat')) socket.emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
      }
      await library.act(async () => {
        await new Promise((r) => setTimeout(r, 50));
      });
    }
    expect(sent()).toHaveLength(1);
    library.cleanup();
  });

  // Until the service is back, the chat is reached as an unsent task is: by its row in Recent,
  // and by the Chat button, which brings it back instead of opening a fresh chat.
  it('in a new chat, is reached by its row and by the Chat button after the reload', async () => {
    const health = { text_chat_enabled: true } as HealthAnswer;
    renderFrame(undefined, health);
    fireEvent.click(within(await screen.findByRole('group', { name: 'Conversation type' })).getByRole('button', { name: 'Chat' }));
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(localStorage.getItem('kelvanto:waiting:v1:') ?? '').toContain(TEXT));
    const { kit: reloaded, library } = await reloadPage();
    reloaded.renderFrame(undefined, health);
    await library.screen.findByLabelText('Message');
    expect(await reloaded.frameSidebar().findByText(TEXT)).toBeTruthy();
    expect(library.screen.queryByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeNull();
    library.fireEvent.click(library.within(await library.screen.findByRole('group', { name: 'Conversation type' })).getByRole('button', { name: 'Chat' }));
    expect(await library.screen.findByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeTruthy();
    library.cleanup();
  });
});
