// The start screen of an empty conversation: its title, suggestions and the quick-start cards.
import { normalisePolicy, type MemberPolicy } from '../workflows/policy';

export function homeTitle(kind: 'task' | 'chat', agent: string): string {
  if (kind === 'chat') return 'Ready whenever you are.';
  if (agent === 'cowork') return 'What shall we work on?';
  if (agent === 'chat') return 'How can I help?';
  return "Let's build something.";
}

export const TASK_SUGGESTIONS = [
  'Run the test suite and summarize any failures.',
  'Read the project and give me a 5-bullet overview.',
  'Find and fix the failing build.',
];

export const CHAT_SUGGESTIONS: Array<{ title: string; text: string }> = [
  { title: 'Polish text', text: 'Polish this text so it reads clearly:' },
  { title: 'Chinese–English translation', text: 'Translate the following between Chinese and English:' },
  { title: 'Summarize content', text: 'Summarize the following content in five bullet points:' },
];

export interface QuickStart {
  id: string;
  title: string;
  workflow: string;
  skill: string;
  instruction: string;
  enabled: boolean;
  reason: string;
}

const CARDS: Array<Omit<QuickStart, 'enabled' | 'reason'>> = [
  { id: 'image', title: 'Image creation', workflow: 'image-generation', skill: 'image-generation', instruction: 'Create an image for this brief: ' },
  { id: 'website', title: 'Website design', workflow: 'website-production', skill: 'website-production', instruction: 'Design a website for: ' },
  { id: 'office', title: 'Quick demo', workflow: 'office-quick-demo', skill: 'office-quick-demo', instruction: 'Make a quick Office demo document about: ' },
  { id: 'slides', title: 'Image-first presentation', workflow: 'presentation-production', skill: 'presentation-production', instruction: 'Build an image-first presentation about: ' },
];

export function quickStarts(policy: MemberPolicy | null): QuickStart[] {
  const assigned = policy ? normalisePolicy(policy) : null;
  return CARDS.map((card) => {
    if (!assigned) return { ...card, enabled: false, reason: 'Company capability access is unavailable. Refresh it in the Capability Center.' };
    const enabled = assigned.workflows.has(card.workflow) || assigned.skills.has(card.skill);
    return { ...card, enabled, reason: enabled ? '' : `${card.title} is not assigned to this account. Refresh company access in the Capability Center.` };
  });
}

// A workspace assistant works in a folder: from its persona record, else code and cowork do.
export function needsWorkspace(agent: string, personas: Array<{ id: string; needs_workspace?: unknown }>): boolean {
  const record = personas.find((p) => p.id === agent);
  if (record && typeof record.needs_workspace === 'boolean') return record.needs_workspace;
  return agent === 'code' || agent === 'cowork';
}
