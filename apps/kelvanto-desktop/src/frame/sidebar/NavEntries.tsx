// The sidebar's entries: plain items and the Capability Center group.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon, type IconName } from '../../ui/Icon';
import type { CapabilityTab } from '../routes';

// `busy`: the view has work in hand while it may be hidden; marked like a running task.
export function NavItem({ icon, label, onClick, active, busy }: { icon: IconName; label: string; onClick(): void; active?: boolean; busy?: boolean }) {
  return (
    <button className={`nav-item ${active ? 'active' : ''}`} onClick={onClick} aria-current={active ? 'page' : undefined} aria-busy={busy || undefined}>
      <Icon name={icon} />
      <span>{label}</span>
      {busy ? <span className="dot" /> : null}
    </button>
  );
}

export function CapabilityGroup({ active, tab, onOpen }: { active: boolean; tab: string | undefined; onOpen(tab: CapabilityTab): void }) {
  const { t } = useLocale();
  const [open, setOpen] = useState(active);
  useEffect(() => {
    if (active) setOpen(true);
  }, [active]);
  return (
    <>
      <button className="nav-item" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="LayoutGrid" />
        <span style={{ flex: 1 }}>{t('Capability Center')}</span>
        <Icon name={open ? 'ChevronDown' : 'ChevronRight'} size={15} />
      </button>
      {open ? (
        <div className="nav-sub">
          <NavItem icon="Sparkles" label={t('Skills')} active={active && tab === 'skill'} onClick={() => onOpen('skill')} />
          <NavItem icon="Workflow" label={t('Workflows')} active={active && tab === 'workflow'} onClick={() => onOpen('workflow')} />
          <NavItem icon="Plug" label={t('Connectors')} active={active && tab === 'connector'} onClick={() => onOpen('connector')} />
        </div>
      ) : null}
    </>
  );
}
