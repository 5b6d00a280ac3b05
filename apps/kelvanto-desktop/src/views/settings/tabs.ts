// Which Settings tabs exist for this page, and which one a request lands on.

export type SettingsTab =
  | 'appearance' | 'usage' | 'office' | 'computer' | 'skills' | 'plugins' | 'voice' | 'memory' | 'personas' | 'faq';

export const SETTINGS_TABS: ReadonlyArray<{ key: SettingsTab; label: string }> = [
  { key: 'appearance', label: 'General' },
  { key: 'usage', label: 'Model usage' },
  { key: 'office', label: 'Office' },
  { key: 'computer', label: 'Computer Use' },
  { key: 'skills', label: 'Skills' },
  { key: 'plugins', label: 'Plugins' },
  { key: 'voice', label: 'Voice input' },
  { key: 'memory', label: 'Memory' },
  { key: 'personas', label: 'Personas' },
  { key: 'faq', label: 'FAQ' },
];

export const SKILL_AUTHORING_FLAG = 'kelvanto.flag.skill-authoring';
export const PERSONAS_FLAG = 'kelvanto.flag.personas';

export interface TabContext {
  // Inside the desktop window (the bridge is present).
  desktop: boolean;
  skillAuthoring: boolean;
  personas: boolean;
}

export function visibleTabs(context: TabContext): SettingsTab[] {
  return SETTINGS_TABS.map((tab) => tab.key).filter((key) => {
    if (key === 'memory') return !context.desktop;
    if (key === 'skills') return context.skillAuthoring;
    if (key === 'personas') return context.personas;
    return true;
  });
}

// A hidden or unknown tab falls back to General.
export function resolveTab(requested: string | undefined, visible: readonly SettingsTab[]): SettingsTab {
  return visible.find((key) => key === requested) ?? 'appearance';
}
