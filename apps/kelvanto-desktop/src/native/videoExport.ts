// Saving results: videos and archives go to the native side in pieces, so no single bridge
// message carries a whole file; other results go in one call. The pieces go as typed arrays,
// which the desktop bridge hands over as bytes rather than as JSON numbers.
import { invokeDesktop } from '../platform/bridge';

export const EXPORT_PIECE = 262_144;
export const EXPORT_LIMIT = 536_870_912;
export const EXPORT_LIMIT_MESSAGE = 'This video exceeds the export size limit.';

export type Invoke = <T>(name: string, args: Record<string, unknown>) => Promise<T>;

export function isStreamedExport(name: string): boolean {
  return /\.(mp4|zip)$/i.test(name);
}

// The pieces a buffer of `size` bytes is sent in: [start, end) pairs.
export function exportPieces(size: number, piece: number = EXPORT_PIECE): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (let start = 0; start < size; start += piece) out.push([start, Math.min(size, start + piece)]);
  return out;
}

export function checkExportSize(size: number): void {
  if (size <= 0 || size > EXPORT_LIMIT) throw new Error(EXPORT_LIMIT_MESSAGE);
}

// Answers the saved path, or null when the user cancelled the save dialog.
export async function saveResult(name: string, bytes: Uint8Array, invoke: Invoke = invokeDesktop): Promise<string | null> {
  if (!isStreamedExport(name)) {
    // As bytes, not a JSON list of numbers: four times smaller, and within the bridge's limits.
    return invoke<string | null>('save_media_result', { name, bytes });
  }
  checkExportSize(bytes.byteLength);
  const receipt = await invoke<string | null>('begin_video_export', { name });
  if (receipt === null) return null;
  try {
    for (const [start, end] of exportPieces(bytes.byteLength)) {
      await invoke('append_video_export', { receipt, bytes: bytes.subarray(start, end) });
    }
    return await invoke<string>('finish_video_export', { receipt });
  } catch (error) {
    await invoke('abort_video_export', { receipt }).catch(() => undefined);
    throw error;
  }
}

// Text results (transcripts, checklists) go through the desktop's text save: true when saved,
// false when the user cancelled the dialog; a refusal rejects with its sentence.
export function saveText(name: string, text: string, invoke: Invoke = invokeDesktop): Promise<boolean> {
  return invoke<boolean>('save_transcript', { name, text });
}

// Streams pieces as they arrive (a download), cutting each to the piece size.
export async function saveStream(
  name: string,
  pieces: AsyncIterable<Uint8Array>,
  invoke: Invoke = invokeDesktop,
): Promise<string | null> {
  const receipt = await invoke<string | null>('begin_video_export', { name });
  if (receipt === null) return null;
  try {
    for await (const chunk of pieces) {
      for (const [start, end] of exportPieces(chunk.byteLength)) {
        await invoke('append_video_export', { receipt, bytes: chunk.subarray(start, end) });
      }
    }
    return await invoke<string>('finish_video_export', { receipt });
  } catch (error) {
    await invoke('abort_video_export', { receipt }).catch(() => undefined);
    throw error;
  }
}
