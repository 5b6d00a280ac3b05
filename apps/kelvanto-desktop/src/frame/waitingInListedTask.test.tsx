// @vitest-environment jsdom
// A message written in a task the service lists while the service was down, the task then left.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QuietSocket, frameComposer, frameSidebar, leaveQuietService, quietService, renderFrame } from './frameTestKit';

const row = (session_id: string, title: string) => ({ session_id, title, agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' });

beforeEach(() => quietService(() => [row('listed01', 'Evening rundown'), row('earlier01', 'Morning bulletin')]));
afterEach(leaveQuietService);

const TEXT = 'Add the pollen count to the rundown';

describe('a message waiting for the connection in a task the service lists', () => {
  // The user sends a message in a task the service lists while the service cannot be reached: it
  // shows in the thread as sent and waits for the connection. The user looks at another task; the
  // service comes back. A new task's waiting message goes out from the frame; this one waits until
  // the user opens its task again, though the thread showed it sent. Sound: it goes out once the
  // service is back, once, under its own request id.
  it('goes out once the service is back while another task is shown', async () => {
    renderFrame();
    fireEvent.click(await frameSidebar().findByText('Evening rundown'));
    await waitFor(() => expect(QuietSocket.made.some((k) => k.url.includes('listed01'))).toBe(true));
    fireEvent.change(await frameComposer(), { target: { value: TEXT } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText(TEXT, { selector: '[data-testid="user-message"]' });
    fireEvent.click(frameSidebar().getByText('Morning bulletin'));
    await waitFor(() => expect(screen.queryByText(TEXT, { selector: '[data-testid="user-message"]' })).toBeNull());
    const sent = () => QuietSocket.made.flatMap((k) => k.sent).filter((m) => m.type === 'user_message' && m.text === TEXT);
    for (let step = 0; step < 20 && sent().length === 0; step += 1) {
      for (const socket of QuietSocket.made.filter((k) => k.readyState === 0 && k.url.includes('session-stream'))) socket.back();
      await act(async () => {
        await new Promise((r) => setTimeout(r, 50));
      });
    }
    expect(sent()).toHaveLength(1);
  });
});
