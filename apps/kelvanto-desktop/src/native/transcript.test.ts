// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SAVE_FAILED, TRANSCRIPT_CANCELLED, TRANSCRIPT_SAVED, saveTranscript } from './transcript';

afterEach(() => {
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
});

describe('saveTranscript', () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ['saved', async () => true, TRANSCRIPT_SAVED],
    ['cancelled', async () => false, TRANSCRIPT_CANCELLED],
  ])('%s', async (_name, reply, want) => {
    const invoke = vi.fn(reply);
    (window as unknown as { __KELVANTO_BRIDGE__: unknown }).__KELVANTO_BRIDGE__ = { invoke };
    expect(await saveTranscript('talk.srt', '1\n00:00 --> 00:01\nHi')).toBe(want);
    expect(invoke).toHaveBeenCalledWith('save_transcript', { name: 'talk.srt', text: '1\n00:00 --> 00:01\nHi' });
  });

  it.each<[string, (() => Promise<unknown>) | null, string]>([
    ['the native sentence', () => Promise.reject('Invalid transcript filename.'), 'Invalid transcript filename.'],
    ['a refusal without a sentence', () => Promise.reject({}), SAVE_FAILED],
    ['an answer that is neither', async () => 'yes', SAVE_FAILED],
    ['outside the desktop', null, 'This feature is available in the desktop app.'],
  ])('fails with %s', async (_name, reply, message) => {
    if (reply) (window as unknown as { __KELVANTO_BRIDGE__: unknown }).__KELVANTO_BRIDGE__ = { invoke: vi.fn(reply) };
    await expect(saveTranscript('a.txt', 'x')).rejects.toThrow(message);
  });
});
