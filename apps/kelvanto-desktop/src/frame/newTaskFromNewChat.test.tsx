// @vitest-environment jsdom
// "New task" pressed from a new chat while a new task's draft is unsent.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { frameComposer, frameSidebar, leaveQuietService, quietService, renderFrame } from './frameTestKit';
import type { HealthAnswer } from '../startup/waitForService';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

const TEXT = 'Draft the evening rundown';

// The user types a new task, switches to Chat (a new chat opens) and presses "New task": an empty
// task opens, as if from a new task in view, because "New task" counts any new conversation in view
// as the one to leave for a fresh task. Sound: from a chat, "New task" brings back the unsent task
// with its draft, as it does from an earlier task.
describe('"New task" from a new chat', () => {
  it('brings back the unsent task with its draft', async () => {
    renderFrame(undefined, { text_chat_enabled: true } as HealthAnswer);
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(within(await screen.findByRole('group', { name: 'Conversation type' })).getByRole('button', { name: 'Chat' }));
    await screen.findByLabelText('Message');
    expect((await frameComposer()).value).toBe('');
    fireEvent.click(frameSidebar().getByRole('button', { name: 'New task' }));
    await waitFor(async () => expect((await frameComposer()).value).toBe(TEXT), { timeout: 1000 });
  });
});
