// The access gates and the sidebar's lists: the frame's pure rules.
import type { AccountStatus, SessionSummary } from '../api/endpoints';
import { BRESKO_ADMIN_ADDRESS } from '../config';

function connectors(status: AccountStatus | null): string[] {
  // An answer that is not ok carries no policy to trust, as one with a policy error.
  if (!status || !status.ok || status.policy_error || !status.member_policy) return [];
  return status.member_policy.connectors;
}

export function hasMediaAccess(status: AccountStatus | null): boolean {
  return connectors(status).includes('media-studio');
}

export function hasMarketingAccess(status: AccountStatus | null): boolean {
  return connectors(status).includes('marketing-content');
}

// The edition's own logo, shown in the sidebar unless the company brand has one.
export const BRESKO_LOGO = '/design-assets/brand/bresko/logo-black.png';

export function isBreskoEdition(status: AccountStatus | null): boolean {
  if (!status) return false;
  if (status.deployment_edition !== '') return status.deployment_edition === 'bresko';
  return status.enterprise_base_url.replace(/\/+$/, '') === BRESKO_ADMIN_ADDRESS.replace(/\/+$/, '');
}

export function hasContractAccess(status: AccountStatus | null): boolean {
  return !!status?.signed_in && isBreskoEdition(status) && connectors(status).includes('kelv-contract-suite');
}

export function hasLegacyContractEntry(status: AccountStatus | null): boolean {
  return !!status?.access_granted && status.enabled_modules.includes('legal');
}

// The key list that re-creates the mounted views when the account changes.
export function accountViewKey(status: AccountStatus | null): string {
  return JSON.stringify([status?.enterprise_base_url ?? '', status?.account?.id ?? '', !!status?.signed_in, !!status?.access_granted]);
}

export function visibleSessions(sessions: SessionSummary[]): SessionSummary[] {
  return sessions.filter((s) => !s.session_id.startsWith('__'));
}

export function sessionTitle(s: Pick<SessionSummary, 'title'>): string {
  return s.title === '' || s.title === 'New session' ? 'Untitled task' : s.title;
}

export function pinnedSessions(sessions: SessionSummary[], archivedProjects: Set<string>, projectOf: (id: string) => string): SessionSummary[] {
  return visibleSessions(sessions).filter((s) => s.pinned && !s.archived && !archivedProjects.has(projectOf(s.session_id)));
}

// "Recent": the default project's tasks.
export function recentSessions(sessions: SessionSummary[], projectOf: (id: string) => string): SessionSummary[] {
  return projectSessions(sessions, 'default', projectOf);
}

export function assistantLabel(s: SessionSummary, personaName: (id: string) => string | null): string {
  if (s.agent === 'code' && s.workspace !== '') return s.workspace.split(/[\\/]/).filter(Boolean).pop() ?? s.workspace;
  if (s.agent === 'cowork') return 'Coworker';
  return personaName(s.agent) ?? s.agent;
}

export function searchSessions(sessions: SessionSummary[], query: string, label: (s: SessionSummary) => string): SessionSummary[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  return visibleSessions(sessions).filter(
    (s) => !s.archived && ((s.title || s.session_id).toLowerCase().includes(q) || label(s).toLowerCase().includes(q)),
  );
}

// A new task's id: 9 random bytes, each in base 36 on two characters, cut to 12.
export function newSessionId(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  return Array.from(random(9), (b) => b.toString(36).padStart(2, '0')).join('').slice(0, 12);
}

// A project's tasks in the sidebar: unpinned (those sit under "Pinned"), unarchived, newest first.
export function projectSessions(sessions: SessionSummary[], projectId: string, projectOf: (id: string) => string): SessionSummary[] {
  return visibleSessions(sessions)
    .filter((s) => !s.pinned && !s.archived && projectOf(s.session_id) === projectId)
    .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0));
}

export function archivedSessions(sessions: SessionSummary[]): SessionSummary[] {
  return visibleSessions(sessions).filter((s) => s.archived);
}
