// Native calls of the Projects and Knowledge Base views: folder and file choices, showing an
// output folder, and saving or opening a knowledge original.
import { invokeDesktop, rejectionText } from '../platform/bridge';
import { pickFiles } from './desktop';

export { FILE_CHOOSER_DESKTOP_ONLY, FILE_CHOOSER_FAILED, pickFolder } from './desktop';

// Project materials come through the desktop's file dialog, filtered to the material types.
export function pickMaterialFiles(title = 'Choose material files'): Promise<string[]> {
  return pickFiles(title);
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
