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

// The material files chosen in the desktop's file dialog (titled and filtered by `title`);
// an empty list when nothing was chosen.
export async function pickFiles(title: string): Promise<string[]> {
  if (!canInvoke()) throw new Error(FILE_CHOOSER_DESKTOP_ONLY);
  let answer: unknown;
  try {
    answer = await invokeDesktop<unknown>('plugin:dialog|open', {
      options: { title, multiple: true, directory: false, filters: [{ name: title, extensions: MATERIAL_EXTENSIONS }] },
    });
  } catch {
    throw new Error(FILE_CHOOSER_FAILED);
  }
  const list = typeof answer === 'string' ? [answer] : Array.isArray(answer) ? answer : [];
  return list.filter((p): p is string => typeof p === 'string' && p !== '');
}
