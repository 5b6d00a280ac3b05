// The one-line description of the step a task is on, named from the tool it runs.

// Tools that read a file the task names.
export const READING_TOOLS = ['read_file', 'read', 'read_office_file', 'officecli_inspect'];

const BY_TOOL: Array<[string[], string]> = [
  [['load_skill', 'skill'], 'Loading the right capability…'],
  [['todo_write'], 'Planning the next steps…'],
  [READING_TOOLS, 'Reading the information needed…'],
  [['grep', 'glob', 'web_search', 'web_fetch'], 'Searching for the information needed…'],
  [['run_shell', 'bash', 'pwsh'], 'Running the requested operation…'],
  [
    ['write_file', 'write', 'edit', 'edit_office_file', 'officecli_apply', 'replace_in_file', 'apply_patch', 'apply_unified_diff'],
    'Updating the requested files…',
  ],
  [['generate_image'], 'Generating your image…'],
  [['generate_presentation_image'], 'Generating the slide image…'],
  [['create_document'], 'Creating the Word document…'],
  [['create_spreadsheet'], 'Creating the Excel workbook…'],
  [['create_presentation'], 'Creating the PowerPoint presentation…'],
  [['officecli_render'], 'Rendering the document preview…'],
  [['convert_office_file'], 'Converting the document…'],
  [['ask_user_question'], 'Waiting for your answers…'],
  [['send_message', 'send_file'], 'Preparing the approved delivery…'],
];

const CONTRACT_STEPS: Array<[string[], string]> = [
  [['doctor'], 'Checking the contract-management connection…'],
  [['contract', 'list'], 'Checking for an existing contract…'],
  [['review', 'analyze'], 'Uploading the contract and analyzing risks…'],
  [['job', 'show'], 'Waiting for the contract risk analysis…'],
  [['job', 'watch'], 'Waiting for the contract risk analysis…'],
  [['contract', 'show'], 'Reading back the contract and risk result…'],
  [['review', 'status'], 'Reading back the contract and risk result…'],
];

function commandOf(args: unknown): string {
  if (typeof args === 'string') return args;
  if (args && typeof args === 'object' && !Array.isArray(args)) {
    const command = (args as Record<string, unknown>).command;
    if (typeof command === 'string') return command;
    if (Array.isArray(command)) return command.filter((c) => typeof c === 'string').join(' ');
  }
  return '';
}

// A shell step that calls the contract-management tool is named by its subcommand.
function contractStep(command: string): string | null {
  const words = command.trim().split(/\s+/);
  const at = words.findIndex((w) => w === 'kelv' || /[\\/]kelv(\.exe)?$/i.test(w) || /^kelv\.exe$/i.test(w));
  if (at < 0) return null;
  const rest = words.slice(at + 1).filter((w) => !w.startsWith('-'));
  for (const [sub, line] of CONTRACT_STEPS) {
    if (sub.every((w, i) => rest[i] === w)) return line;
  }
  return 'Operating the contract-management system…';
}

export function activityLine(name: string, args?: unknown): string {
  if (name === 'run_shell') {
    const contract = contractStep(commandOf(args));
    if (contract) return contract;
  }
  for (const [names, line] of BY_TOOL) if (names.includes(name)) return line;
  return 'Working on the current step…';
}

// Tools whose results may add files to the conversation's artifacts.
const ARTIFACT_TOOLS = new Set([
  'write_file', 'write', 'edit', 'edit_office_file', 'officecli_apply', 'replace_in_file', 'apply_patch', 'apply_unified_diff',
  'create_document', 'create_spreadsheet', 'create_presentation', 'generate_image', 'generate_presentation_image', 'convert_office_file',
  'officecli_render', 'send_message', 'send_file', 'web_fetch', 'browser', 'browse', 'read_project_file', 'project_read',
]);

export function refreshesArtifacts(name: string): boolean {
  return ARTIFACT_TOOLS.has(name);
}
