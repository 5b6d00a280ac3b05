// Native calls of the Projects and Knowledge Base views: folder and file choices, showing an
// output folder, and saving or opening a knowledge original.
import { pickWorkspaceFromService } from '../api/endpoints';
import { canInvoke, invokeDesktop, invokeOptional, rejectionText } from '../platform/bridge';

// A non-empty text is the chosen folder; anything else counts as cancelled. Outside the desktop the
// local service shows its own folder picker.
export async function pickFolder(): Promise<string | null> {
  if (!canInvoke()) return pickWorkspaceFromService();
  const answer = await invokeOptional<unknown>('pick_folder');
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

export const FILE_CHOOSER_FAILED = 'Could not open the file chooser.';
export const FILES_IN_DESKTOP_ONLY = 'File selection is available in the desktop app. Use advanced paths in the browser.';
export const MATERIAL_EXTENSIONS = ['txt', 'md', 'csv', 'tsv', 'json', 'yaml', 'yml', 'docx', 'xlsx', 'pptx'] as const;

// The desktop's file dialog limited to the material types; nothing chosen is an empty list.
export async function pickMaterialFiles(title: string): Promise<string[]> {
  if (!canInvoke()) throw new Error(FILES_IN_DESKTOP_ONLY);
  let answer: unknown;
  try {
    answer = await invokeDesktop<unknown>('plugin:dialog|open', {
      options: { title, multiple: true, directory: false, filters: [{ name: title, extensions: [...MATERIAL_EXTENSIONS] }] },
    });
  } catch {
    throw new Error(FILE_CHOOSER_FAILED);
  }
  const chosen = typeof answer === 'string' ? [answer] : Array.isArray(answer) ? answer : [];
  return chosen.filter((p): p is string => typeof p === 'string' && p !== '');
}

export async function openProjectDirectory(path: string): Promise<void> {
  try {
    await invokeDesktop('open_project_directory', { path });
  } catch (reason) {
    throw new Error(rejectionText(reason) ?? 'Could not open the output directory.');
  }
}

export async function exportKnowledgeOriginal(args: { kind: string; id: string; name: string; identity: string; open: boolean }): Promise<void> {
  await invokeDesktop('export_knowledge_original', { ...args, identity: encodeURIComponent(args.identity) });
}
