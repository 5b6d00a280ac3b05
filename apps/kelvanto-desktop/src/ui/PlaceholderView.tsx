// Views whose content is still to come: a calm panel that says what the view is for.
import { useState, type ReactNode } from 'react';
import { useLocale } from '../i18n/LocaleContext';
import { Icon, type IconName } from './Icon';

export interface PlaceholderProps {
  icon: IconName;
  title: string;
  description: string;
  tabs?: Array<{ key: string; label: string }>;
  tab?: string;
  onTab?(key: string): void;
  panelTitle?: string;
  panelText?: string;
  children?: ReactNode;
}

export function PlaceholderView({ icon, title, description, tabs, tab, onTab, panelTitle, panelText, children }: PlaceholderProps) {
  const { t } = useLocale();
  const [localTab, setLocalTab] = useState(tab ?? tabs?.[0]?.key);
  const active = tab ?? localTab;
  return (
    <div className="placeholder">
      <div className="placeholder-head">
        <div className="placeholder-icon">
          <Icon name={icon} size={22} />
        </div>
        <div>
          <h1>{t(title)}</h1>
        </div>
      </div>
      <p>{t(description)}</p>
      {tabs ? (
        <div className="tabs" role="tablist">
          {tabs.map((item) => (
            <button
              key={item.key}
              role="tab"
              aria-selected={active === item.key}
              className={active === item.key ? 'on' : ''}
              onClick={() => (onTab ? onTab(item.key) : setLocalTab(item.key))}
            >
              {t(item.label)}
            </button>
          ))}
        </div>
      ) : null}
      {children}
      <section className="card panel">
        <h2>{t(panelTitle ?? 'Nothing here yet')}</h2>
        <div className="muted">{t(panelText ?? 'Items will appear here once they are available for your account.')}</div>
      </section>
    </div>
  );
}
