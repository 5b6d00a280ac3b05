// An approval to edit an Office file says where the result goes: over the source, or to a new
// file beside it. The target is the edit's output path when it names one, else the source.
const OFFICE_EDIT_TOOLS = ['edit_office_file', 'officecli_apply'];
const OUTPUT_KEYS = ['output_path', 'save_as', 'target_path', 'destination'];

export const REPLACES_SOURCE = 'This replaces the source file. Historical delivery snapshots remain unchanged.';
export const KEEPS_SOURCE = 'The source file is preserved. These changes are saved to a new file.';

export interface SaveAs {
  target: string;
  replaces: boolean;
}

function field(args: Record<string, unknown>, keys: string[]): string {
  for (const key of keys) {
    const value = Object.hasOwn(args, key) ? args[key] : undefined;
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return '';
}

export function officeSaveAs(tool: string, args: unknown): SaveAs | null {
  if (!OFFICE_EDIT_TOOLS.includes(tool) || !args || typeof args !== 'object' || Array.isArray(args)) return null;
  const a = args as Record<string, unknown>;
  const source = field(a, ['path', 'file_path', 'file']);
  if (source === '') return null;
  const output = field(a, OUTPUT_KEYS);
  const target = output === '' ? source : output;
  return { target, replaces: target === source };
}
