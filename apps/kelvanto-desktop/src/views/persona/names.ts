import { ownValue } from '../../util/own';

// What the Persona view calls an assistant's built-in tools and its default mode, in the words the
// rest of the page uses; a tool the page has no name for keeps its own.

const TOOL_NAMES: Record<string, string> = {
  read_file: 'Read files',
  read: 'Read files',
  read_office_file: 'Read Office files',
  write_file: 'Write files',
  write: 'Write files',
  edit: 'Edit files',
  edit_office_file: 'Edit Office files',
  replace_in_file: 'Edit files',
  apply_patch: 'Edit files',
  grep: 'Search files',
  glob: 'Find files',
  web_search: 'Web search',
  web_fetch: 'Read web pages',
  bash: 'Run commands',
  run_shell: 'Run commands',
  pwsh: 'Run commands',
  todo_write: 'Plan steps',
  generate_image: 'Generate images',
  create_document: 'Create Word documents',
  create_spreadsheet: 'Create Excel workbooks',
  create_presentation: 'Create presentations',
  send_message: 'Send messages',
  send_file: 'Send files',
};

export function toolName(id: string): string {
  return ownValue(TOOL_NAMES, id) ?? id;
}

// The service's names of the permission modes, as the composer labels them.
const MODE_NAMES: Record<string, string> = {
  discuss: 'Discuss',
  plan: 'Discuss',
  ask: 'Ask for approval',
  interactive: 'Ask for approval',
  auto: 'Full access',
  full: 'Full access',
};

export function modeName(mode: string): string {
  return ownValue(MODE_NAMES, mode) ?? mode;
}
