// The main area's top bar: a window-drag area with "Show sidebar" while the sidebar is collapsed.
import type { ReactNode } from 'react';
import { useLocale } from '../i18n/LocaleContext';
import { startWindowDrag } from '../native/links';
import { Icon } from '../ui/Icon';
import { useFrame } from './FrameContext';

export function TopBar({ children }: { children?: ReactNode }) {
  const { t } = useLocale();
  const { sidebar } = useFrame();
  if (!children && !sidebar.collapsed) return null;
  return (
    <header className="topbar" onMouseDown={(e) => startWindowDrag(e)}>
      {sidebar.collapsed ? (
        <button className="icon-btn" onClick={sidebar.toggle} aria-label={t('Show sidebar')} title={t('Show sidebar')}>
          <Icon name="PanelLeftOpen" />
        </button>
      ) : null}
      {children}
    </header>
  );
}
