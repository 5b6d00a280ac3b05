// Readiness: a connector's state from its status answer, and a workflow's from its dependencies.
import type { Assigned } from './policy';

export type ConnState = 'configured' | 'addable' | 'attention' | 'unknown';

// What a status endpoint answered; `failed` when the request itself failed.
export type StatusAnswer =
  | { failed: true }
  | {
      failed?: false;
      ok?: boolean;
      error?: string | null;
      configured?: boolean;
      connected?: boolean;
      logged_in?: boolean;
      // Computer Use
      ready?: boolean;
      assigned?: boolean;
      supported?: boolean;
      availability?: string;
    };

export function connectorState(id: string, answer: StatusAnswer | undefined): ConnState {
  if (answer === undefined) return 'unknown';
  if (answer.failed || answer.ok === false || (typeof answer.error === 'string' && answer.error !== '')) return 'attention';
  switch (id) {
    case 'contract-management':
      if (answer.configured && answer.connected) return 'configured';
      return answer.configured ? 'addable' : 'attention';
    case 'bresko-lease-approval':
      if (!answer.configured) return 'addable';
      return answer.connected === false ? 'attention' : 'configured';
    case 'liepin-recruiting':
      return answer.logged_in ? 'configured' : 'addable';
    case 'computer':
      if (answer.ready) return 'configured';
      return answer.assigned && answer.supported && answer.availability === 'disabled' ? 'addable' : 'attention';
    default:
      return 'unknown';
  }
}

export interface Judged {
  id: string;
  kind: 'skill' | 'connector';
  // Assigned to the member: only then is there anything for the member to set up.
  assigned: boolean;
  state: ConnState;
  text: string;
}

const STATE_TEXT: Record<ConnState, string> = {
  configured: 'Ready',
  addable: 'Connection required',
  attention: 'Check connection or permissions',
  unknown: 'Status not verified',
};

export function judgeDependency(id: string, connectorIds: ReadonlySet<string>, assigned: Assigned, states: ReadonlyMap<string, ConnState>): Judged {
  if (connectorIds.has(id)) {
    if (!assigned.connectors.has(id)) return { id, kind: 'connector', assigned: false, state: 'attention', text: 'Ask your administrator to assign this connection.' };
    const state = states.get(id) ?? 'unknown';
    return { id, kind: 'connector', assigned: true, state, text: STATE_TEXT[state] };
  }
  if (!assigned.skills.has(id)) return { id, kind: 'skill', assigned: false, state: 'attention', text: 'Ask your administrator to assign this skill.' };
  return { id, kind: 'skill', assigned: true, state: 'configured', text: STATE_TEXT.configured };
}

export function workflowState(judged: readonly Judged[]): ConnState {
  if (judged.some((d) => d.state === 'attention' || d.state === 'addable')) return 'attention';
  if (judged.some((d) => d.state === 'unknown')) return 'unknown';
  return 'configured';
}

export type WorkflowFilter = 'all' | 'ready' | 'attention';
export type ConnectorFilter = 'all' | 'configured' | 'addable' | 'attention';

export function workflowLabel(state: ConnState, planned: boolean): string {
  if (planned) return 'Temporarily unavailable';
  return { configured: 'Available to use', addable: 'Connection required', attention: 'Needs attention', unknown: 'Status not verified' }[state];
}

export function connectorLabel(id: string, state: ConnState, planned: boolean): string {
  if (planned) return 'Temporarily unavailable';
  if (state === 'attention') return id === 'computer' ? 'Permissions required' : 'Needs attention';
  return { configured: 'Connection ready', addable: 'Connection required', unknown: 'Status not verified' }[state];
}

// Planned entries show only under "All": they can be neither used nor connected.
export function matchesWorkflowFilter(filter: WorkflowFilter, state: ConnState, planned: boolean): boolean {
  if (filter === 'all') return true;
  if (planned) return false;
  return filter === 'ready' ? state === 'configured' : state === 'attention';
}

export function matchesConnectorFilter(filter: ConnectorFilter, state: ConnState, planned: boolean): boolean {
  if (filter === 'all') return true;
  return !planned && state === filter;
}

export function matchesSearch(query: string, ...texts: string[]): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || texts.some((text) => text.toLowerCase().includes(q));
}
