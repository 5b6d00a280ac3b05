// @vitest-environment jsdom
// The end of an earlier round delivered again after the user stopped the round that followed it.
import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { frameComposer, freshConversation, leaveQuietService, quietService } from '../../frame/frameTestKit';

beforeEach(() => quietService(() => []));
afterEach(leaveQuietService);

const ANSWER = 'The bulletin opens with the weather.';

describe('an earlier round\'s end delivered again after a Stop', () => {
  // A message is answered; the user sends the next and stops its round. The service then delivers
  // the first round's end again (its last piece, its answer and its end, each naming the first
  // round), as a service replaying what it sent does. The page shows that answer a second time,
  // under the stopped message, as if the stopped round had answered; in a chat it counts as an
  // answer turn. Sound: events naming a round that is over and shown change nothing.
  it.each([
    ['task', 'Stop task'],
    ['chat', 'Stop response'],
  ] as const)('in a %s, the first answer shows once', async (mode, stopLabel) => {
    const socket = await freshConversation(mode);
    const sendAndStart = async (text: string) => {
      fireEvent.change(await frameComposer(), { target: { value: text } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      const id = socket.sent.filter((s) => s.type === 'user_message').at(-1)!.request_id!;
      socket.emit('input_ack', { request_id: id });
      socket.emit('turn_start', { request_id: id, input: text });
      return id;
    };
    const first = await sendAndStart('Draft the weather brief');
    socket.emit('assistant_delta', { text: 'The bulletin', seq: 0, request_id: first });
    socket.emit('assistant_message', { text: ANSWER, request_id: first });
    socket.emit('turn_done', { status: 'completed', request_id: first });
    const second = await sendAndStart('Add the pollen count');
    fireEvent.click(await screen.findByRole('button', { name: stopLabel }));
    expect(socket.sent.filter((s) => s.type === 'interrupt')).toHaveLength(1);
    socket.emit('interrupted', { request_id: second });
    socket.emit('turn_done', { status: 'interrupted', request_id: second });
    socket.emit('assistant_delta', { text: 'The bulletin', seq: 1, request_id: first });
    socket.emit('assistant_message', { text: ANSWER, request_id: first });
    socket.emit('turn_done', { status: 'completed', request_id: first });
    const answers = screen.getAllByTestId('assistant-message').filter((a) => a.textContent?.includes(ANSWER));
    expect(answers).toHaveLength(1);
  });
});
