// Which Settings tabs exist for this page, and which one a request lands on.

export type SettingsTab =
  | 'appearance' | 'usage' | 'office' | 'computer' | 'skills' | 'plugins' | 'voice' | 'memory' | 'personas' | 'faq';

// The tab names are Settings' own: some English words read differently elsewhere in the page.
export const SETTINGS_TABS: ReadonlyArray<{ key: SettingsTab; label: string; zh: string }> = [
  { key: 'appearance', label: 'General', zh: '账号与通用' },
  { key: 'usage', label: 'Model usage', zh: '模型用量' },
  { key: 'office', label: 'Office', zh: '文档能力' },
  { key: 'computer', label: 'Computer Use', zh: '操作电脑' },
  { key: 'skills', label: 'Skills', zh: '技能' },
  { key: 'plugins', label: 'Plugins', zh: '插件' },
  { key: 'voice', label: 'Voice input', zh: '语音输入' },
  { key: 'memory', label: 'Memory', zh: '内存' },
  { key: 'personas', label: 'Personas', zh: '角色' },
  { key: 'faq', label: 'FAQ', zh: '常见问题' },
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
