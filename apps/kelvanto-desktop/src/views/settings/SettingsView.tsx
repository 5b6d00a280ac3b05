// Settings: a sub-navigation of tabs (some depend on flags or on the desktop) and the tab shown.
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke } from '../../platform/bridge';
import { readFlag } from '../../platform/storage';
import '../../ui/viewPage.css';
import './settings.css';
import { FaqTab } from './FaqTab';
import { GeneralTab } from './GeneralTab';
import { MemoryTab, PersonasTab, PluginsTab, SkillsTab } from './ManageTabs';
import { ComputerTab, OfficeTab, UsageTab } from './ServiceTabs';
import { PERSONAS_FLAG, SETTINGS_TABS, SKILL_AUTHORING_FLAG, resolveTab, visibleTabs, type SettingsTab } from './tabs';
import { VoiceTab } from './VoiceTab';

const CONTENT: Record<SettingsTab, () => JSX.Element> = {
  appearance: GeneralTab,
  usage: UsageTab,
  office: OfficeTab,
  computer: ComputerTab,
  skills: SkillsTab,
  plugins: PluginsTab,
  voice: VoiceTab,
  memory: MemoryTab,
  personas: PersonasTab,
  faq: FaqTab,
};

export function SettingsView({ route }: ViewProps) {
  const { t, locale } = useLocale();
  const { navigate } = useFrame();
  const visible = visibleTabs({
    desktop: canInvoke(),
    skillAuthoring: readFlag(SKILL_AUTHORING_FLAG, true),
    personas: readFlag(PERSONAS_FLAG, false),
  });
  const tab = resolveTab(route.tab, visible);
  const tabLabel = (item: { label: string; zh: string }) => (locale === 'zh-CN' ? item.zh : item.label);
  const Content = CONTENT[tab];
  return (
    <div className="settings">
      <nav className="settings-nav" aria-label={t('Settings')}>
        <h1>{t('Settings')}</h1>
        {SETTINGS_TABS.filter((item) => visible.includes(item.key)).map((item) => (
          <button key={item.key} role="tab" aria-selected={tab === item.key} className={tab === item.key ? 'on' : ''}
            data-tab={item.key} onClick={() => navigate({ view: 'settings', tab: item.key })}>
            {tabLabel(item)}
          </button>
        ))}
      </nav>
      <div className="settings-body" role="tabpanel" data-settings-tab={tab}>
        <h2 className="settings-title">{tabLabel(SETTINGS_TABS.find((item) => item.key === tab)!)}</h2>
        <Content />
      </div>
    </div>
  );
}
