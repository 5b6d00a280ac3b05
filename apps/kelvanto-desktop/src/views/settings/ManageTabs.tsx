// Settings tabs that manage what the service keeps: Skills, plugins, memory (outside the desktop)
// and personas.
import { editableText, ServiceMessage, serviceTextMatches, useScrubbedServiceText } from '../../ui/ServiceText';
import { useEffect, useRef, useState } from 'react';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import { getPersonas } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvent, usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import { PLUGIN_FAILURE } from '../../native/plugins';
import {
  deletePersona, deleteSkill, editMemory, editSkill, getManagedSkills, getMemorySettings, installPersona, parsePackageSpec, parsePersonaBundle,
  revealSkill, saveMemorySettings, savePersona, skillEditRequest, type ManagedSkill, type SkillEdit,
} from './manageApi';
import { skillStart } from '../workflows/skillStart';
import { confirmSkillUpload, getPluginMarket, getPlugins, isRecord, records, text, uploadSkill, type MarketSort, type PluginEntry } from './settingsApi';
import { LoadFailure, Notice, useChange } from './Notice';
import { startPluginChange, usePluginChange } from './pluginChange';
import { PLUGIN_CHANGE_ON_ITS_WAY } from '../../startup/pluginChangeMark';
import { Switch } from './Switch';
import { forgetKept, useKept } from './useKept';
import { useLoad } from './useLoad';

function SkillDetails({ skill }: { skill: ManagedSkill }) {
  const { t } = useLocale();
  return (
    <dl className="skill-details">
      <dt>{t('Network')}</dt><dd>{skill.network || '—'}</dd>
      <dt>{t('Dependencies')}</dt><dd>{skill.dependencies.length > 0 ? skill.dependencies.join(', ') : t('None')}</dd>
      <dt>{t('Invocation prompt')}</dt><dd>{skill.prompt || '—'}</dd>
      <dt>{t('Tool boundary')}</dt><dd>{skill.boundary || '—'}</dd>
      <dt>{t('Packaged scripts')}</dt>
      <dd>{skill.scripts.length > 0 ? skill.scripts.map((s) => `${s.name} (${s.size} B)`).join(', ') : t('None')}</dd>
    </dl>
  );
}

function SkillEditor({ skill, busy, onSave, onCancel }: { skill: ManagedSkill; busy: boolean; onSave(edit: SkillEdit): void; onCancel(): void }) {
  const { t } = useLocale();
  const [kept, setEdit] = useKept<SkillEdit>(`skill-edit:${skill.name}`, { title: skill.title, description: editableText(skill.description), invocation_prompt: skill.prompt });
  const edit = kept!;
  const [problem, setProblem] = useState<string | null>(null);
  const save = () => {
    const checked = skillEditRequest(edit);
    if ('problem' in checked) return setProblem(checked.problem);
    setProblem(null);
    onSave(checked);
  };
  return (
    <form className="vform skill-edit connector-form" onSubmit={(e) => { e.preventDefault(); save(); }}>
      <label className="field">{t('Title')}<input value={edit.title} onChange={(e) => setEdit({ ...edit, title: e.target.value })} /></label>
      <label className="field">{t('Description')}<textarea rows={2} value={edit.description} onChange={(e) => setEdit({ ...edit, description: e.target.value })} /></label>
      <label className="field">{t('Invocation prompt')}<textarea rows={2} value={edit.invocation_prompt} onChange={(e) => setEdit({ ...edit, invocation_prompt: e.target.value })} /></label>
      {problem ? <div className="notice error">{t(problem)}</div> : null}
      <div className="actions">
        <button type="submit" className="btn small primary" disabled={busy}>{t('Save')}</button>
        <button type="button" className="btn small" onClick={() => { setEdit(null); onCancel(); }}>{t('Cancel')}</button>
      </div>
    </form>
  );
}

