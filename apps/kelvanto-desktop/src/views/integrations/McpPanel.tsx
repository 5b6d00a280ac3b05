// Advanced extensions: MCP tool servers shared by all assistants.
import { ServiceMessage, type ServiceText } from '../../ui/ServiceText';
import { useCallback, useEffect, useState } from 'react';
import { currentIdentity } from '../../api/client';
import { AccountChangedError, forEachAsAccount } from '../../api/keptRequest';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import { Switch } from '../settings/Switch';
import {
  addServer, getServers, parseServerJson, patchServer, reloadServers, removeServer, serverSign, serverTools, type McpServer,
} from './connectorsApi';
import { mayHaveActed, presentFailure, ProductRequestError, shownFailure } from '../../api/errors';

function ServerTools({ name }: { name: string }) {
  const { t } = useLocale();
  const [tools, setTools] = useState<Array<{ name: string; description: ServiceText | '' }> | null>(null);
  // Tools that could not be listed are not "no tools": the failure is said, with a retry.
  const [failure, setFailure] = useState<unknown>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    setFailure(null);
    serverTools(name, abort.signal).then(setTools, (e: unknown) => !abort.signal.aborted && setFailure(e ?? new Error()));
    return () => abort.abort();
  }, [name, round]);
  if (failure !== null) {
    return (
      <div className="notice error" role="alert" style={{ whiteSpace: 'pre-line' }}>
        {presentFailure('Could not list the tools of this server.', failure, t)}{' '}
        <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
      </div>
    );
  }
  if (tools === null) return <div className="muted small">{t('Loading tools…')}</div>;
  if (tools.length === 0) return <div className="muted small">{t('No tools.')}</div>;
  return <ul className="connector-tools">{tools.map((tool) => <li key={tool.name}><code>{tool.name}</code> <span className="muted"><ServiceMessage text={tool.description} /></span></li>)}</ul>;
}

// A failure, shown through the page's error path with `fallback` as its sentence.
interface Failure {
  reason?: unknown;
  fallback: string;
  // A failed read of the server list, which "Retry" reads again.
  list?: boolean;
  // Servers of a paste that were not sent because another account signed in.
  notSent?: string[];
}

// The server JSON being pasted, by account: leaving the panel or the view does not drop it.
const pastedDrafts = new Map<string, string>();
// An unsaved edit of a server's configuration, by account, the same way: kept until Save or Cancel.
interface EditDraft {
  name: string;
  text: string;
}
const editDrafts = new Map<string, EditDraft>();

// What one Add of pasted servers got done: the servers it added, and those whose answer was lost
// (added, may be). Add again after a failure goes on from there instead of failing on the first.
interface AddProgress {
  pasted: string;
  added: Set<string>;
  unsure: Set<string>;
}
// By account, kept with the pasted text when the view is left, until the form is opened anew or
// cancelled; and the accounts whose Add is under way (one at a time, from any panel shown).
const addProgress = new Map<string, AddProgress>();
const addsUnderWay = new Set<string>();

