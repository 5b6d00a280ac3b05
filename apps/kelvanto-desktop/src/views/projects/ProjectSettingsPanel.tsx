// A project's settings kept by the service: default rules, linked source materials and the
// output folder, each path checked before the settings may be saved.
import { useEffect, useState } from 'react';
import { presentFailure, failedWith } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { FILE_CHOOSER_DESKTOP_ONLY, FILE_CHOOSER_FAILED, OUTPUT_DIRECTORY_FAILURE, openProjectDirectory, pickFolder, pickMaterialFiles } from '../../native/projects';
import { rejectionText } from '../../platform/bridge';
import type { LocalProject } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import { currentIdentity } from '../../api/client';
import { checkAccount } from '../../api/keptRequest';
import { getSettings, saveSettings, validatePaths, type ProjectSettings } from './projectApi';
import { dropProjectDraft, keepProjectDraft, keepTypedProjectPaths, projectDraft, typedProjectPaths } from './projectDrafts';
import { PATH_STATE_TEXT, materialLines, mergeMaterials, saveBlocker, type PathState } from './projectRules';


export function ProjectSettingsPanel({ project }: { project: LocalProject }) {
  const { t, serviceText } = useLocale();
  const [settings, setSettings] = useState<ProjectSettings | null>(() => projectDraft(project.id));
  const [unsaved, setUnsaved] = useState(() => projectDraft(project.id) !== null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [states, setStates] = useState<Map<string, PathState>>(new Map());
  const [typed, setTypedText] = useState(() => typedProjectPaths(project.id));
  const [typing, setTyping] = useState(() => typed !== '');
  const setTyped = (text: string) => {
    keepTypedProjectPaths(project.id, text);
    setTypedText(text);
  };
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    // An unsaved edit of this project wins over what the service stored.
    if (projectDraft(project.id)) return;
    const abort = new AbortController();
    getSettings(project.id, abort.signal)
      .then((s) => setSettings(s ?? { rules: project.rules, materials: project.materials, outputDirectory: project.outputDirectory }))
      .catch((error) => !abort.signal.aborted && setLoadFailure(presentFailure('Could not load project settings.', error, t)));
    return () => abort.abort();
  }, [project.id, project.rules, project.materials, project.outputDirectory, t, reload]);

  if (loadFailure) {
    return (
      <section className="card project-section">
        <div className="notice error" role="alert">
          {loadFailure}{' '}
          <button className="btn small" onClick={() => { setLoadFailure(null); setReload((n) => n + 1); }}>{t('Retry')}</button>
        </div>
      </section>
    );
  }
  if (!settings) return <section className="card project-section"><div className="muted">{t('Loading…')}</div></section>;

  const output = settings.outputDirectory.trim();
  const pathsOf = (of: ProjectSettings) => [...of.materials, ...(of.outputDirectory.trim() ? [of.outputDirectory.trim()] : [])];
  const change = (next: Partial<ProjectSettings>): ProjectSettings => {
    const edited = { ...settings, ...next };
    keepProjectDraft(project.id, edited);
    setSettings(edited);
    setUnsaved(true);
    setResult(null);
    return edited;
  };
  const discard = () => {
    dropProjectDraft(project.id);
    setUnsaved(false);
    setResult(null);
    setSettings(null);
    setReload((n) => n + 1);
  };
  const addMaterials = (added: string[]) => added.length > 0 && change({ materials: mergeMaterials(settings.materials, added) });
  // Paths still in the box are taken in by Check and Save as "Add paths" would: a saved answer
  // that left them behind would drop them without a word.
  const withTypedPaths = (): ProjectSettings => {
    const lines = materialLines(typed);
    if (lines.length === 0) return settings;
    const edited = change({ materials: mergeMaterials(settings.materials, lines) });
    setTyped('');
    setTyping(false);
    return edited;
  };

  const check = async (current: ProjectSettings = withTypedPaths()): Promise<Map<string, PathState> | null> => {
    try {
      const next = await validatePaths(project, current);
      setStates(next);
      return next;
    } catch (error) {
      setResult({ ok: false, text: presentFailure('Could not check project paths.', error, t) });
      return null;
    }
  };

  const save = async () => {
    setBusy(true);
    const account = currentIdentity();
    const current = withTypedPaths();
    const checked = await check(current);
    if (checked) {
      const blocker = saveBlocker(pathsOf(current), checked);
      if (blocker) {
        setResult({ ok: false, text: t(blocker) });
      } else {
        try {
          // Checked as one account: another signed in meanwhile must not get these paths.
          checkAccount(account);
          await saveSettings(project, current);
          // What was saved is no longer a draft, unless the user edited on while it was saving.
          if (projectDraft(project.id) === current) dropProjectDraft(project.id);
          setUnsaved(projectDraft(project.id) !== null);
          setResult({ ok: true, text: t('Project settings saved.') });
        } catch (error) {
          setResult({ ok: false, text: presentFailure('Could not save project settings.', error, t) });
        }
      }
    }
    setBusy(false);
  };

  const openOutput = async () => {
    try {
      await openProjectDirectory(output);
    } catch (error) {
      setResult({ ok: false, text: serviceText(rejectionText(error), OUTPUT_DIRECTORY_FAILURE) });
    }
  };

  const stateOf = (path: string) => states.get(path) ?? 'unchecked';
  const choose = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (error) {
      // The chooser's own sentences stand alone; a refusal from the service is shown after one.
      const own = [FILE_CHOOSER_FAILED, FILE_CHOOSER_DESKTOP_ONLY].find((sentence) => failedWith(error, sentence));
      setResult({ ok: false, text: own !== undefined ? t(own) : presentFailure(FILE_CHOOSER_FAILED, error, t) });
    }
  };

  return (
    <section className="card project-section project-settings">
      <h3>{t('Project default rules')}</h3>
      <p className="muted">{t('Enterprise constraints take priority, followed by the current request, then project defaults. Temporary requests do not change these rules.')}</p>
      <textarea className="vinput project-rules" aria-label={t('Project default rules')} value={settings.rules} onChange={(e) => change({ rules: e.target.value })} />

      <h3>{t('Local source material')}</h3>
      <p className="muted">{t('Linked materials may be read when needed. Linking does not read every file or permit overwriting originals.')}</p>
      <div className="vtoolbar">
        <button className="btn small" onClick={() => void choose(async () => addMaterials(await pickMaterialFiles(t('Choose material files'))))}>
          <Icon name="FileText" size={15} />
          {t('Choose material files')}
        </button>
        <button className="btn small" onClick={() => void choose(async () => { const folder = await pickFolder(); if (folder) addMaterials([folder]); })}>
          <Icon name="Folder" size={15} />
          {t('Choose material folder')}
        </button>
        <button className="btn small" aria-expanded={typing} onClick={() => setTyping((v) => !v)}>
          <Icon name="Pencil" size={15} />
          {t('Enter paths manually')}
        </button>
      </div>
      {typing ? (
        <div className="typed-paths">
          <textarea className="vinput" aria-label={t('Material file or directory paths, one per line')} placeholder={t('Material file or directory paths, one per line')} value={typed} onChange={(e) => setTyped(e.target.value)} />
          <button className="btn small" onClick={() => { addMaterials(materialLines(typed)); setTyped(''); setTyping(false); }}>{t('Add paths')}</button>
        </div>
      ) : null}
      {settings.materials.length > 0 ? (
        <ul className="path-list">
          {settings.materials.map((path) => (
            <li key={path} data-path={path}>
              <span className="path-text" title={path}>{path}</span>
              <span className={`path-state ${stateOf(path)}`}>{t(PATH_STATE_TEXT[stateOf(path)])}</span>
              <button className="icon-btn" aria-label={t('Remove {path}', { path })} onClick={() => change({ materials: settings.materials.filter((m) => m !== path) })}>
                <Icon name="X" size={14} />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <p className="muted small-note">{t('Read access covers selected files or files inside selected folders, including subfolders. Supported: TXT, Markdown, CSV, TSV, JSON, YAML, DOCX, XLSX and PPTX. Linking does not grant write access.')}</p>

      <h3>{t('Output directory (optional)')}</h3>
      <p className="muted">{t('Leave empty to use the separate project output directory. Source materials remain unchanged.')}</p>
      <div className="output-row">
        <input className="vinput" aria-label={t('Output directory (optional)')} value={settings.outputDirectory} onChange={(e) => change({ outputDirectory: e.target.value })} />
        {output ? <span className={`path-state ${stateOf(output)}`}>{t(PATH_STATE_TEXT[stateOf(output)])}</span> : null}
      </div>
      <div className="vtoolbar">
        <button className="btn small" onClick={() => void choose(async () => { const folder = await pickFolder(); if (folder) change({ outputDirectory: folder }); })}>{t('Choose output folder')}</button>
        <button className="btn small" disabled={settings.outputDirectory === ''} onClick={() => change({ outputDirectory: '' })}>{t('Use default output folder')}</button>
        <button className="btn small" disabled={output === ''} onClick={() => void openOutput()}>{t('Open output folder')}</button>
      </div>

      <div className="project-save-row">
        <button className="btn" disabled={busy} onClick={() => void check(withTypedPaths())}>{t('Check availability')}</button>
        <button className="btn primary" disabled={busy} onClick={() => void save()}>{t('Save')}</button>
        {unsaved ? (
          <>
            <span className="muted" role="note">{t('Unsaved changes')}</span>
            <button className="btn small" disabled={busy} onClick={discard}>{t('Discard changes')}</button>
          </>
        ) : null}
        {result ? <div className={`notice ${result.ok ? 'info' : 'error'}`} role="status">{result.text}</div> : null}
      </div>
    </section>
  );
}