export function SkillsTab() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { newTask, health, status } = useFrame();
  const skills = useLoad(getManagedSkills, 'Skill catalog could not be loaded.');
  const unassigned = status.signed_in && status.member_policy !== null && status.member_policy.skills.length === 0;
  const scrubbed = useScrubbedServiceText();
  const featured = (skills.data ?? []).filter((s) => s.featured);
  const startSkill = (skill: ManagedSkill) => newTask({ start: skillStart(skill, t) });
  const change = useChange();
  const [query, setQuery] = useState('');
  // A package uploaded and not yet installed waits for Install or Cancel, also after leaving the tab.
  const [pending, setPending] = useKept<{ token: string; name: string }>('skill-upload');
  const [open, setOpen] = useState<string | null>(null);
  const [editing, setEditing] = useKept<string>('skill-editing');
  const q = query.trim().toLowerCase();
  const shown = (skills.data ?? []).filter((s) => q === '' || (s.title.toLowerCase().includes(q) || serviceTextMatches(s.description, (d) => d.toLowerCase().includes(q))));
  const upload = (file: File | undefined) => {
    if (!file) return;
    void change.run(() => uploadSkill(file).then((token) => setPending({ token, name: file.name })));
  };
  const confirm = () => {
    if (!pending) return;
    const workspace = typeof health?.default_workspace === 'string' ? health.default_workspace : '';
    // Read again done or not: a lost answer may hide an install the service made.
    void change.run(() => confirmSkillUpload(pending.token, workspace).then(() => setPending(null)).finally(skills.reload), 'Skill installed.');
  };
  const remove = async (skill: ManagedSkill) => {
    if (!(await dialogs.confirm(t('Delete the Skill {name}?', { name: skill.title }), 'Delete'))) return;
    void change.run(() => deleteSkill(skill.name).finally(skills.reload), 'Skill deleted.');
  };
  return (
    <div className="settings-cards">
      <div className="vtoolbar">
        <div className="vsearch skills-search">
          <input aria-label={t('Search Skills')} placeholder={t('Search capabilities, for example “contract review” or “organize a meeting”')}
            value={query} onChange={(e) => setQuery(e.target.value)} />
        </div>
        <button className="btn" onClick={() => newTask({ start: { prompt: t('Help me create a new Skill: ') } })}>{t('Create a Skill')}</button>
        <label className="btn">
          {t('Upload a Skill package')}
          <input type="file" className="file-choice-input" accept=".zip,.skill" onChange={(e) => {
            const file = e.target.files?.[0];
            // Emptied at once, so choosing the same package again after a failure or Cancel is a change.
            e.target.value = '';
            upload(file);
          }} />
        </label>
      </div>
      {pending ? (
        <div className="notice info">
          {t('Install {name} for all conversations?', { name: pending.name })}{' '}
          <button className="btn small primary" onClick={confirm}>{t('Install')}</button>{' '}
          <button className="btn small" onClick={() => setPending(null)}>{t('Cancel')}</button>
        </div>
      ) : null}
      <Notice message={change.message} />
      <LoadFailure loaded={skills} />
      {unassigned ? <div className="notice info">{t('Your company has not assigned any Skills to this account.')}</div> : null}
      {skills.data && skills.data.length === 0 ? <div className="card vempty">{t('No Skills are installed.')}</div> : null}
      {q === '' && featured.length > 0 ? (
        <section className="vsection" aria-label={t('Featured capabilities')}>
          <h3>{t('Featured capabilities')}</h3>
          <div className="chips">
            {featured.map((skill) => (
              <button key={skill.name} className="chip" data-featured={skill.name} title={scrubbed(skill.description)} onClick={() => startSkill(skill)}>{skill.title}</button>
            ))}
          </div>
        </section>
      ) : null}
      <div className="vgrid">
        {shown.map((skill) => (
          <div key={skill.name} className="card vcard" data-skill={skill.name}>
            <h3>{skill.title}</h3>
            {editing === skill.name ? (
              <SkillEditor skill={skill} busy={change.busy} onCancel={() => setEditing(null)}
                onSave={(edit) => void change.run(() => editSkill(skill.name, edit).then(() => { forgetKept(`skill-edit:${skill.name}`); setEditing(null); skills.reload(); }), 'Skill saved.')} />
            ) : (
              <p><ServiceMessage text={skill.description} /></p>
            )}
            {open === skill.name ? <SkillDetails skill={skill} /> : null}
            <div className="vcard-foot">
              <span className="label unknown">{t(skill.personal ? 'Personal' : 'Company')} · {t(skill.category)}</span>
              <button className="btn small" onClick={() => setOpen(open === skill.name ? null : skill.name)}>{t(open === skill.name ? 'Hide details' : 'Details')}</button>
              <button className="btn small" onClick={() => startSkill(skill)}>{t('Use this Skill')}</button>
            </div>
            {skill.personal && editing !== skill.name ? (
              <div className="actions">
                <button className="btn small" disabled={change.busy} onClick={() => setEditing(skill.name)}>{t('Edit')}</button>
                <button className="btn small" disabled={change.busy} onClick={() => void change.run(() => revealSkill(skill.name))}>{t('Show folder')}</button>
                <button className="btn small danger" disabled={change.busy} onClick={() => remove(skill)}>{t('Delete')}</button>
              </div>
            ) : null}
          </div>
        ))}
      </div>
      {dialogs.element}
    </div>
  );
}

