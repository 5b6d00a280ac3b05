// Unsaved project settings, kept per project for as long as the page runs: the settings panel is
// remade whenever the user switches project, task or view, and a typed edit must not vanish then.
import type { ProjectSettings } from './projectApi';

const drafts = new Map<string, ProjectSettings>();

export const projectDraft = (projectId: string): ProjectSettings | null => drafts.get(projectId) ?? null;

export function keepProjectDraft(projectId: string, settings: ProjectSettings): void {
  drafts.set(projectId, settings);
}

export function dropProjectDraft(projectId: string): void {
  drafts.delete(projectId);
}

// Material paths typed into the manual box but not yet added, per project.
const typedPaths = new Map<string, string>();

export const typedProjectPaths = (projectId: string): string => typedPaths.get(projectId) ?? '';

export function keepTypedProjectPaths(projectId: string, text: string): void {
  if (text === '') typedPaths.delete(projectId);
  else typedPaths.set(projectId, text);
}

// The name of a project typed but not created yet, for the account that typed it.
let typedName = { account: '', text: '' };

export const typedProjectName = (account: string): string => (typedName.account === account ? typedName.text : '');

export function keepTypedProjectName(account: string, text: string): void {
  typedName = { account, text };
}

export function dropAllProjectDrafts(): void {
  drafts.clear();
  typedPaths.clear();
  typedName = { account: '', text: '' };
}
