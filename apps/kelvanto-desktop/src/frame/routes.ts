// Where the main area is: the view key and what the view was opened with.

export type ViewKey =
  | 'session' | 'workflows' | 'media' | 'marketing' | 'scheduled' | 'bresko-contract' | 'legal' | 'projects'
  | 'knowledge' | 'more' | 'integrations' | 'settings' | 'audit' | 'inbox' | 'persona';

export type CapabilityTab = 'skill' | 'workflow' | 'connector';

// A view reads only the members meant for it; the rest stay absent.
export interface Route {
  view: ViewKey;
  // Settings: the tab (default "appearance"). Capability Center: "skill", "workflow" or "connector".
  tab?: string;
  // Automations: the automation to open.
  automationId?: string;
  // Projects: the project to manage, or a new one to name.
  projectId?: string;
  newProject?: boolean;
  // Media Studio: the production to open, named as the project store names it ("talking:{id}").
  production?: string;
  // Persona: the persona, and where its back button returns ("settings" or the conversation).
  personaId?: string;
  returnTo?: 'settings' | 'session';
}

export const SETTINGS_DEFAULT_TAB = 'appearance';
export const CAPABILITY_DEFAULT_TAB: CapabilityTab = 'skill';

// Fills in the defaults a view's entry point promises.
export function withDefaults(route: Route): Route {
  if (route.view === 'settings' && !route.tab) return { ...route, tab: SETTINGS_DEFAULT_TAB };
  if (route.view === 'workflows' && !route.tab) return { ...route, tab: CAPABILITY_DEFAULT_TAB };
  if (route.view === 'persona' && !route.returnTo) return { ...route, returnTo: 'session' };
  return route;
}
