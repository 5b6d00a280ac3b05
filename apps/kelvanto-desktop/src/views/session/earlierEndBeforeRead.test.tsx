// @vitest-environment jsdom
// A conversation opened while the service delivers the end of an earlier round again, before the
// stored thread the view reads on opening has answered.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectingSocket, frameSidebar, leaveQuietService, renderFrame, serviceHoldingThread } from '../../frame/frameTestKit';
import { forgetComposers } from './drafts';

const FIRST = 'The weather brief, whole.';
const SECOND = 'The pollen count is high today.';

let mode: 'task' | 'chat' = 'task';
let release: () => void = () => undefined;
const row = () => ({ session_id: 'listed01', title: 'Evening rundown', agent: 'cowork', workspace: '', conversation_mode: mode, updated_at: '2026-12-01T08:00:00Z' });
// The stored thread: two rounds, the second the last; its read answers when the case releases it.
const stored = (first: unknown[]) => [
  { role: 'user', text: 'Draft the weather brief', request_id: 'r1' },
  ...first,
  { role: 'user', text: 'Add the pollen count', request_id: 'r2' },
  { role: 'assistant', text: SECOND, request_id: 'r2' },
];
let thread: unknown[] = [];

beforeEach(() => {
  release = serviceHoldingThread(() => [row()], () => thread);
});
afterEach(() => {
  leaveQuietService();
  forgetComposers();
});

// Each item's words (a chat answer's action buttons are not its words).
const words = (e: Element) => {
  const copy = e.cloneNode(true) as Element;
  copy.querySelectorAll('.answer-actions').forEach((a) => a.remove());
  return copy.textContent?.replace(/\s+/g, ' ').trim() ?? '';
};
const shown = () => [...document.querySelectorAll('[data-testid="user-message"], [data-testid="assistant-message"], .notice')].map(words);

// Two rounds ran, the second the last. The user opens the conversation; its stream is ready at
// once and the service delivers the first round's end again, naming that round (as a service that
// replays the last ends it sent to a new connection does), before the stored thread the view reads
// on opening has answered. The view holds that end for the thread, then applies it by position:
// the first answer shows a second time under the second message (in a chat, an answer turn too
// many), and a failure of the first round shows under the second round's answer. Sound: an end of a
// round the stored thread shows over and shown adds nothing, and nothing follows the last answer.
describe('an earlier round\'s end delivered again while the conversation opens', () => {
  it.each([
    ['task', 'completed', [{ role: 'assistant', text: FIRST, request_id: 'r1' }], [['assistant_message', { text: FIRST, request_id: 'r1' }], ['turn_done', { status: 'completed', request_id: 'r1' }]]],
    ['chat', 'completed', [{ role: 'assistant', text: FIRST, request_id: 'r1' }], [['assistant_message', { text: FIRST, request_id: 'r1' }], ['turn_done', { status: 'completed', request_id: 'r1' }]]],
    ['task', 'failed', [], [['turn_end', { status: 'aborted', request_id: 'r1' }]]],
  ] as const)('in a %s whose first round %s, the thread shows each round once, the last answer last', async (kind, _ended, first, events) => {
    mode = kind;
    thread = stored([...first]);
    renderFrame();
    fireEvent.click(await frameSidebar().findByText('Evening rundown'));
    const socket = await connectingSocket('listed01');
    socket.readyState = 1;
    act(() => socket.onopen?.({}));
    socket.emit('ready', { conversation_mode: kind, running: false, execution: { state: 'completed' } });
    for (const [type, data] of events) socket.emit(type, data);
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 50));
    });
    await screen.findByText(SECOND);
    expect(screen.queryAllByText(FIRST).length).toBeLessThanOrEqual(1);
    expect(screen.getAllByText(SECOND)).toHaveLength(1);
    expect(shown().at(-1)).toBe(SECOND);
  });
});