export function PluginsTab() {
  const { t, serviceText } = useLocale();
  // The change on its way and the last one's end are the program's (pluginChange.ts): they stay
  // while this tab is away. A change has the service stopped until it ends: the lists are not
  // read meanwhile (that could only fail), and are read anew when it ends, however it ended.
  const change = usePluginChange();
  const busy = change.running !== null;
  const installed = useLoad(getPlugins, 'Could not load plugins.', '', false, busy);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('');
  const [sort, setSort] = useState<MarketSort>('downloads');
  const market = useLoad((signal) => getPluginMarket(query, category, sort, signal), 'Could not load the plugin market.', `${query}\n${category}\n${sort}`, false, busy);
  // The categories offered are those the market has shown, so a chosen one never disappears.
  const [categories, setCategories] = useState<string[]>([]);
  // While a change runs, a tab shown anew shows the lists as they were when it began.
  const results = market.answer ?? change.running?.seen.market ?? null;
  const seen = (results ?? []).map((p) => p.category).filter((c) => c !== '' && !categories.includes(c));
  if (seen.length > 0) setCategories([...categories, ...new Set(seen)].sort());
  const [typed, setTyped] = useState('');
  // A package name this tab refused before asking for any change.
  const [problem, setProblem] = useState<string | null>(null);
  // A refused change: the manager's own text by the error text rule, or the page's sentence alone.
  const refusal = problem !== null ? { message: '', fallback: problem }
    : !busy && change.last && change.last.failure !== null ? { message: change.last.failure, fallback: PLUGIN_FAILURE } : null;
  const [inventory, setInventory] = useState<PluginEntry[] | null>(null);
  // A list read anew takes over from the one a change left; until then (it could not be read) the
  // latest list known stays, beside the failure.
  const [replaced, setReplaced] = useState(installed.data);
  // Plugins this page installed whose inventory has not been read since (it could not be): the
  // market does not offer them again meanwhile.
  const [unconfirmed, setUnconfirmed] = useState<string[]>([]);
  if (replaced !== installed.data) {
    setReplaced(installed.data);
    setInventory(null);
    setUnconfirmed([]);
  }
  const list = inventory ?? installed.data ?? change.running?.seen.installed ?? [];

  // One plugin change at a time, whichever view asked for it.
  const manage = (action: 'add' | 'remove', packageName: string, name: string) => {
    if (startPluginChange({ action, packageName, name }, { installed: list, market: results })) setProblem(null);
  };
  // A change that ends while this tab is shown updates its lists (they are read anew as it ends,
  // see `busy`); one that ended while it was away left them to be read when it came back.
  const handled = useRef(change.last?.id);
  const ended = change.last;
  useEffect(() => {
    if (!ended || ended.id === handled.current) return;
    handled.current = ended.id;
    if (ended.failure !== null) return;
    if (ended.packageName === typed.trim()) setTyped('');
    // The list the change saw stays until the one read anew takes over; if the service did not
    // (yet) show the change, the market does not offer what it installed meanwhile.
    if (ended.plugins !== null) setInventory(ended.plugins);
    else setUnconfirmed((names) => (ended.action === 'add' ? [...names, ended.name] : names.filter((n) => n !== ended.name)));
  }, [ended, typed]);
  const addTyped = () => {
    const spec = parsePackageSpec(typed);
    if ('problem' in spec) return setProblem(spec.problem);
    manage('add', spec.spec, `@${spec.scope}/${spec.name}`);
  };
  const names = new Set([...list.map((p) => p.name), ...unconfirmed]);
  const row = (plugin: PluginEntry, action: 'add' | 'remove') => (
    <div key={plugin.name} className="card vrow" data-plugin={plugin.name}>
      <div className="vrow-main">
        <div className="vrow-title">{plugin.name} <span className="muted small">{plugin.version}</span></div>
        <div className="vrow-sub"><ServiceMessage text={plugin.description} /></div>
        <div className="vrow-sub">{[plugin.category, plugin.network === null ? '' : plugin.network ? t('Uses the network') : t('No network access'), plugin.deprecated ? t('Deprecated') : ''].filter(Boolean).join(' · ')}</div>
        {plugin.modelBinding || plugin.providerConfiguration ? (
          <div className="vrow-sub">
            {plugin.modelBinding ? <>{t('Model binding')}: <ServiceMessage text={plugin.modelBinding} /></> : null}
            {plugin.modelBinding && plugin.providerConfiguration ? ' · ' : null}
            {plugin.providerConfiguration ? <>{t('Provider configuration')}: <ServiceMessage text={plugin.providerConfiguration} /></> : null}
          </div>
        ) : null}
      </div>
      <button className="btn small" disabled={busy} onClick={() => manage(action, action === 'add' ? plugin.installTarget : plugin.name, plugin.name)}>
        {t(action === 'add' ? 'Install' : 'Remove')}
      </button>
    </div>
  );
  return (
    <div className="settings-cards">
      {busy ? (
        <div className="notice warn" role="alert">{t(PLUGIN_CHANGE_ON_ITS_WAY)} {t('The plugin lists are read again when it ends.')}</div>
      ) : refusal ? <div className="notice error" role="alert">{serviceText(refusal.message, refusal.fallback)}</div> : <LoadFailure loaded={installed} />}
      <section className="vsection">
        <h2>{t('Installed plugins')}</h2>
        <div className="vlist">{list.map((p) => row(p, 'remove'))}</div>
        <form className="vtoolbar" onSubmit={(e) => { e.preventDefault(); addTyped(); }}>
          <div className="vsearch">
            <input aria-label={t('Package')} placeholder="@scope/name@1.0.0" value={typed} onChange={(e) => setTyped(e.target.value)} />
          </div>
          <button type="submit" className="btn" disabled={busy || typed.trim() === ''}>{t('Install package')}</button>
        </form>
      </section>
      <section className="vsection">
        <h2>{t('Community plugins')}</h2>
        <div className="vtoolbar">
          <div className="vsearch"><input aria-label={t('Search plugins')} value={query} onChange={(e) => setQuery(e.target.value)} /></div>
          <select aria-label={t('Plugin category')} value={category} onChange={(e) => setCategory(e.target.value)}>
            <option value="">{t('All categories')}</option>
            {categories.map((c) => <option key={c} value={c}>{c}</option>)}
          </select>
          <select aria-label={t('Sort by')} value={sort} onChange={(e) => setSort(e.target.value as MarketSort)}>
            <option value="downloads">{t('Most downloaded')}</option>
            <option value="name">{t('Name')}</option>
          </select>
        </div>
        {results === null && !market.error && !busy ? <div className="vempty">{t('Loading plugin market…')}</div> : null}
        {busy ? null : <LoadFailure loaded={market} />}
        {results && results.length === 0 ? <div className="card vempty">{t('No matching community plugins.')}</div> : null}
        <div className="vlist">{(results ?? []).filter((p) => !names.has(p.name)).map((p) => row(p, 'add'))}</div>
      </section>
    </div>
  );
}

