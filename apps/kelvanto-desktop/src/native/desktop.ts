// The desktop's own settings: open at login, keep-awake, and the folder and file choosers.
import { pickWorkspaceFromService } from '../api/endpoints';
import { canInvoke, invokeDesktop, invokeOptional } from '../platform/bridge';

// Each answers the state the native side reports after the call; a missing answer means off.
export async function getAutostart(): Promise<boolean> {
  return (await invokeOptional<boolean>('get_autostart')) === true;
}

export async function setAutostart(enabled: boolean): Promise<boolean> {
  return (await invokeOptional<boolean>('set_autostart', { enabled })) === true;
}

export async function getKeepAwake(): Promise<boolean> {
  return (await invokeOptional<boolean>('get_keep_awake')) === true;
}

export async function setKeepAwake(enabled: boolean): Promise<boolean> {
  return (await invokeOptional<boolean>('set_keep_awake', { enabled })) === true;
}

// The chosen folder, or null when nothing was chosen. In the desktop a refused call counts as
// cancelled; in a browser the local service offers its own folder picker.
export async function pickFolder(): Promise<string | null> {
  if (!canInvoke()) return pickWorkspaceFromService();
  const path = await invokeOptional<unknown>('pick_folder');
  return typeof path === 'string' && path !== '' ? path : null;
}

export const FILE_CHOOSER_FAILED = 'Could not open the file chooser.';
export const FILE_CHOOSER_DESKTOP_ONLY = 'File selection is available in the desktop app. Use advanced paths in the browser.';
const MATERIAL_EXTENSIONS = ['txt', 'md', 'csv', 'tsv', 'json', 'yaml', 'yml', 'docx', 'xlsx', 'pptx'];

// The desktop's file dialog, titled and filtered by `title`: its answer as it came (null when
// nothing was chosen, a text or a list of paths). A refused dialog fails with `failure`.
async function openFileDialog(title: string, multiple: boolean, extensions: string[], failure: string): Promise<unknown> {
  if (!canInvoke()) throw new Error(FILE_CHOOSER_DESKTOP_ONLY);
  try {
    return await invokeDesktop<unknown>('plugin:dialog|open', {
      options: { title, multiple, directory: false, filters: [{ name: title, extensions }] },
    });
  } catch {
    throw new Error(failure);
  }
}

function chosenPaths(answer: unknown): string[] {
  const list = typeof answer === 'string' ? [answer] : Array.isArray(answer) ? answer : [];
  return list.filter((p): p is string => typeof p === 'string' && p !== '');
}

// The material files chosen in the desktop's file dialog; an empty list when nothing was chosen.
export async function pickFiles(title: string): Promise<string[]> {
  return chosenPaths(await openFileDialog(title, true, MATERIAL_EXTENSIONS, FILE_CHOOSER_FAILED));
}

export const VIDEO_PICKER_FAILED = 'Could not open the video picker. Paste the full local video path or try again.';

// The paths the dialog answered for one MP4 or MOV video: none when nothing was chosen. Whether
// they name one local video is the caller's to check.
export async function pickVideo(title: string): Promise<string[]> {
  return chosenPaths(await openFileDialog(title, false, ['mp4', 'mov'], VIDEO_PICKER_FAILED));
}
