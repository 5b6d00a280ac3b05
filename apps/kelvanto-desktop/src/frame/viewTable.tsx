// One table from view key to view: what the main area shows for each key, which views stay
// mounted while hidden, and which need company access. A new view is one entry here and one
// folder under src/views/.
import { lazy, type ComponentType } from 'react';
import type { AccountStatus } from '../api/endpoints';
import type { IconName } from '../ui/Icon';
import { hasMarketingAccess, hasMediaAccess } from './navigation';
import type { Route, ViewKey } from './routes';
import { SessionView } from '../views/session/SessionView';

export interface ViewProps {
  // The route the view was opened with (for a mounted view: the last one while it is hidden).
  route: Route;
}

export interface ViewEntry {
  component: ComponentType<ViewProps>;
  // Created on first visit and kept (hidden) afterwards; re-created when the account changes.
  mounted?: boolean;
  // Draws its own top bar (the frame's "Show sidebar" button included).
  ownTopBar?: boolean;
  // Without access the main area shows the message instead of the view.
  access?: { allowed(status: AccountStatus): boolean; icon: IconName; title: string; message: string };
}

// Views other than the conversation are fetched when first opened ("Loading…" meanwhile).
function later<K extends string>(load: () => Promise<Record<K, ComponentType<ViewProps>>>, name: K): ComponentType<ViewProps> {
  return lazy(async () => {
    const view: ComponentType<ViewProps> = (await load())[name];
    return { default: view };
  });
}

export const VIEW_TABLE: Readonly<Record<ViewKey, ViewEntry>> = {
  session: { component: SessionView, ownTopBar: true },
  workflows: { component: later(() => import('../views/workflows/CapabilityCenterView'), 'CapabilityCenterView'), mounted: true },
  media: {
    component: later(() => import('../views/media/MediaStudioView'), 'MediaStudioView'),
    mounted: true,
    access: { allowed: hasMediaAccess, icon: 'Clapperboard', title: 'Media Studio', message: 'Media Studio requires company access. Contact your administrator.' },
  },
  marketing: {
    component: later(() => import('../views/marketing/MarketingView'), 'MarketingView'),
    mounted: true,
    access: { allowed: hasMarketingAccess, icon: 'Megaphone', title: 'Marketing center', message: 'Marketing content requires company access. Contact your administrator.' },
  },
  'bresko-contract': { component: later(() => import('../views/bresko-contract/ContractView'), 'ContractView'), mounted: true },
  scheduled: { component: later(() => import('../views/scheduled/AutomationsView'), 'AutomationsView') },
  legal: { component: later(() => import('../views/legal/ContractPortalView'), 'ContractPortalView') },
  projects: { component: later(() => import('../views/projects/ProjectsView'), 'ProjectsView') },
  knowledge: { component: later(() => import('../views/knowledge/KnowledgeView'), 'KnowledgeView') },
  more: { component: later(() => import('../views/more/MoreView'), 'MoreView') },
  integrations: { component: later(() => import('../views/integrations/ConnectorsView'), 'ConnectorsView') },
  settings: { component: later(() => import('../views/settings/SettingsView'), 'SettingsView') },
  audit: { component: later(() => import('../views/audit/ActivityView'), 'ActivityView') },
  inbox: { component: later(() => import('../views/inbox/InboxView'), 'InboxView') },
  persona: { component: later(() => import('../views/persona/PersonaView'), 'PersonaView') },
};

export const MOUNTED_VIEWS: readonly ViewKey[] = (Object.keys(VIEW_TABLE) as ViewKey[]).filter((key) => VIEW_TABLE[key].mounted);
