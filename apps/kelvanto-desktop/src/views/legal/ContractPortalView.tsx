// The contract portal launcher: the company's contract system in its own protected window.
import { useCallback, useEffect, useState } from 'react';
import { getLegalEntry, type LegalEntry } from '../../api/services';
import { presentFailure } from '../../api/errors';
import type { ViewProps } from '../../frame/viewTable';
import { rejectionMessage } from '../../i18n/errorText';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke, invokeDesktop, DESKTOP_ONLY_MESSAGE } from '../../platform/bridge';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';

export function ContractPortalView(_props: ViewProps) {
  const { t } = useLocale();
  const [entry, setEntry] = useState<LegalEntry | null>(null);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);

  const open = useCallback(async (value: unknown) => {
    if (!canInvoke()) return setMessage({ ok: false, text: t(DESKTOP_ONLY_MESSAGE) });
    try {
      await invokeDesktop('open_contract_portal', { entry: value });
      setMessage({ ok: true, text: t('Contract system opened in a protected Kelvanto window.') });
    } catch (reason) {
      setMessage({ ok: false, text: rejectionMessage(reason, 'Could not open the contract system.', t) });
    }
  }, [t]);

  // A failed read of the entry is read again on "Retry" (the service may be back by then).
  const [round, setRound] = useState(0);
  const [readFailed, setReadFailed] = useState(false);

  useEffect(() => {
    const abort = new AbortController();
    setReadFailed(false);
    getLegalEntry(abort.signal)
      .then((read) => {
        setMessage(null);
        setEntry(read);
        if (read.configured) void open(read.entry);
      })
      .catch((error) => {
        if (abort.signal.aborted) return;
        setReadFailed(true);
        setMessage({ ok: false, text: presentFailure('Could not open the contract system.', error, t) });
      });
    return () => abort.abort();
  }, [open, t, round]);

  return (
    <div className="vpage">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Contract management')}</h1>
          <p>{t('The contract system handles its own sign-in. Kelvanto does not receive or store its password, cookies, or contract content.')}</p>
        </div>
      </div>
      <div className="card vdetail" style={{ marginTop: 18 }}>
        <p className="muted" style={{ marginTop: 0 }}>{t('The remote page cannot access Kelvanto tools, model keys, or local files.')}</p>
        {entry && !entry.configured ? <div className="notice warn">{t('Your deployment administrator has not configured the contract system address.')}</div> : null}
        {message ? <div className={`notice ${message.ok ? 'info' : 'error'}`} role="status">{message.text}</div> : null}
        {readFailed ? (
          <button className="btn" style={{ marginTop: 14 }} onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
        ) : null}
        {entry?.configured ? (
          <button className="btn primary" style={{ marginTop: 14 }} onClick={() => void open(entry.entry)}>
            <Icon name="Scale" size={15} />
            {t('Open contract system')}
          </button>
        ) : null}
      </div>
    </div>
  );
}
