// Advanced extensions: MCP tool servers shared by all assistants.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Switch } from '../settings/Switch';
import {
  addServer, getServers, parseServerJson, patchServer, reloadServers, removeServer, serverSign, serverTools, type McpServer,
} from './connectorsApi';
import { shownFailure } from '../../api/errors';

function ServerTools({ name }: { name: string }) {
  const { t } = useLocale();
  const [tools, setTools] = useState<Array<{ name: string; description: string }> | null>(null);
  useEffect(() => {
    const abort = new AbortController();
    serverTools(name, abort.signal).then(setTools, () => !abort.signal.aborted && setTools([]));
    return () => abort.abort();
  }, [name]);
  if (tools === null) return <div className="muted small">{t('Loading tools…')}</div>;
  if (tools.length === 0) return <div className="muted small">{t('No tools.')}</div>;
  return <ul className="connector-tools">{tools.map((tool) => <li key={tool.name}><code>{tool.name}</code> <span className="muted">{tool.description}</span></li>)}</ul>;
}

// A failure, shown through the page's error path with `fallback` as its sentence.
interface Failure {
  reason?: unknown;
  fallback: string;
}

export function McpPanel() {
  const { t } = useLocale();
  const [servers, setServers] = useState<McpServer[] | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const [adding, setAdding] = useState(false);
  const [pasted, setPasted] = useState('');
  const [editing, setEditing] = useState<{ name: string; text: string } | null>(null);
  const [open, setOpen] = useState<string | null>(null);

  const load = useCallback(() => {
    getServers().then(setServers, () => setError({ fallback: 'Could not load tool servers.' }));
  }, []);
  useEffect(load, [load]);

  const run = (work: () => Promise<void>, fallback: string) => {
    setError(null);
    work().then(load, (e: unknown) => setError({ reason: e, fallback }));
  };

  const add = () => run(async () => {
    for (const entry of parseServerJson(pasted)) await addServer(entry.name, entry.config);
    setPasted('');
    setAdding(false);
  }, 'Could not add the server.');

  const saveEdit = () => {
    if (!editing) return;
    run(async () => {
      let config: unknown;
      try {
        config = JSON.parse(editing.text);
      } catch {
        throw new Error('The pasted text is not valid JSON.');
      }
      await patchServer(editing.name, { config });
      setEditing(null);
    }, 'Could not save the server.');
  };

  return (
    <div className="mcp">
      <div className="vhead">
        <div className="vhead-text">
          <h2 className="settings-title">{t('Advanced extensions')}</h2>
          <p>{t('For administrators and developers: connect trusted MCP tool servers shared by all assistants.')}</p>
        </div>
        <button className="btn" onClick={() => run(reloadServers, 'Could not reload the servers.')}>{t('Reload now')}</button>
        <button className="btn primary" onClick={() => setAdding(true)}>{t('+ Add server')}</button>
      </div>
      {adding ? (
        <div className="card vform" style={{ marginTop: 14 }}>
          <label className="field">
            {t('Paste server JSON (name → config):')}
            <textarea aria-label={t('Server JSON')} value={pasted} onChange={(e) => setPasted(e.target.value)} spellCheck={false} />
          </label>
          <div className="actions">
            <button className="btn primary" onClick={add} disabled={pasted.trim() === ''}>{t('Add')}</button>
            <button className="btn" onClick={() => setAdding(false)}>{t('Cancel')}</button>
          </div>
        </div>
      ) : null}
      {error ? <div className="notice error" role="alert" style={{ marginTop: 12 }}>{shownFailure(error.fallback, error.reason, t)}</div> : null}
      <div className="vlist" style={{ marginTop: 16 }}>
        {servers !== null && servers.length === 0 ? <div className="card vempty">{t('No tool servers yet.')}</div> : null}
        {(servers ?? []).map((server) => (
          <div key={server.name} className="card vform" data-server={server.name}>
            <div className="vcard-head">
              <div className="vrow-main"><div className="vrow-title">{server.name}</div></div>
              {server.oauth ? (
                <button className="btn small" onClick={() => run(() => serverSign(server.name, server.signedIn ? 'signout' : 'connect'), 'Could not sign in.')}>
                  {t(server.signedIn ? 'Sign out' : 'Sign in')}
                </button>
              ) : null}
              <button className="btn small" onClick={() => setOpen(open === server.name ? null : server.name)}>{t('Tools')}</button>
              <button className="btn small" onClick={() => setEditing({ name: server.name, text: JSON.stringify(server.config, null, 2) })}>{t('Edit')}</button>
              <button className="btn small danger" onClick={() => {
                if (window.confirm(t('Remove {name}?', { name: server.name }))) run(() => removeServer(server.name), 'Could not remove the server.');
              }}>{t('Remove')}</button>
            </div>
            <Switch label={t('Enable this server')} checked={server.enabled} onChange={(on) => run(() => patchServer(server.name, { enabled: on }), 'Could not update the server.')} />
            {editing?.name === server.name ? (
              <>
                <textarea aria-label={t('Server configuration')} value={editing.text} onChange={(e) => setEditing({ ...editing, text: e.target.value })} spellCheck={false} />
                <div className="actions">
                  <button className="btn primary" onClick={saveEdit}>{t('Save')}</button>
                  <button className="btn" onClick={() => setEditing(null)}>{t('Cancel')}</button>
                </div>
              </>
            ) : null}
            {open === server.name ? <ServerTools name={server.name} /> : null}
          </div>
        ))}
      </div>
    </div>
  );
}
