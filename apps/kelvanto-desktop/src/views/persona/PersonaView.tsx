// One assistant's details: what it can do, what it connects to by default, and its switch.
import { ServiceMessage } from '../../ui/ServiceText';
import { useEffect, useState } from 'react';
import { presentFailure } from '../../api/errors';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import '../settings/settings.css';
import { Switch } from '../settings/Switch';
import { modeName, toolName } from './names';
import { getConnectors } from '../integrations/connectorsApi';
import { getPersona, setPersonaConnection, setPersonaEnabled, type PersonaDetails } from './personaApi';

export function PersonaView({ route }: ViewProps) {
  const { t } = useLocale();
  const { navigate, models } = useFrame();
  // A model by the name the model picker gives it, where the page knows it.
  const modelName = (id: string) => models.find((m) => m.id === id)?.label || id;
  const events = usePageEvents();
  const id = route.personaId ?? '';
  const [persona, setPersona] = useState<PersonaDetails | null>(null);
  // The failed operation's sentence and its failure; `load` marks a read that "Retry" repeats.
  const [error, setError] = useState<{ sentence: string; reason: unknown; load: boolean } | null>(null);
  const [round, setRound] = useState(0);
  // A connector by the name the Connectors view gives it; one it does not list (or a list that
  // could not be read) keeps its id.
  const [titles, setTitles] = useState<ReadonlyMap<string, string>>(new Map());
  const connectorName = (ref: string) => titles.get(ref) || ref;
  useEffect(() => {
    const abort = new AbortController();
    getConnectors(abort.signal).then((list) => setTitles(new Map(list.map((c) => [c.name, c.title]))), () => undefined);
    return () => abort.abort();
  }, []);

  useEffect(() => {
    const abort = new AbortController();
    getPersona(id, abort.signal).then(
      // A read says nothing of a change that failed: that change's failure stays.
      (p) => { setPersona(p); setError((shown) => (shown?.load ? null : shown)); },
      // After a failed change, that change's failure is the one to see: the persona shown is the
      // one last read, and changing it again reads it anew.
      (reason: unknown) => !abort.signal.aborted && setError((shown) => (shown && !shown.load ? shown : { sentence: 'Could not load this persona.', reason, load: true })),
    );
    return () => abort.abort();
  }, [id, round]);

  // Read again either way: a change whose answer was lost may still have been made.
  const change = (work: Promise<void>) => {
    setError(null);
    const reread = () => {
      events.emit('kelvanto:personas-changed');
      setRound((r) => r + 1);
    };
    work.then(reread, (reason: unknown) => {
      setError({ sentence: 'Could not update this persona.', reason, load: false });
      reread();
    });
  };

  const back = () => {
    if (route.returnTo === 'settings') navigate({ view: 'settings', tab: 'personas' });
    else navigate({ view: 'session' });
  };

  return (
    <div className="vpage persona">
      <button className="vback" onClick={back}><Icon name="ChevronRight" size={14} className="flip" />{t('Back')}</button>
      {error ? (
        <div className="notice error" role="alert">
          {presentFailure(error.sentence, error.reason, t)}
          {error.load ? <>{' '}<button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button></> : null}
        </div>
      ) : null}
      {persona ? (
        <div className="card vdetail" data-persona={persona.id}>
          <div className="vhead">
            <div className="vhead-text">
              <h2>{persona.name}</h2>
              <p>{persona.tagline}</p>
            </div>
            <Switch label={t(persona.enabled ? 'Enabled' : 'Disabled')} checked={persona.enabled} onChange={(on) => change(setPersonaEnabled(persona.id, on))} />
          </div>
          <h3>{t('About')}</h3>
          <p className="muted"><ServiceMessage text={persona.description} /></p>
          <h3>{t('Built-in capabilities')}</h3>
          <div className="chips">{persona.tools.map((tool) => <span key={tool} className="chip" title={tool}>{t(toolName(tool))}</span>)}</div>
          <h3>{t('Connections for full benefit')}</h3>
          <ul className="deps">
            {persona.recommends.map((r) => (
              <li key={r.ref}>
                <span>{connectorName(r.ref)}{r.tier === 'core' ? <span className="label attention" style={{ marginLeft: 8 }}>{t('core')}</span> : null}{r.reason ? <span className="muted small"> · <ServiceMessage text={r.reason} /></span> : null}</span>
                <button className="btn small" onClick={() => navigate({ view: 'integrations' })}>{t(r.connected ? 'Add' : 'Connect')}</button>
              </li>
            ))}
          </ul>
          <h3>{t('New sessions get by default')}</h3>
          {persona.defaults.map((d) => (
            <Switch key={d.connector} label={connectorName(d.connector)} checked={d.connected} onChange={(on) => change(setPersonaConnection(persona.id, d.connector, on))} />
          ))}
          <h3>{t('Models')}</h3>
          <p className="muted">{persona.models.map(modelName).join(', ') || '—'}</p>
          <h3>{t('Default mode')}</h3>
          <p className="muted">{persona.mode ? t(modeName(persona.mode)) : '—'}</p>
          <h3>{t('Workspace')}</h3>
          <p className="muted">{persona.workspace || '—'}</p>
        </div>
      ) : null}
    </div>
  );
}
