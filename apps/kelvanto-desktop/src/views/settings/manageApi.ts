// Settings requests that change what the service keeps: the default video model and credit
// reminders, personal Skills, remembered facts, persona bundles, and the plugin inventory read
// again after a change.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import { isRecord, okRequest, records, text } from './settingsApi';

export const VIDEO_MODEL_NOT_ACKNOWLEDGED = 'Invalid video model acknowledgement';
export const REMINDER_NOT_ACKNOWLEDGED = 'Credit reminder settings were not acknowledged.';

// The answer must repeat the model sent; anything else leaves the choice unconfirmed.
export function videoModelAcknowledged(sent: string, answer: unknown): boolean {
  return isRecord(answer) && answer.default_video_model === sent;
}

export async function setDefaultVideoModel(model: string): Promise<void> {
  const answer = unlessRefused(await productRequest('/v1/settings/default-video-model', { body: { model } }));
  if (!videoModelAcknowledged(model, answer)) throw new Error(VIDEO_MODEL_NOT_ACKNOWLEDGED);
}

export type ReminderMode = 'never' | 'always' | 'threshold';
export const REMINDER_MODES: ReadonlyArray<{ mode: ReminderMode; label: string }> = [
  { mode: 'never', label: 'Never remind' },
  { mode: 'always', label: 'Remind every time' },
  { mode: 'threshold', label: 'Remind at the specified amount' },
];

// The reminder to send, or the problem with what was typed. A threshold is a whole number of
// credits from 1 up; the other modes send 0.
export function reminderRequest(mode: ReminderMode, typed: string): { mode: ReminderMode; threshold: number } | { problem: string } {
  if (mode !== 'threshold') return { mode, threshold: 0 };
  const trimmed = typed.trim();
  if (!/^\d{1,9}$/.test(trimmed) || Number(trimmed) < 1) return { problem: 'Enter a whole number of credits, at least 1.' };
  return { mode, threshold: Number(trimmed) };
}

export async function setCreditReminder(mode: ReminderMode, threshold: number): Promise<void> {
  const answer = unlessRefused(await productRequest('/v1/settings/credit-reminder', { body: { mode, threshold } }));
  if (!isRecord(answer) || !isRecord(answer.credit_reminder)) throw new Error(REMINDER_NOT_ACKNOWLEDGED);
}

// Skills: the managed inventory with each Skill's details; personal ones may be changed.
export interface ManagedSkill {
  name: string;
  title: string;
  description: ServiceText | '';
  category: string;
  personal: boolean;
  network: string;
  dependencies: string[];
  prompt: string;
  boundary: string;
  scripts: Array<{ name: string; size: number }>;
  // Shown first, under "Featured capabilities".
  featured: boolean;
}

export function parseManagedSkills(body: unknown): ManagedSkill[] {
  if (isRecord(body) && body.ok === false) throw new Error(text(body.error) || 'Skill catalog could not be loaded.');
  return records(isRecord(body) ? body.skills : null)
    .map((s) => ({
      name: text(s.name), title: text(s.title) || text(s.name), description: serviceTextOf(s.description), category: text(s.category),
      personal: text(s.scope) === 'personal' && s.editable !== false, network: text(s.network),
      dependencies: Array.isArray(s.dependencies) ? s.dependencies.filter((d): d is string => typeof d === 'string') : [],
      prompt: text(s.invocation_prompt), boundary: text(s.tool_boundary),
      scripts: records(s.scripts).map((f) => ({ name: text(f.name), size: typeof f.size === 'number' ? f.size : 0 })).filter((f) => f.name !== ''),
      featured: s.featured === true,
    }))
    .filter((s) => s.name !== '');
}

export async function getManagedSkills(signal?: AbortSignal): Promise<ManagedSkill[]> {
  return parseManagedSkills(unlessRefused(await productRequest('/v1/skills?view=managed', { signal })));
}

const skillPath = (name: string) => `/v1/skills/${encodeURIComponent(name)}`;

export interface SkillEdit {
  title: string;
  description: string;
  invocation_prompt: string;
}

