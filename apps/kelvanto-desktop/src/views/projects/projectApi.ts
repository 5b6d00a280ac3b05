// The service side of projects: settings with their path check, the project context of a
// running task, delivered files, and the old workspace-folder entry.
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import type { LocalProject } from '../../store/projects';
import { readPathState, type PathState } from './projectRules';

export interface ProjectSettings {
  rules: string;
  materials: string[];
  outputDirectory: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function readSettings(body: unknown): ProjectSettings | null {
  const project = isRecord(body) ? body.project : null;
  if (!isRecord(project)) return null;
  return {
    rules: text(project.rules),
    materials: Array.isArray(project.materials) ? project.materials.filter((m): m is string => typeof m === 'string') : [],
    outputDirectory: text(project.output_directory),
  };
}

export function settingsBody(project: Pick<LocalProject, 'id' | 'name'>, settings: ProjectSettings) {
  // A typed output folder keeps its inner spaces; only the ends are trimmed, here where it leaves the page.
  return { id: project.id, name: project.name, rules: settings.rules, materials: settings.materials, output_directory: settings.outputDirectory.trim() };
}

const byId = (id: string) => `/v1/work-projects?id=${encodeURIComponent(id)}`;

export async function getSettings(id: string, signal?: AbortSignal): Promise<ProjectSettings | null> {
  return readSettings(unlessRefused(await productRequest(byId(id), { signal })));
}

export async function saveSettings(project: Pick<LocalProject, 'id' | 'name'>, settings: ProjectSettings): Promise<void> {
  const body = await productRequest<unknown>('/v1/work-projects', { method: 'PUT', body: settingsBody(project, settings) });
  if (isRecord(body) && body.ok === false) throw new Error(text(body.error) || 'Could not save project settings.');
}

export async function deleteSettings(id: string): Promise<void> {
  unlessRefused(await productRequest(byId(id), { method: 'DELETE' }));
}

export async function validatePaths(project: Pick<LocalProject, 'id' | 'name'>, settings: ProjectSettings): Promise<Map<string, PathState>> {
  const body = unlessRefused(await productRequest<unknown>('/v1/work-projects/validate', { method: 'POST', body: settingsBody(project, settings) }));
  const states = new Map<string, PathState>();
  const list = isRecord(body) && Array.isArray(body.paths) ? body.paths.filter(isRecord) : [];
  for (const entry of list) if (typeof entry.path === 'string') states.set(entry.path, readPathState(entry.state));
  return states;
}

// Applies a project's settings (or none) to a task before it runs.
export async function applyProjectContext(sessionId: string, project: LocalProject | null, settings: ProjectSettings | null, timeoutMs?: number): Promise<void> {
  const record = project && settings ? settingsBody(project, settings) : null;
  const body = await productRequest<unknown>('/v1/work-projects/context', { method: 'POST', body: { session_id: sessionId, project: record }, timeoutMs });
  if (isRecord(body) && body.ok === false) throw new Error(text(body.error) || 'Could not apply project settings.');
}

export interface Artifact {
  sessionId: string;
  name: string;
  path: string;
  role: string;
  modifiedAt: string;
}

export async function getArtifacts(sessionId: string, signal?: AbortSignal): Promise<Artifact[]> {
  const body = unlessRefused(await productRequest<unknown>(`/v1/sessions/${encodeURIComponent(sessionId)}/artifacts`, { signal }));
  const list = isRecord(body) && Array.isArray(body.artifacts) ? body.artifacts.filter(isRecord) : [];
  return list
    .filter((a) => typeof a.path === 'string' && a.path !== '')
    .map((a) => ({ sessionId, name: text(a.name) || text(a.path), path: text(a.path), role: text(a.role), modifiedAt: text(a.modified_at) }));
}

export async function readArtifact(artifact: Artifact, signal?: AbortSignal): Promise<string> {
  const query = `path=${encodeURIComponent(artifact.path)}${/\.(docx|xlsx)$/i.test(artifact.path) ? '&preview=structure' : ''}`;
  const body = unlessRefused(await productRequest<unknown>(`/v1/sessions/${encodeURIComponent(artifact.sessionId)}/artifacts/read?${query}`, { signal }));
  if (!isRecord(body) || typeof body.content !== 'string') throw new Error('Could not load this preview.');
  return body.content;
}

// The folder as the service opened it (its own spelling of the path).
export async function openWorkspaceFolder(path: string): Promise<string> {
  const body = unlessRefused(await productRequest<unknown>('/v1/workspaces/open', { method: 'POST', body: { path, create: false } }));
  const workspace = isRecord(body) && isRecord(body.workspace) ? body.workspace : null;
  return (workspace && text(workspace.path)) || path;
}

// The project's settings as the service keeps them, applied to a task that joins the project.
// `timeoutMs` bounds each request, for a caller that holds the user's input while they run.
export async function applySavedProjectSettings(sessionId: string, project: LocalProject | null, timeoutMs?: number): Promise<void> {
  const settings = project ? readSettings(unlessRefused(await productRequest(byId(project.id), { timeoutMs }))) : null;
  await applyProjectContext(sessionId, settings ? project : null, settings, timeoutMs);
}
