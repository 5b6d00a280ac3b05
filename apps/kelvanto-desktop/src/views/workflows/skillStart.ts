// How a task starts with one skill, whichever view offers it: the skill's prompt, and the skill
// attached as the task's capability so the first message asks for it.
import type { ConversationStart } from '../../frame/FrameContext';

export function skillStart(
  skill: { name: string; title: string; prompt: string },
  t: (text: string, vars?: Record<string, string>) => string,
): ConversationStart {
  return {
    prompt: skill.prompt || t('Use the {name} skill: ', { name: skill.title || skill.name }),
    capability: { skill: `skill-${skill.name}`, source: 'skill', label: skill.title || skill.name },
  };
}
