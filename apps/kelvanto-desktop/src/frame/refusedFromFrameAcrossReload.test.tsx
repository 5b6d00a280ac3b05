// @vitest-environment jsdom
// A new task's message that the frame sent while the task was not shown, refused by the service,
// and the page reloaded before the user opened the task again.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EARLIER_TASK, leaveQuietService, newTaskTextAfterReload, quietService, refusedFromFrame } from './frameTestKit';

beforeEach(() => quietService(() => [EARLIER_TASK]));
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
    await refusedFromFrame(TEXT);
    expect(await newTaskTextAfterReload(TEXT)).toBe(TEXT);
  });
});
