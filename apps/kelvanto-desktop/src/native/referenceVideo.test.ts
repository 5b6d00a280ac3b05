// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isLocalVideoPath, NOT_A_LOCAL_VIDEO, pickReferenceVideo, VIDEO_PICKER_FAILED } from './referenceVideo';

describe('reference videos', () => {
  it.each([
    ['/home/demo/Videos/参考.mp4', true],
    ['/home/demo/clip.MOV', true],
    ['C:\\Users\\demo\\clip.mov', true],
    ['\\\\share\\videos\\clip.mp4', true],
    ['clip.mp4', false],
    ['https://example.com/clip.mp4', false],
    ['/home/demo/clip.mkv', false],
    ['/home/demo/.mp4', false],
    ['/home/demo/clip.mp4\n/etc/passwd', false],
  ])('%s is a local video: %s', (path, expected) => {
    expect(isLocalVideoPath(path)).toBe(expected);
  });

  afterEach(() => {
    delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
  });

  function bridge(invoke: (name: string, args: unknown) => Promise<unknown>) {
    (window as unknown as { __KELVANTO_BRIDGE__: unknown }).__KELVANTO_BRIDGE__ = { invoke };
  }

  it('asks for one MP4 or MOV file', async () => {
    const invoke = vi.fn(async () => '/data/ref.mp4');
    bridge(invoke);
    await expect(pickReferenceVideo('Choose')).resolves.toBe('/data/ref.mp4');
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { title: 'Choose', multiple: false, directory: false, filters: [{ name: 'Choose', extensions: ['mp4', 'mov'] }] },
    });
  });

  it.each([
    ['a cancelled dialog is no choice', async () => null, null],
    ['a refused dialog', async () => Promise.reject(new Error('denied')), VIDEO_PICKER_FAILED],
    ['a choice that is not a video', async () => '/data/notes.txt', NOT_A_LOCAL_VIDEO],
    ['several paths', async () => ['/data/a.mp4'], NOT_A_LOCAL_VIDEO],
  ])('%s', async (_name, answer, outcome) => {
    bridge(answer);
    if (outcome === null) await expect(pickReferenceVideo('Choose')).resolves.toBeNull();
    else await expect(pickReferenceVideo('Choose')).rejects.toThrow(outcome);
  });

  it('fails with the picker sentence outside the desktop', async () => {
    await expect(pickReferenceVideo('Choose')).rejects.toThrow(VIDEO_PICKER_FAILED);
  });
});
