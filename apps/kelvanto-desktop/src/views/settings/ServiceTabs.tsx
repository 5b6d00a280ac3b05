// Settings tabs backed by the local service: model usage, Office and Computer Use.
import { useState } from 'react';
import { sessionSummary } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { ComputerControls } from './ComputerControls';
import { getModelUsage, getOfficeStatus, installOffice } from './settingsApi';
import { UsageDefaults } from './UsageDefaults';
import { useLoad } from './useLoad';

function Failure({ text: message }: { text: string }) {
  const { t } = useLocale();
  return message ? <div className="notice error" role="alert">{t(message)}</div> : null;
}

export function UsageTab() {
  const { t } = useLocale();
  const { openSession } = useFrame();
  const usage = useLoad(getModelUsage, 'Could not load model usage.');
  const data = usage.data;
  return (
    <div className="settings-cards">
      <UsageDefaults />
      <Failure text={usage.error} />
      {data ? (
        <>
          <section className="card panel settings-card" data-card="usage-models">
            <h2>{t('By model')}</h2>
            <p className="muted small">{t('{count} calls · time zone {zone}', { count: data.calls, zone: data.timezone })}</p>
            {data.byModel.map((row) => (
              <div key={row.label} className="vrow settings-row"><div className="vrow-main">{row.label}</div><span>{row.calls}</span></div>
            ))}
          </section>
          <section className="card panel settings-card" data-card="usage-tasks">
            <h2>{t('By task')}</h2>
            {data.byTask.map((row) => (
              <div key={row.label} className="vrow settings-row">
                <div className="vrow-main">{row.label}</div>
                <span>{row.calls}</span>
                {row.taskId ? <button className="btn small" onClick={() => openSession(sessionSummary(row.taskId!))}>{t('open task')}</button> : null}
              </div>
            ))}
          </section>
        </>
      ) : null}
    </div>
  );
}

export function OfficeTab() {
  const { t } = useLocale();
  const office = useLoad(getOfficeStatus, 'Could not check the OfficeCLI installation.', '', true);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState('');
  const install = () => {
    setInstalling(true);
    setError('');
    installOffice().then(office.reload, (e: Error) => setError(e.message)).finally(() => setInstalling(false));
  };
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="office">
        <h2>{t('Office editing tool')}</h2>
        {office.data ? (
          <p>{office.data.installed ? t('Installed · version {version}', { version: office.data.version }) : t('Not installed')}</p>
        ) : null}
        <div className="actions">
          {office.data && !office.data.installed ? (
            <button className="btn primary" disabled={installing} onClick={install}>{t(installing ? 'Downloading and verifying…' : 'Install')}</button>
          ) : null}
          <button className="btn" onClick={office.reload}>{t('Check again')}</button>
        </div>
        <Failure text={office.error || error} />
      </section>
      <section className="card panel settings-card">
        <h2>{t('How Kelvanto uses it')}</h2>
        <p className="muted small">{t('Kelvanto edits Word, Excel and PowerPoint files on this computer with this tool, and asks before changing a file.')}</p>
      </section>
    </div>
  );
}

export function ComputerTab() {
  const { t } = useLocale();
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="computer">
        <h2>{t('Computer Use')}</h2>
        <p className="muted small">{t('Control local apps with your approval. Browser and Office tools remain the first choice.')}</p>
        <ComputerControls />
      </section>
    </div>
  );
}
