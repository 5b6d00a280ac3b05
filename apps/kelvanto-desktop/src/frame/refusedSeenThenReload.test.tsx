// @vitest-environment jsdom
// A new task's message the frame sent and the service refused, looked at once in its task without
// being restored, and the page reloaded.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EARLIER_TASK, frameSidebar, leaveQuietService, newTaskTextAfterReload, quietService, refusedFromFrame } from './frameTestKit';

beforeEach(() => quietService(() => [EARLIER_TASK]));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';

// The refused text is kept on this computer only until its task is shown: opening the task takes
// it out of the store into the page's memory, and leaving the task without pressing Restore keeps
// it in memory only. A reload then loses what the user wrote, with no word: the task is gone from
// Recent and "New task" opens an empty one. Sound: the refused text stays on this computer until
// the user has it back in a composer (or removes it).
describe('a refused message looked at but not restored, then a reload', () => {
  it('keeps the text within reach after the reload', async () => {
    await refusedFromFrame(TEXT);
    // The user opens the task, sees the refused message, and goes back to the earlier task.
    fireEvent.click(frameSidebar().getByRole('button', { name: 'New task' }));
    await screen.findByTestId('refused-message');
    fireEvent.click(await frameSidebar().findByText(EARLIER_TASK.title));
    await waitFor(() => expect(screen.getByText(EARLIER_TASK.title, { selector: '.row.active .row-title' })).toBeTruthy());
    expect(await newTaskTextAfterReload(TEXT)).toBe(TEXT);
  });
});
