// @vitest-environment jsdom
// A Stop pressed once "ready" said a round runs, while the page's own message still waits.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, frameComposer, freshConversation, leaveQuietService, pressStop, quietService, sentUserMessage } from '../../frame/frameTestKit';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

describe('a Stop pressed after "ready" said a round runs', () => {
  // The connection drops; the user sends a message while it is down. The service meanwhile runs a
  // recording it held. The connection is back: "ready" says a round runs, and the message goes out
  // (the service will refuse it: a round already runs). The user presses Stop on the round shown
  // running: the Stop named the page's own message, so the service, running the recording's round,
  // ignored it and that round ran on. Sound: the Stop is for the round "ready" reported, so it
  // names no round of the page's and the service stops the round that runs.
  it.each(['task', 'chat'] as const)('in a %s, reaches the round "ready" reported, not the message still waiting', async (mode) => {
    const socket = await dropConnection(await freshConversation(mode));
    fireEvent.change(await frameComposer(), { target: { value: 'Add the pollen count' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    socket.readyState = 1;
    act(() => socket.onopen?.({}));
    socket.emit('ready', { conversation_mode: mode, running: true, execution: { state: 'running' } });
    const message = await sentUserMessage(socket);
    const stops = await pressStop(socket, mode);
    expect(stops).toHaveLength(1);
    expect(stops[0]!.request_id).not.toBe(message.request_id);
  });
});
