// Settings, on the tab the route names (General by default).
import { postLocale } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import type { Locale } from '../../i18n/locale';
import { PlaceholderView } from '../../ui/PlaceholderView';

const TABS = [
  { key: 'appearance', label: 'General' },
  { key: 'personas', label: 'Personas' },
  { key: 'skills', label: 'Skills' },
  { key: 'voice', label: 'Voice Input' },
];

export function SettingsView({ route }: ViewProps) {
  const { t, locale, setLocale } = useLocale();
  const { navigate } = useFrame();
  const tab = route.tab ?? 'appearance';

  // Besides storing the language, the page tells the local service.
  const changeLocale = (next: Locale) => {
    setLocale(next);
    void postLocale(next).catch(() => undefined);
  };

  return (
    <PlaceholderView
      icon="Settings"
      title="Settings"
      description="Appearance, language, voice input, personas and the desktop behaviour of {product}."
      tabs={TABS}
      tab={tab}
      onTab={(key) => navigate({ view: 'settings', tab: key })}
      panelTitle="More settings are on the way"
      panelText="Further preferences for this tab will appear here."
    >
      {tab === 'appearance' ? (
        <section className="card panel">
          <h2>{t('Language')}</h2>
          <div className="segmented" role="group" aria-label={t('Language')}>
            <button className={locale === 'zh-CN' ? 'on' : ''} onClick={() => changeLocale('zh-CN')}>
              简体中文
            </button>
            <button className={locale === 'en-US' ? 'on' : ''} onClick={() => changeLocale('en-US')}>
              English
            </button>
          </div>
        </section>
      ) : null}
    </PlaceholderView>
  );
}