export function MemoryTab() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const events = usePageEvents();
  const memory = useLoad(async (signal) => {
    const body = unlessRefused(await productRequest('/v1/memory', { signal }));
    return records(isRecord(body) ? body.memory : null).map((m) => ({ id: text(m.id), content: text(m.content) }));
  }, 'Could not load memory.');
  const settings = useLoad(getMemorySettings, 'Could not load the memory settings.');
  const change = useChange();
  // `base` is the memory as it was when the edit began: an edit nothing was typed into shows the
  // memory as it is now (a conversation may have changed it since), not that older text.
  const [editing, setEditing] = useKept<{ id: string; content: string; base: string }>('memory-edit');
  const editedText = (id: string, now: string) => (editing?.id === id && editing.content !== editing.base ? editing.content : now);
  const changed = (reload: () => void) => () => {
    events.emit('kelvanto:memory-changed');
    reload();
  };
  const save = () => {
    if (!editing) return;
    const content = editedText(editing.id, memory.data?.find((m) => m.id === editing.id)?.content ?? editing.content).trim();
    if (content === '') return change.setMessage({ text: 'A memory cannot be empty.', error: true });
    void change.run(() => editMemory(editing.id, content).then(() => setEditing(null)).then(changed(memory.reload)));
  };
  const forget = async () => {
    if (!(await dialogs.confirm(t('Forget everything…')))) return;
    void change.run(() => productRequest('/v1/memory', { method: 'DELETE' }).then(unlessRefused).then(changed(memory.reload)));
  };
  const setSetting = (key: 'enabled' | 'auto_remember', on: boolean) => {
    if (!settings.data) return;
    void change.run(() => saveMemorySettings({ ...settings.data!, [key]: on }).then(changed(settings.reload)));
  };
  return (
    <div className="settings-cards">
      <LoadFailure loaded={memory} />
      <LoadFailure loaded={settings} />
      <Notice message={change.message} />
      {settings.data ? (
        <section className="card panel settings-card" data-card="memory-settings">
          <Switch label={t('Use memory in conversations')} checked={settings.data.enabled} disabled={change.busy} onChange={(on) => setSetting('enabled', on)} />
          <Switch label={t('Remember new facts automatically')} checked={settings.data.auto_remember} disabled={change.busy} onChange={(on) => setSetting('auto_remember', on)} />
        </section>
      ) : null}
      {memory.data && memory.data.length === 0 ? <div className="card vempty">{t('Nothing is remembered.')}</div> : null}
      <div className="vlist">
        {(memory.data ?? []).map((m) => (
          <div key={m.id} className="card vrow" data-memory={m.id}>
            {editing?.id === m.id ? (
              <form className="vrow-main skill-edit" onSubmit={(e) => { e.preventDefault(); save(); }}>
                <textarea aria-label={t('Memory')} rows={2} style={{ width: '100%' }} value={editedText(m.id, m.content)}
                  onChange={(e) => setEditing({ id: m.id, content: e.target.value, base: editing.base })} />
                <div className="actions">
                  <button type="submit" className="btn small primary" disabled={change.busy}>{t('Save')}</button>
                  <button type="button" className="btn small" onClick={() => setEditing(null)}>{t('Cancel')}</button>
                </div>
              </form>
            ) : (
              <>
                <div className="vrow-main">{m.content}</div>
                <button className="btn small" onClick={() => setEditing({ id: m.id, content: m.content, base: m.content })}>{t('Edit')}</button>
                <button className="btn small" disabled={change.busy}
                  onClick={() => void change.run(() => productRequest(`/v1/memory/${encodeURIComponent(m.id)}`, { method: 'DELETE' }).then(unlessRefused).then(changed(memory.reload)))}>
                  {t('Delete')}
                </button>
              </>
            )}
          </div>
        ))}
      </div>
      <div className="actions"><button className="btn danger" onClick={forget}>{t('Forget everything…')}</button></div>
      {dialogs.element}
    </div>
  );
}

