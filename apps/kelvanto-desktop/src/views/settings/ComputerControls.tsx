// Computer Use's status and switches, the same in Settings and in the Capability Center.
import { useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { ownValue } from '../../util/own';
import { checkComputerHealth, getComputerStatus, requestComputerPermission, setComputerEnabled } from './settingsApi';
import { LoadFailure } from './Notice';
import { Switch } from './Switch';
import { useLoad } from './useLoad';
import { shownFailure } from '../../api/errors';

const AVAILABILITY: Record<string, string> = {
  ready: 'Permissions granted',
  disabled: 'Turned off',
  missing_permissions: 'Permissions required',
  unsupported: 'Not supported on this computer',
};

// `localSettings` adds "Open local permission settings": it goes through the same change as the
// other buttons, so this status is read again with whatever `onChanged` refreshes.
export function ComputerControls({ onChanged, localSettings = false }: { onChanged?(): void; localSettings?: boolean }) {
  const { t } = useLocale();
  const status = useLoad(getComputerStatus, 'Could not load Computer Use status.', '', true);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const change = (work: () => Promise<void>, done?: string) => {
    setMessage(null);
    work().then(
      () => {
        if (done) setMessage({ text: done, error: false });
        status.reload();
        onChanged?.();
      },
      // A health check's own finding is the service's text, shown by the error text rule.
      (e: unknown) => setMessage({ text: done ? shownFailure('Could not update Computer Use. Try again.', e, t) : t('Could not update Computer Use. Try again.'), error: true }),
    );
  };
  const data = status.data;
  const availability = data ? ownValue(AVAILABILITY, data.availability) ?? data.availability : '';
  return (
    <div className="computer-controls" data-computer-availability={data?.availability ?? ''}>
      {data && !data.assigned ? <p>{t('Computer Use is not assigned by your company.')}</p> : null}
      {data && data.assigned ? (
        <>
          <p className="muted small">{t('Local permission status: {status}', { status: availability ? t(availability) : t('Status not verified') })}</p>
          <Switch label={t('Native desktop control')} checked={data.enabled} onChange={(on) => change(() => setComputerEnabled(on))} />
          <div className="actions">
            {data.permissions.accessibility === false ? (
              <button className="btn" onClick={() => change(() => requestComputerPermission('accessibility'))}>{t('Open Accessibility settings')}</button>
            ) : null}
            {data.permissions.screen_recording === false ? (
              <button className="btn" onClick={() => change(() => requestComputerPermission('screen_recording'))}>{t('Open Screen Recording settings')}</button>
            ) : null}
            <button className="btn" onClick={() => change(checkComputerHealth, 'Health check passed.')}>{t('Run health check')}</button>
            {localSettings ? (
              <button className="btn" onClick={() => change(() => requestComputerPermission('accessibility'))}>{t('Open local permission settings')}</button>
            ) : null}
          </div>
        </>
      ) : null}
      <LoadFailure loaded={status} />
      {message ? <div className={message.error ? 'notice error' : 'notice info'} role="status">{message.error ? message.text : t(message.text)}</div> : null}
    </div>
  );
}