export function McpPanel() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const [servers, setServers] = useState<McpServer[] | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const [identity] = useState(currentIdentity);
  const [adding, setAdding] = useState(() => pastedDrafts.has(identity));
  const [pasted, setPastedNow] = useState(() => pastedDrafts.get(identity) ?? '');
  const setPasted = (text: string) => {
    pastedDrafts.set(identity, text);
    setPastedNow(text);
  };
  const closeAdding = () => {
    pastedDrafts.delete(identity);
    setPastedNow('');
    setAdding(false);
  };
  const openAdding = () => {
    if (!adding) addProgress.delete(identity);
    setAdding(true);
  };
  const cancelAdding = () => {
    addProgress.delete(identity);
    closeAdding();
  };
  // One Add at a time: a second click while the first is under way would add every server twice.
  const [sending, setSending] = useState(false);
  const [editing, setEditingNow] = useState<EditDraft | null>(() => editDrafts.get(identity) ?? null);
  const setEditing = (draft: EditDraft | null) => {
    if (draft) editDrafts.set(identity, draft);
    else editDrafts.delete(identity);
    setEditingNow(draft);
  };
  const [open, setOpen] = useState<string | null>(null);
  // Edit on the server whose edit is open shows that edit as it is; on another server it asks
  // before an unsaved edit is dropped (a draft equal to the stored configuration is no edit).
  const startEdit = async (server: McpServer) => {
    if (editing?.name === server.name) return;
    if (editing) {
      const stored = servers?.find((s) => s.name === editing.name);
      const unsaved = !stored || editing.text !== JSON.stringify(stored.config, null, 2);
      if (unsaved && !(await dialogs.confirm(t('Discard your unsaved changes to {name}?', { name: editing.name }), 'Discard changes'))) return;
    }
    setEditing({ name: server.name, text: JSON.stringify(server.config, null, 2) });
  };

  const load = useCallback(() => {
    getServers().then((list) => {
      setServers(list);
      setError((shown) => (shown?.list ? null : shown));
    }, (e: unknown) => setError({ reason: e, fallback: 'Could not load tool servers.', list: true }));
  }, []);
  useEffect(load, [load]);

  const run = (work: () => Promise<void>, fallback: string) => {
    setError(null);
    work().then(load, (e: unknown) => setError({ reason: e, fallback }));
  };

  const add = () => {
    if (addsUnderWay.has(identity)) return;
    addsUnderWay.add(identity);
    setSending(true);
    setError(null);
    const entries = (() => {
      try {
        return parseServerJson(pasted);
      } catch (e) {
        return e;
      }
    })();
    if (!Array.isArray(entries)) {
      addsUnderWay.delete(identity);
      setSending(false);
      return setError({ reason: entries, fallback: 'Could not add the server.' });
    }
    if (addProgress.get(identity)?.pasted !== pasted) addProgress.set(identity, { pasted, added: new Set(), unsure: new Set() });
    const done = addProgress.get(identity)!;
    void (async () => {
      try {
        // Each server goes out only while the account that pasted them is still signed in: the
        // next account must not receive this one's configuration (its env tokens included).
        await forEachAsAccount(identity, entries, async (entry) => {
          if (done.added.has(entry.name)) return;
          try {
            await addServer(entry.name, entry.config);
          } catch (e) {
            // A server whose earlier answer was lost and that now exists is the one that was added.
            const existed = e instanceof ProductRequestError && e.status === 409 && done.unsure.has(entry.name);
            if (!existed) {
              if (mayHaveActed(e)) done.unsure.add(entry.name);
              throw e;
            }
          }
          done.added.add(entry.name);
          done.unsure.delete(entry.name);
        });
        // The progress stays (all added) for a panel shown again while this ran, with the text.
        closeAdding();
        load();
      } catch (e) {
        const notSent = e instanceof AccountChangedError ? entries.map((entry) => entry.name).filter((name) => !done.added.has(name)) : [];
        setError({ reason: e, fallback: 'Could not add the server.', notSent });
        // What was added before the failure is listed; the failure stays the one shown.
        getServers().then(setServers, () => undefined);
      } finally {
        addsUnderWay.delete(identity);
        setSending(false);
      }
    })();
  };

  const saveEdit = () => {
    const saved = editing;
    if (!saved) return;
    run(async () => {
      let config: unknown;
      try {
        config = JSON.parse(saved.text);
      } catch {
        throw new Error('The pasted text is not valid JSON.');
      }
      await patchServer(saved.name, { config });
      // The edit is done, also when the view was left meanwhile; one typed since stays open.
      if (editDrafts.get(identity) === saved) editDrafts.delete(identity);
      setEditingNow((now) => (now === saved ? null : now));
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
        <button className="btn primary" onClick={openAdding}>{t('+ Add server')}</button>
      </div>
      {adding ? (
        <div className="card vform" style={{ marginTop: 14 }}>
          <label className="field">
            {t('Paste server JSON (name → config):')}
            <textarea aria-label={t('Server JSON')} value={pasted} onChange={(e) => setPasted(e.target.value)} spellCheck={false} />
          </label>
          <div className="actions">
            <button className="btn primary" onClick={add} disabled={sending || pasted.trim() === ''}>{t('Add')}</button>
            <button className="btn" onClick={cancelAdding}>{t('Cancel')}</button>
          </div>
        </div>
      ) : null}
      {error ? (
        <div className="notice error" role="alert" style={{ marginTop: 12 }}>
          {shownFailure(error.fallback, error.reason, t)}
          {error.notSent?.length ? <div>{t('Not sent: {names}.', { names: error.notSent.join(', ') })}</div> : null}
          {error.list ? <>{' '}<button className="btn small" onClick={load}>{t('Retry')}</button></> : null}
        </div>
      ) : null}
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
              <button className="btn small" onClick={() => void startEdit(server)}>{t('Edit')}</button>
              <button className="btn small danger" onClick={async () => {
                if (await dialogs.confirm(t('Remove {name}?', { name: server.name }), 'Remove')) run(() => removeServer(server.name), 'Could not remove the server.');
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
      {dialogs.element}
    </div>
  );
}
