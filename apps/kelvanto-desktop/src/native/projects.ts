// Native calls of the Projects and Knowledge Base views: folder and file choices, showing an
// output folder, and saving or opening a knowledge original.
import { invokeDesktop, invokeOptional, rejectionText } from '../platform/bridge';

// A non-empty text is the chosen folder; anything else counts as cancelled.
export async function pickFolder(): Promise<string | null> {
  const answer = await invokeOptional<unknown>('pick_folder');
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

// The desktop's material-file dialog (its filter lists the supported material types).
export async function pickMaterialFiles(): Promise<string[]> {
  const answer = await invokeOptional<unknown>('pick_material_files');
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string' && p !== '') : [];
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
