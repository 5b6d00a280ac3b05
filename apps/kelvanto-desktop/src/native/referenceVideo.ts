// The reference-video chooser of the Marketing center: the desktop's file dialog limited to one
// MP4 or MOV file, and the rule a typed or chosen path must meet.
import { invokeDesktop } from '../platform/bridge';

export const VIDEO_PICKER_FAILED = 'Could not open the video picker. Paste the full local video path or try again.';
export const NOT_A_LOCAL_VIDEO = 'Choose a local MP4 or MOV video.';

// An absolute local path (POSIX, drive letter or UNC) to a file ending in .mp4 or .mov.
export function isLocalVideoPath(path: string): boolean {
  const absolute = path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
  return absolute && !/[\0\r\n]/.test(path) && /[^\\/]\.(mp4|mov)$/i.test(path);
}

// The chosen path, or null when nothing was chosen; a choice that is not a local video is refused.
export async function pickReferenceVideo(title: string): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await invokeDesktop<unknown>('plugin:dialog|open', {
      options: { title, multiple: false, directory: false, filters: [{ name: title, extensions: ['mp4', 'mov'] }] },
    });
  } catch {
    throw new Error(VIDEO_PICKER_FAILED);
  }
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== 'string' || !isLocalVideoPath(answer)) throw new Error(NOT_A_LOCAL_VIDEO);
  return answer;
}
