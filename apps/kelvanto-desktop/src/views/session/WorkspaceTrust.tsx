import { useState } from 'react';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { trustWorkspace } from './sessionApi';

// The service asks before the assistant runs commands in a workspace it does not yet trust.
export function WorkspaceTrust({ path, onDone }: { path: string; onDone(): void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const trust = () => {
    setBusy(true);
    setError('');
    trustWorkspace(path)
      .then(onDone)
      .catch((failure: unknown) => setError(presentFailure('Could not trust this workspace. Try again.', failure, t)))
      .finally(() => setBusy(false));
  };
  return (
    <section className="card approval workspace-trust" data-testid="workspace-trust" aria-label={t('Trust commands in this workspace?')}>
      <div className="approval-head">
        <Icon name="ShieldCheck" size={17} />
        {t('Trust commands in this workspace?')}
      </div>
      <pre>{path}</pre>
      <div className="muted">{t('The assistant can then run commands in this folder. You can revoke this in Settings.')}</div>
      {error ? <div className="notice error">{error}</div> : null}
      <div className="actions">
        <button className="btn primary small" disabled={busy} onClick={trust}>
          {t('Trust workspace')}
        </button>
        <button className="btn small" disabled={busy} onClick={onDone}>
          {t('Not now')}
        </button>
      </div>
    </section>
  );
}
