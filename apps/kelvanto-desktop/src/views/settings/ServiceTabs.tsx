// Settings tabs backed by the local service: model usage, Office, Computer Use, Skills, plugins,
// memory (outside the desktop) and personas.
import { useState } from 'react';
import { productRequest } from '../../api/client';
import { sessionSummary } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { manageCommunityPlugin } from '../../native/plugins';
import {
  confirmSkillUpload, getComputerStatus, getModelUsage, getOfficeStatus, getPluginMarket, getPlugins, getSkills, installOffice, isRecord,
  records, requestComputerPermission, setComputerEnabled, text, uploadSkill, type PluginEntry,
} from './settingsApi';
import { Switch } from './Switch';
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
  const office = useLoad(getOfficeStatus, 'Could not check the OfficeCLI installation.');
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
  const status = useLoad(getComputerStatus, 'Could not load Computer Use status.');
  const [error, setError] = useState('');
  const change = (work: Promise<void>) => {
    setError('');
    work.then(status.reload, () => setError('Could not update Computer Use. Try again.'));
  };
  const data = status.data;
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="computer">
        <h2>{t('Computer Use')}</h2>
        <p className="muted small">{t('Control local apps with your approval. Browser and Office tools remain the first choice.')}</p>
        {data && !data.assigned ? <p>{t('Computer Use is not assigned by your company.')}</p> : null}
        {data && data.assigned ? (
          <>
            <Switch label={t('Native desktop control')} checked={data.enabled} onChange={(on) => change(setComputerEnabled(on))} />
            <div className="actions">
              {data.permissions.accessibility === false ? (
                <button className="btn" onClick={() => change(requestComputerPermission('accessibility'))}>{t('Open Accessibility settings')}</button>
              ) : null}
              {data.permissions.screen_recording === false ? (
                <button className="btn" onClick={() => change(requestComputerPermission('screen_recording'))}>{t('Open Screen Recording settings')}</button>
              ) : null}
              <button className="btn" onClick={() => change(productRequest('/v1/computer/health', { body: {} }).then(() => undefined))}>{t('Run health check')}</button>
            </div>
          </>
        ) : null}
        <Failure text={status.error || error} />
      </section>
    </div>
  );
}

