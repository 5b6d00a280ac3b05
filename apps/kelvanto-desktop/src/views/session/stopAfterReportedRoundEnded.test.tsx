// @vitest-environment jsdom
// A Stop pressed on the page's own message once the round "ready" reported has ended.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dropConnection, frameComposer, freshConversation, leaveQuietService, pressStop, quietService, sentUserMessage } from '../../frame/frameTestKit';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

describe('a Stop pressed after the round "ready" reported has ended', () => {
  // The connection comes back while a round runs (a recording's); "ready" says so. That round ends
  // and the page shows it over. The user sends a message and, before the service has acknowledged
  // it, presses Stop on it. The page still takes "ready"'s word that a round runs, so the Stop
  // names no round: the service stops whatever runs when it arrives (say a round another window
  // started, whose start refused this message), a round the user never saw. Sound: once the round
  // "ready" reported is over, a Stop names the page's own round.
  it.each(['task', 'chat'] as const)('in a %s, names the page\'s own message', async (mode) => {
    const socket = await dropConnection(await freshConversation(mode));
    socket.readyState = 1;
    act(() => socket.onopen?.({}));
    socket.emit('ready', { conversation_mode: mode, running: true, execution: { state: 'running' } });
    socket.emit('turn_start', { request_id: 'rec-1', input: 'Recording', steering: false });
    socket.emit('turn_end', { status: 'completed', request_id: 'rec-1' });
    await waitFor(() => expect(screen.queryByRole('button', { name: mode === 'chat' ? 'Stop response' : 'Stop task' })).toBeNull());
    fireEvent.change(await frameComposer(), { target: { value: 'Add the pollen count' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const message = await sentUserMessage(socket);
    const stops = await pressStop(socket, mode);
    expect(stops).toHaveLength(1);
    expect(stops[0]!.request_id).toBe(message.request_id);
  });
});