export function PersonasTab() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { personas, navigate } = useFrame();
  const events = usePageEvents();
  const change = useChange();
  const [editing, setEditing] = useKept<{ id: string; name: string; tagline: string; description: string }>('persona-edit');
  const changed = () => events.emit('kelvanto:personas-changed');
  // The tab reads the list itself so that a list that could not be read says so; the frame's copy
  // (which keeps its last list on failure) stands in until the answer comes. Every persona change,
  // here or in the Persona view, reads it again, and so does any change of the frame's copy (a name
  // or tagline as well as ids and switches).
  const listed = useLoad(getPersonas, 'Could not load personas.', JSON.stringify(personas));
  usePageEvent('kelvanto:personas-changed', listed.reload);
  const shown = listed.data ?? personas;

  const install = (file: File | undefined) => {
    if (!file) return;
    void change.run(async () => {
      const bundle = parsePersonaBundle(await file.text());
      await installPersona(bundle);
      changed();
    }, 'Persona installed.');
  };
  const startEdit = (id: string) => {
    void change.run(async () => {
      const body = unlessRefused(await productRequest(`/v1/personas/${encodeURIComponent(id)}`));
      const p = isRecord(body) ? body : {};
      setEditing({ id, name: text(p.name), tagline: text(p.tagline), description: text(p.description) });
    });
  };
  const save = () => {
    if (!editing) return;
    const fields = { name: editing.name.trim(), tagline: editing.tagline.trim(), description: editing.description.trim() };
    if (fields.name === '') return change.setMessage({ text: 'A persona needs a name.', error: true });
    void change.run(() => savePersona(editing.id, fields).then(() => { setEditing(null); changed(); }), 'Persona saved.');
  };
  const remove = async (id: string, name: string) => {
    if (!(await dialogs.confirm(t('Delete the persona {name}?', { name }), 'Delete'))) return;
    void change.run(() => deletePersona(id).then(changed), 'Persona deleted.');
  };
  return (
    <div className="settings-cards">
      <div className="vtoolbar">
        <p className="muted" style={{ flex: 1, margin: 0 }}>{t('Which coworkers are enabled and shown in the picker, plus installing new persona bundles.')}</p>
        <label className="btn">
          {t('Install a persona bundle')}
          <input type="file" className="file-choice-input" accept=".json,application/json" onChange={(e) => { install(e.target.files?.[0]); e.target.value = ''; }} />
        </label>
      </div>
      <Notice message={change.message} />
      <LoadFailure loaded={listed} />
      <div className="vlist">
        {shown.map((p) => (
          <div key={p.id} className="card vrow" data-persona-row={p.id}>
            {editing?.id === p.id ? (
              <form className="vrow-main vform skill-edit connector-form" onSubmit={(e) => { e.preventDefault(); save(); }}>
                <label className="field">{t('Name')}<input value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} /></label>
                <label className="field">{t('Tagline')}<input value={editing.tagline} onChange={(e) => setEditing({ ...editing, tagline: e.target.value })} /></label>
                <label className="field">{t('Description')}<textarea rows={3} value={editing.description} onChange={(e) => setEditing({ ...editing, description: e.target.value })} /></label>
                <div className="actions">
                  <button type="submit" className="btn small primary" disabled={change.busy}>{t('Save')}</button>
                  <button type="button" className="btn small" onClick={() => setEditing(null)}>{t('Cancel')}</button>
                </div>
              </form>
            ) : (
              <>
                <button className="vrow-main settings-link link-plain" data-persona={p.id} onClick={() => navigate({ view: 'persona', personaId: p.id, returnTo: 'settings' })}>
                  <div className="vrow-title">
                    {p.name}{' '}
                    {p.enabled === undefined ? null : <span className={`label ${p.enabled ? 'configured' : 'unknown'}`}>{t(p.enabled ? 'Enabled' : 'Disabled')}</span>}
                  </div>
                  {p.installed ? <div className="vrow-sub">{t('Installed bundle')}</div> : null}
                </button>
                <button className="btn small" disabled={change.busy} onClick={() => startEdit(p.id)}>{t('Edit')}</button>
                {p.installed ? <button className="btn small danger" disabled={change.busy} onClick={() => remove(p.id, p.name)}>{t('Delete')}</button> : null}
              </>
            )}
          </div>
        ))}
      </div>
      {dialogs.element}
    </div>
  );
}