export function SkillsTab() {
  const { t } = useLocale();
  const { newTask, health } = useFrame();
  const skills = useLoad(getSkills, 'Could not load Skills.');
  const [query, setQuery] = useState('');
  const [pending, setPending] = useState<{ token: string; name: string } | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const q = query.trim().toLowerCase();
  const shown = (skills.data ?? []).filter((s) => q === '' || `${s.title} ${s.description}`.toLowerCase().includes(q));
  const upload = (file: File | undefined) => {
    if (!file) return;
    setMessage(null);
    uploadSkill(file).then((token) => setPending({ token, name: file.name }), (e: Error) => setMessage({ text: e.message, error: true }));
  };
  const confirm = () => {
    if (!pending) return;
    const workspace = typeof health?.default_workspace === 'string' ? health.default_workspace : '';
    confirmSkillUpload(pending.token, workspace).then(
      () => { setPending(null); setMessage({ text: 'Skill installed.', error: false }); skills.reload(); },
      (e: Error) => setMessage({ text: e.message, error: true }),
    );
  };
  return (
    <div className="settings-cards">
      <div className="vtoolbar">
        <div className="vsearch">
          <input aria-label={t('Search Skills')} placeholder={t('Search capabilities, for example “contract review” or “organize a meeting”')}
            value={query} onChange={(e) => setQuery(e.target.value)} />
        </div>
        <button className="btn" onClick={() => newTask({ start: { prompt: t('Help me create a new Skill: ') } })}>{t('Create a Skill')}</button>
        <label className="btn">
          {t('Upload a Skill package')}
          <input type="file" accept=".zip,.skill" hidden onChange={(e) => upload(e.target.files?.[0])} />
        </label>
      </div>
      {pending ? (
        <div className="notice info">
          {t('Install {name} for all conversations?', { name: pending.name })}{' '}
          <button className="btn small primary" onClick={confirm}>{t('Install')}</button>{' '}
          <button className="btn small" onClick={() => setPending(null)}>{t('Cancel')}</button>
        </div>
      ) : null}
      {message ? <div className={message.error ? 'notice error' : 'notice info'}>{t(message.text)}</div> : null}
      <Failure text={skills.error} />
      {skills.data && skills.data.length === 0 ? <div className="card vempty">{t('No Skills are installed.')}</div> : null}
      <div className="vgrid">
        {shown.map((skill) => (
          <div key={skill.name} className="card vcard" data-skill={skill.name}>
            <h3>{skill.title}</h3>
            <p>{skill.description}</p>
            <div className="vcard-foot">
              <span className="label unknown">{skill.category}</span>
              <button className="btn small" onClick={() => newTask({ start: { prompt: t('Use the {name} skill: ', { name: skill.title }) } })}>{t('Use this Skill')}</button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

export function PluginsTab() {
  const { t } = useLocale();
  const installed = useLoad(getPlugins, 'Could not load plugins.');
  const [query, setQuery] = useState('');
  const market = useLoad((signal) => getPluginMarket(query, signal), 'Could not load the plugin market.', query);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  // One plugin change at a time; the lists are read again once the service restarted.
  const manage = async (action: 'add' | 'remove', packageName: string) => {
    if (busy) return;
    setBusy(true);
    setError('');
    const failure = await manageCommunityPlugin(action, packageName);
    if (failure) setError(failure);
    installed.reload();
    market.reload();
    setBusy(false);
  };
  const names = new Set((installed.data ?? []).map((p) => p.name));
  const row = (plugin: PluginEntry, action: 'add' | 'remove') => (
    <div key={plugin.name} className="card vrow" data-plugin={plugin.name}>
      <div className="vrow-main">
        <div className="vrow-title">{plugin.name} <span className="muted small">{plugin.version}</span></div>
        <div className="vrow-sub">{plugin.description}</div>
        <div className="vrow-sub">{[plugin.category, plugin.network ? t('Uses the network') : t('No network access'), plugin.deprecated ? t('Deprecated') : ''].filter(Boolean).join(' · ')}</div>
      </div>
      <button className="btn small" disabled={busy} onClick={() => void manage(action, action === 'add' ? plugin.installTarget : plugin.name)}>
        {t(action === 'add' ? 'Install' : 'Remove')}
      </button>
    </div>
  );
  return (
    <div className="settings-cards">
      <Failure text={error || installed.error} />
      <section className="vsection">
        <h2>{t('Installed plugins')}</h2>
        <div className="vlist">{(installed.data ?? []).map((p) => row(p, 'remove'))}</div>
      </section>
      <section className="vsection">
        <h2>{t('Community plugins')}</h2>
        <div className="vtoolbar">
          <div className="vsearch"><input aria-label={t('Search plugins')} value={query} onChange={(e) => setQuery(e.target.value)} /></div>
        </div>
        {market.data === null && !market.error ? <div className="vempty">{t('Loading plugin market…')}</div> : null}
        <Failure text={market.error} />
        {market.data && market.data.length === 0 ? <div className="card vempty">{t('No matching community plugins.')}</div> : null}
        <div className="vlist">{(market.data ?? []).filter((p) => !names.has(p.name)).map((p) => row(p, 'add'))}</div>
      </section>
    </div>
  );
}

export function MemoryTab() {
  const { t } = useLocale();
  const memory = useLoad(async (signal) => {
    const body = await productRequest('/v1/memory', { signal });
    return records(isRecord(body) ? body.memory : null).map((m) => ({ id: text(m.id), content: text(m.content) }));
  }, 'Could not load memory.');
  const forget = () => {
    if (!window.confirm(t('Forget everything…'))) return;
    void productRequest('/v1/memory', { method: 'DELETE' }).then(memory.reload, () => undefined);
  };
  return (
    <div className="settings-cards">
      <Failure text={memory.error} />
      <div className="vlist">
        {(memory.data ?? []).map((m) => (
          <div key={m.id} className="card vrow"><div className="vrow-main">{m.content}</div>
            <button className="btn small" onClick={() => void productRequest(`/v1/memory/${encodeURIComponent(m.id)}`, { method: 'DELETE' }).then(memory.reload, () => undefined)}>{t('Delete')}</button>
          </div>
        ))}
      </div>
      <div className="actions"><button className="btn danger" onClick={forget}>{t('Forget everything…')}</button></div>
    </div>
  );
}

export function PersonasTab() {
  const { t } = useLocale();
  const { personas, navigate } = useFrame();
  return (
    <div className="settings-cards">
      <p className="muted">{t('Which coworkers are enabled and shown in the picker, plus installing new persona bundles.')}</p>
      <div className="vlist">
        {personas.map((p) => (
          <button key={p.id} className="card vrow settings-link" data-persona={p.id} onClick={() => navigate({ view: 'persona', personaId: p.id, returnTo: 'settings' })}>
            <div className="vrow-main"><div className="vrow-title">{p.name}</div></div>
          </button>
        ))}
      </div>
    </div>
  );
}
