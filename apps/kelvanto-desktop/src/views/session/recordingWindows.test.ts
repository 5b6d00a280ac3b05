import { afterEach, describe, expect, it, vi } from 'vitest';

// Two windows of the page, each with its own copy of the recordings module and so its own channel.
async function openWindow() {
  vi.resetModules();
  return import('./Recordings');
}

describe('the page windows telling each other their uploads', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('hear what another window says without answering it, so two windows do not echo each other for ever', async () => {
    const first = await openWindow();
    await openWindow();
    const posted = vi.spyOn(BroadcastChannel.prototype, 'postMessage');
    const heard: unknown[] = [];
    const listener = new BroadcastChannel(first.RECORDING_UPLOADS_CHANNEL);
    listener.onmessage = (event: MessageEvent) => heard.push(event.data);
    try {
      first.forgetRecordings();
      await vi.waitFor(() => expect(heard.length).toBeGreaterThan(0));
      // Time for the second window to have heard the first, and for any answer to come back.
      await new Promise((resolve) => setTimeout(resolve, 100));
      // This thread's posts only: the first window's one change, and nothing from the second.
      expect(posted.mock.calls).toEqual([[{ window: expect.any(String), uploading: [] }]]);
    } finally {
      listener.close();
    }
  });
});
