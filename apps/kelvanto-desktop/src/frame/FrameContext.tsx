// What the frame shares with the sidebar and the views: the account, where the main area is,
// the conversation, the session list, the local projects and a short notice.
import { createContext, useContext } from 'react';
import type { AccountStatus, ModelChoice, Persona, SessionSummary } from '../api/endpoints';
import type { ShownBrand } from '../startup/brandSync';
import type { HealthAnswer } from '../startup/waitForService';
import type { ProjectStore } from '../store/projects';
import type { Route } from './routes';
import type { SessionList } from './useSessionList';

export interface Conversation {
  id: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  // The title its opener knew (an automation's, for its run), shown until the service lists the
  // conversation under a title of its own.
  title?: string;
  // What the conversation opens with: a prompt for the composer (with the capability it asks
  // for), or, with a request id, a message sent at once (an automation run).
  start?: ConversationStart;
}

export interface ConversationStart {
  prompt: string;
  capability?: { skill: string; source: 'skill' | 'workflow' | 'slash' | 'connector'; workflowId?: string; connectorId?: string; label?: string };
  requestId?: string;
  // Files the composer starts with as attachments (images the canvas prepared for the assistant).
  files?: File[];
  // The automation whose run this is: the conversation shows it in a banner.
  automation?: { id: string; title: string };
  // Called once when the first turn ends without waiting for the user.
  onTurnEnd?(): void;
}

export interface FrameValue {
  status: AccountStatus;
  // The account key of the per-account stores; empty when signed out.
  account: string;
  health: HealthAnswer | null;
  brand: ShownBrand;
  refreshStatus(refresh?: boolean): Promise<AccountStatus>;

  route: Route;
  navigate(route: Route): void;

  conversation: Conversation;
  // A new task, in the default project or in the given one (whose settings the service then
  // applies to it); a mode switches task and chat. `projects` is the project store to file it in
  // when the caller has just added that project. `workspace`: the folder the task works in,
  // instead of the default workspace. Answers the new task's id.
  newTask(options?: { projectId?: string; projects?: ProjectStore; mode?: 'task' | 'chat'; start?: ConversationStart; workspace?: string }): string;
  openSession(session: SessionSummary, start?: ConversationStart): void;
  // Back to the conversation last shown of that kind (each kind keeps its own), or a new one.
  switchKind(mode: 'task' | 'chat'): void;

  sessions: SessionList;
  personas: Persona[];
  models: ModelChoice[];

  projects: ProjectStore;
  // Writes the store first; false (and a notice) when it could not be written.
  saveProjects(next: ProjectStore): boolean;

  notify(text: string): void;
  sidebar: { collapsed: boolean; toggle(): void };
  // New tasks the service does not list yet that hold something the user wrote (a draft, files, a
  // message waiting for the connection or lost by the service), as rows of the task lists; opening
  // one opens the task as it was left. Its rows offer no session actions: the service has no such
  // session to change.
  unsentTasks?: SessionSummary[];
}

export const FrameContext = createContext<FrameValue | null>(null);

export function useFrame(): FrameValue {
  const value = useContext(FrameContext);
  if (!value) throw new Error('useFrame needs the frame');
  return value;
}
