// The account row at the bottom of the sidebar and its menu.
import { useState } from 'react';
import type { AccountStatus } from '../../api/endpoints';
import { useLocale } from '../../i18n/LocaleContext';
import { modifierLabel } from '../../platform/globals';
import { Icon } from '../../ui/Icon';
import type { ViewKey } from '../routes';
import { inboxChip, type InboxEntry } from './inboxEntry';

export function AccountFooter({ status, inbox, onRefresh, onOpen, onSignOut }: { status: AccountStatus; inbox: InboxEntry; onRefresh(): void; onOpen(key: ViewKey): void; onSignOut(): Promise<void> }) {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  const name = status.account?.display_name || status.account?.email.split('@')[0] || t('{product} user');
  const shownName = status.signed_in ? name : t('Not signed in');
  return (
    <div className="account">
      {open ? (
        <div className="menu" role="menu">
          <div className="menu-info">
            {status.signed_in ? (
              <>
                <div style={{ fontWeight: 600, color: 'var(--theme-text)' }}>{status.account?.email}</div>
                <div>{status.entitlement?.plan}</div>
              </>
            ) : (
              t('Sign in with your employee account to access the features assigned to you.')
            )}
          </div>
          {inbox.menu ? (
            <button role="menuitem" onClick={() => { setOpen(false); onOpen('inbox'); }}>
              <Icon name="Inbox" size={15} />
              <span style={{ flex: 1 }}>{t('Inbox')}</span>
              {inbox.attention > 0 ? <span className="count">{inbox.attention}</span> : null}
            </button>
          ) : null}
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('integrations'); }}>
            <Icon name="Plug" size={15} />
            {t('Connectors')}
          </button>
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('settings'); }}>
            <Icon name="Settings" size={15} />
            <span style={{ flex: 1 }}>{t('Settings')}</span>
            <span className="muted">{modifierLabel()}+,</span>
          </button>
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('audit'); }}>
            <Icon name="Activity" size={15} />
            {t('Activity')}
          </button>
          {status.signed_in ? (
            <button role="menuitem" onClick={() => { setOpen(false); void onSignOut(); }}>
              <Icon name="LogOut" size={15} />
              {t('Sign out')}
            </button>
          ) : null}
        </div>
      ) : null}
      <button
        className="account-row"
        aria-label={status.signed_in ? t('Account: {account}', { account: name }) : t('Account: not signed in')}
        onClick={() => {
          if (!open) onRefresh();
          setOpen((o) => !o);
        }}
      >
        <span className="avatar">{shownName.slice(0, 1).toUpperCase()}</span>
        <span className="account-text">
          <span className="account-name">{shownName}</span>
          <span className="account-state">
            {status.signed_in ? <span className="dot" /> : null}
            {status.signed_in ? t('Signed in to {product}') : t('Not signed in')}
          </span>
        </span>
      </button>
      {inbox.chip ? (
        <button className={`inbox-chip ${inbox.attention > 0 ? 'attention' : ''}`} onClick={() => onOpen('inbox')}>
          <Icon name="Inbox" size={14} />
          {t(inboxChip(inbox.attention).template, inboxChip(inbox.attention).values)}
        </button>
      ) : null}
    </div>
  );
}
