// @vitest-environment jsdom
// A new task's message that the frame sent while the task was not shown, and the task's own view
// opened before the service answered: what that view does with a message that already went out.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QuietSocket, frameComposer as composer, frameSidebar as sidebar, leaveQuietService, quietService, reloadPage, renderFrame, sentFromFrame } from './frameTestKit';

const EARLIER = { session_id: 'earlier01', title: 'Morning bulletin', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };

let listed: unknown[] = [];
beforeEach(() => {
  listed = [EARLIER];
  quietService(() => listed);
});
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';

describe('a new task whose message the frame sent, opened before the service answered', () => {
  // The message is sent while the service is down; the user looks at an earlier task; the service
  // comes back and the frame sends the message for the task (the service takes it and starts its
  // round, its answer not heard yet). The user opens the task's row: its own view connects slowly,
  // shows the message on its way with Stop, and the user presses Stop. The view takes the message
  // for one that never left the page and hands it back to the composer, though the frame sent it
  // and the service runs it: one more Send orders the work twice. Sound: a message the frame
  // sent counts as gone out, and a Stop does not hand it back.
  it('a Stop pressed while the task connects leaves the message the frame sent where it is', async () => {
    await sentFromFrame(TEXT, 'Morning bulletin');
    const before = QuietSocket.made.length;
    fireEvent.click(sidebar().getByText(TEXT));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    // The view's own stream is still connecting.
    await waitFor(() => expect(QuietSocket.made.slice(before).some((k) => k.url.includes('session-stream'))).toBe(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect((await composer()).value).toBe('');
    expect(screen.getByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeTruthy();
  });
});

describe('a message that went out before the page was reloaded', () => {
  // A task the service lists; its message went out just before the page was reloaded, and the
  // service took it (the reload came before its answer). After the reload the message is kept on
  // this computer as waiting. The user opens the task; while its stream connects the message shows
  // on its way with Stop, and the user presses Stop: the view takes it for one that never left the
  // page and hands it back to the composer, though the service has it and runs it. Sound: the page
  // keeps that the message went out with it, and a Stop does not hand it back as unsent.
  it('a Stop pressed while the task connects after a reload leaves that message where it is', async () => {
    const task = { ...EARLIER, session_id: 'listed01', title: 'Evening rundown', updated_at: '2026-12-02T08:00:00Z' };
    listed = [task, EARLIER];
    const openTask = async () => {
      fireEvent.click(await sidebar().findByText('Evening rundown'));
      return waitFor(() => {
        const socket = QuietSocket.made.find((k) => k.url.includes('listed01') && k.readyState === 0);
        expect(socket).toBeTruthy();
        return socket!;
      });
    };
    renderFrame();
    (await openTask()).back();
    fireEvent.change(await composer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(QuietSocket.made.some((k) => k.sent.some((m) => m.type === 'user_message' && m.text === TEXT))).toBe(true));
    const { kit: reloaded, library } = await reloadPage();
    reloaded.renderFrame();
    fireEvent.click(await sidebar().findByText('Evening rundown'));
    await waitFor(() => expect(reloaded.QuietSocket.made.some((k) => k.url.includes('listed01'))).toBe(true));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await library.act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect((await composer()).value).toBe('');
    expect(screen.getByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeTruthy();
    library.cleanup();
  });
});
