// Native calls of the Projects and Knowledge Base views: folder and file choices, showing an
// output folder, and saving or opening a knowledge original.
import { invokeDesktop } from '../platform/bridge';
import { safeFileName } from '../util/fileNames';
import { pickFiles } from './desktop';

export { FILE_CHOOSER_DESKTOP_ONLY, FILE_CHOOSER_FAILED, pickFolder } from './desktop';

// Project materials come through the desktop's file dialog, filtered to the material types.
export function pickMaterialFiles(title = 'Choose material files'): Promise<string[]> {
  return pickFiles(title);
}

export const OUTPUT_DIRECTORY_FAILURE = 'Could not open the output directory.';

// The rejection is passed on as it is; the view shows it by the error text rule.
export async function openProjectDirectory(path: string): Promise<void> {
  await invokeDesktop('open_project_directory', { path });
}

// A document keeps the name it was uploaded under ("Rundown 21:00.md"); the save dialog is offered,
// and the local copy written, under one the desktop accepts, with what it refuses replaced.
export async function exportKnowledgeOriginal(args: { kind: string; id: string; name: string; identity: string; open: boolean }): Promise<void> {
  await invokeDesktop('export_knowledge_original', { ...args, name: safeFileName(args.name), identity: encodeURIComponent(args.identity) });
}
