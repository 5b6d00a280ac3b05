import { describe, expect, it } from 'vitest';
import { EXPORT_LIMIT, EXPORT_LIMIT_MESSAGE, EXPORT_PIECE, checkExportSize, exportPieces, saveResult, saveStream } from './videoExport';

function recorder(fail?: string) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
    calls.push([name, args]);
    if (name === fail) throw new Error(`${name} failed`);
    if (name === 'begin_video_export') return 'receipt-1' as T;
    if (name === 'finish_video_export' || name === 'save_media_result') return '/home/u/Videos/out.mp4' as T;
    return null as T;
  };
  return { calls, invoke };
}

describe('exportPieces', () => {
  it.each([
    [1, [[0, 1]]],
    [EXPORT_PIECE, [[0, EXPORT_PIECE]]],
    [EXPORT_PIECE + 1, [[0, EXPORT_PIECE], [EXPORT_PIECE, EXPORT_PIECE + 1]]],
    [2 * EXPORT_PIECE, [[0, EXPORT_PIECE], [EXPORT_PIECE, 2 * EXPORT_PIECE]]],
    [0, []],
  ])('%i bytes', (size, want) => expect(exportPieces(size)).toEqual(want));
});

describe('checkExportSize', () => {
  it.each([
    [EXPORT_LIMIT, true],
    [EXPORT_LIMIT + 1, false],
    [0, false],
    [1, true],
  ])('%i bytes allowed: %s', (size, ok) => {
    if (ok) expect(() => checkExportSize(size)).not.toThrow();
    else expect(() => checkExportSize(size)).toThrow(EXPORT_LIMIT_MESSAGE);
  });
});

describe('saveResult', () => {
  it('streams a video in pieces of at most 256 KiB, in order', async () => {
    const bytes = new Uint8Array(EXPORT_PIECE * 2 + 5).map((_, i) => i % 251);
    const { calls, invoke } = recorder();
    expect(await saveResult('clip.mp4', bytes, invoke)).toBe('/home/u/Videos/out.mp4');
    expect(calls.map(([name]) => name)).toEqual(['begin_video_export', 'append_video_export', 'append_video_export', 'append_video_export', 'finish_video_export']);
    const sent = calls.filter(([n]) => n === 'append_video_export').map(([, a]) => a.bytes as Uint8Array);
    expect(sent.map((b) => b.length)).toEqual([EXPORT_PIECE, EXPORT_PIECE, 5]);
    const joined = Uint8Array.from(sent.flatMap((b) => Array.from(b)));
    expect(joined.length === bytes.length && joined.every((b, i) => b === bytes[i])).toBe(true);
  });

  it('refuses an empty video before any native call', async () => {
    const { calls, invoke } = recorder();
    await expect(saveResult('clip.zip', new Uint8Array(0), invoke)).rejects.toThrow(EXPORT_LIMIT_MESSAGE);
    expect(calls).toEqual([]);
  });

  it('ends quietly when the save dialog is cancelled', async () => {
    const calls: string[] = [];
    const invoke = async <T,>(name: string): Promise<T> => {
      calls.push(name);
      return null as T;
    };
    expect(await saveResult('clip.mp4', new Uint8Array(3), invoke)).toBeNull();
    expect(calls).toEqual(['begin_video_export']);
  });

  it.each(['append_video_export', 'finish_video_export'])('aborts the export when %s fails', async (failing) => {
    const { calls, invoke } = recorder(failing);
    await expect(saveResult('clip.mp4', new Uint8Array(10), invoke)).rejects.toThrow(`${failing} failed`);
    expect(calls.at(-1)).toEqual(['abort_video_export', { receipt: 'receipt-1' }]);
  });

  it('sends other results whole', async () => {
    const { calls, invoke } = recorder();
    await saveResult('poster.png', new Uint8Array([1, 2, 3]), invoke);
    expect(calls).toEqual([['save_media_result', { name: 'poster.png', bytes: new Uint8Array([1, 2, 3]) }]]);
  });

  it('cuts streamed download pieces to the piece size', async () => {
    const { calls, invoke } = recorder();
    async function* chunks() {
      yield new Uint8Array(EXPORT_PIECE + 3);
      yield new Uint8Array(7);
    }
    await saveStream('clip.mp4', chunks(), invoke);
    expect(calls.filter(([n]) => n === 'append_video_export').map(([, a]) => (a.bytes as Uint8Array).length)).toEqual([EXPORT_PIECE, 3, 7]);
  });
});
