// Native calls of the Projects and Knowledge Base views: folder and file choices, showing an
// output folder, and saving or opening a knowledge original.
import { invokeDesktop } from '../platform/bridge';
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

export async function exportKnowledgeOriginal(args: { kind: string; id: string; name: string; identity: string; open: boolean }): Promise<void> {
  await invokeDesktop('export_knowledge_original', { ...args, identity: encodeURIComponent(args.identity) });
}
