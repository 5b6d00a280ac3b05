// @vitest-environment jsdom
// A new task's message that the frame sent while the task was not shown, refused by the service,
// and the page reloaded before the user opened the task again.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { leaveQuietService, quietService, reloadPage, sentFromFrame } from './frameTestKit';

const EARLIER = { session_id: 'earlier01', title: 'Morning bulletin', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };
beforeEach(() => quietService(() => [EARLIER]));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';

// The user writes a new task while the service is down and looks at an earlier task. The service
// comes back, the frame sends the message, and the service refuses it (a policy). The text waits
// aside in the page's memory only, and the message is no longer kept on this computer: a reload
// (or the app started again) before the user opens the task loses what they wrote, with no word;
// the task is gone from Recent and "New task" opens an empty one. Sound: a refused message is kept
// as the waiting one was, until the user has it back.
describe('a new task\'s message refused while the frame sent it, then a reload', () => {
  it('keeps the text within reach after the reload', async () => {
    const { socket, message } = await sentFromFrame(TEXT, 'Morning bulletin');
    socket.emit('input_rejected', { request_id: message.request_id, code: 'POLICY_DENIED', message: 'Not allowed for this account.' });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    const { kit, library } = await reloadPage();
    kit.renderFrame();
    const bar = () => within(document.querySelector('.sidebar') as HTMLElement);
    fireEvent.click(await bar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    fireEvent.click(bar().getByRole('button', { name: 'New task' }));
    await screen.findByLabelText('Message');
    const aside = screen.queryByTestId('refused-message');
    if (aside) fireEvent.click(within(aside).getByRole('button', { name: 'Restore' }));
    await waitFor(async () => expect(((await screen.findByLabelText('Message')) as HTMLTextAreaElement).value).toBe(TEXT), { timeout: 2000 });
    library.cleanup();
  });
});