// The texts to send, or the problem: each 1–500 characters after trimming.
export function skillEditRequest(edit: SkillEdit): SkillEdit | { problem: string } {
  const out = { title: edit.title.trim(), description: edit.description.trim(), invocation_prompt: edit.invocation_prompt.trim() };
  if (Object.values(out).some((v) => v === '' || v.length > 500)) return { problem: 'Fill in the title, description and prompt (at most 500 characters each).' };
  return out;
}

export async function editSkill(name: string, edit: SkillEdit): Promise<void> {
  await okRequest(skillPath(name), edit, 'Could not save the Skill.', 'PATCH');
}

export async function revealSkill(name: string): Promise<void> {
  await okRequest(`${skillPath(name)}/reveal`, {}, 'Could not open the Skill folder.');
}

export async function deleteSkill(name: string): Promise<void> {
  await okRequest(skillPath(name), undefined, 'Could not delete the Skill.', 'DELETE');
}

// Memory: remembered facts and whether memory is used.
export interface MemorySettings {
  enabled: boolean;
  auto_remember: boolean;
}

export async function editMemory(id: string, content: string): Promise<void> {
  await okRequest(`/v1/memory/${encodeURIComponent(id)}`, { content }, 'Could not save this memory.', 'PATCH');
}

export async function getMemorySettings(signal?: AbortSignal): Promise<MemorySettings> {
  const body = unlessRefused(await productRequest('/v1/memory/settings', { signal }));
  const r = isRecord(body) ? body : {};
  return { enabled: r.enabled !== false, auto_remember: r.auto_remember !== false };
}

export async function saveMemorySettings(settings: MemorySettings): Promise<void> {
  await okRequest('/v1/memory/settings', settings, 'Could not save the memory settings.', 'PUT');
}

// Personas: a bundle file is a JSON object with at least an id and a name.
export function parsePersonaBundle(textOfFile: string): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(textOfFile);
  } catch {
    throw new Error('The persona bundle is not valid JSON.');
  }
  if (!isRecord(value) || text(value.id) === '' || text(value.name) === '') throw new Error('The persona bundle needs an id and a name.');
  return value;
}

export async function installPersona(bundle: Record<string, unknown>): Promise<void> {
  await okRequest('/v1/personas/install', { bundle }, 'Could not install the persona.');
}

export async function savePersona(id: string, fields: { name: string; tagline: string; description: string }): Promise<void> {
  await okRequest(`/v1/personas/${encodeURIComponent(id)}`, fields, 'Could not save the persona.');
}

export async function deletePersona(id: string): Promise<void> {
  await okRequest(`/v1/personas/${encodeURIComponent(id)}`, undefined, 'Could not delete the persona.', 'DELETE');
}

// Plugins: the package name a user types names a scope, a package and an exact version
// ("@scope/name@1.2.3"); the parts follow the registry's naming rules, so nothing typed can pass
// as an option or a path.
const PART = '[a-z0-9][a-z0-9._~-]*';
const SPEC = new RegExp(`^@(${PART})/(${PART})@(\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?)$`);

export function parsePackageSpec(typed: string): { scope: string; name: string; version: string; spec: string } | { problem: string } {
  const spec = typed.trim();
  const match = SPEC.exec(spec);
  if (!match || spec.length > 214) return { problem: 'Enter the package as @scope/name@version, for example @kelvanto-community/rundown-timer@2.1.0.' };
  return { scope: match[1]!, name: match[2]!, version: match[3]!, spec };
}

export const PLUGIN_RELOAD_TRIES = 21;
export const PLUGIN_RELOAD_GAP_MS = 250;

// After a plugin change the service restarts: the inventory is read up to 21 times, 250 ms
// apart, until it answers and shows the change; the last answer read is kept either way.
export async function reloadUntil<T>(
  load: () => Promise<T>, settled: (value: T) => boolean,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<T | null> {
  let last: T | null = null;
  for (let attempt = 0; attempt < PLUGIN_RELOAD_TRIES; attempt++) {
    if (attempt > 0) await sleep(PLUGIN_RELOAD_GAP_MS);
    try {
      last = await load();
      if (settled(last)) return last;
    } catch {
      // The service is still restarting.
    }
  }
  return last;
}
