// @vitest-environment jsdom
// A new task's message the frame sent and the service refused, looked at once in its task without
// being restored, and the page reloaded.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { frameSidebar, leaveQuietService, quietService, reloadPage, sentFromFrame } from './frameTestKit';

const EARLIER = { session_id: 'earlier01', title: 'Morning bulletin', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };
beforeEach(() => quietService(() => [EARLIER]));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';

// The refused text is kept on this computer only until its task is shown: opening the task takes
// it out of the store into the page's memory, and leaving the task without pressing Restore keeps
// it in memory only. A reload then loses what the user wrote, with no word: the task is gone from
// Recent and "New task" opens an empty one. Sound: the refused text stays on this computer until
// the user has it back in a composer (or removes it).
describe('a refused message looked at but not restored, then a reload', () => {
  it('keeps the text within reach after the reload', async () => {
    const { socket, message } = await sentFromFrame(TEXT, 'Morning bulletin');
    socket.emit('input_rejected', { request_id: message.request_id, code: 'POLICY_DENIED', message: 'Not allowed for this account.' });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    // The user opens the task, sees the refused message, and goes back to the earlier task.
    fireEvent.click(frameSidebar().getByRole('button', { name: 'New task' }));
    await screen.findByTestId('refused-message');
    fireEvent.click(await frameSidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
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
