// Creation pages: the workbench that starts copy, image and video tasks, media production, and
// the works the center's conversations delivered, with versions, publication and export.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { isLocalVideoPath, NOT_A_LOCAL_VIDEO, pickReferenceVideo } from '../../native/referenceVideo';
import { saveResult } from '../../native/videoExport';
import { Icon } from '../../ui/Icon';
import { recordsOf, str, useCenter } from './center';
import { ADOPTABLE, exportAllWorks, getPresenterAccess, listArtifacts, prepareAnalysis, readDelivered, type Artifact, type PresenterAccess } from './marketingApi';
import { PageHead } from './pages';
import { PosterArchive, ShortVideoIntake, TaskFollowUp } from './followUp';
import { EXPORT_ALL_FAILED, exportZipName } from './rules';
import type { MarketingTask } from './store';
import { CATEGORY_LABELS, groupWorks, publicationState, type Work, type WorkCategory } from './works';

const KINDS = [
  { key: 'copy', label: 'Marketing copy', instructions: 'Write marketing copy for the chosen product and account. Deliver it as a Markdown file.' },
  { key: 'image', label: 'Marketing posters', instructions: 'Design a marketing poster for the chosen product. Deliver the image and its copy.' },
  { key: 'video', label: 'Video storyboards', instructions: 'Plan a short video with a storyboard for the chosen product and account.' },
] as const;

export function WorkbenchPage() {
  const { t } = useLocale();
  const { user, startTask } = useCenter();
  const [kind, setKind] = useState<(typeof KINDS)[number]['key']>('copy');
  const [product, setProduct] = useState('');
  const [period, setPeriod] = useState('近7天');
  const [reference, setReference] = useState('');
  const [video, setVideo] = useState('');
  const [separate, setSeparate] = useState(false);
  const [error, setError] = useState('');
  const products = user.products.filter((p) => !p.removed && p.kind === 'product');
  const chosen = KINDS.find((k) => k.key === kind)!;

  const start = async () => {
    setError('');
    const sources = [product && `${t('Product')}: ${product}`, `${t('Reporting period')}: ${period}`].filter(Boolean) as string[];
    // A local reference video is prepared by the service first, like a reference link.
    if (kind === 'video' && video.trim() !== '') {
      if (!isLocalVideoPath(video.trim())) return setError(t(NOT_A_LOCAL_VIDEO));
      try {
        await prepareAnalysis({ source_id: video.trim() });
      } catch (e) {
        return setError(t(e instanceof Error ? e.message : String(e)));
      }
      sources.push(`${t('Reference video')}: ${video.trim()}`);
    }
    if (reference.trim() !== '') {
      if (kind === 'video') {
        try {
          await prepareAnalysis({ reference_url: reference.trim() });
        } catch (e) {
          return setError(t(e instanceof Error ? e.message : String(e)));
        }
      }
      sources.push(`${t('Reference')}: ${reference.trim()}`);
    }
    startTask({ key: `workbench-${kind}`, title: chosen.label, group: 'production', instructions: t(chosen.instructions), sources, separate });
  };

  const chooseVideo = async () => {
    setError('');
    try {
      const chosen = await pickReferenceVideo(t('Choose a reference video'));
      if (chosen !== null) setVideo(chosen);
    } catch (e) {
      setError(t(e instanceof Error ? e.message : String(e)));
    }
  };

  return (
    <div>
      <PageHead title="Content workbench" text="Start copy, image and video tasks with prepared instructions and sources." />
      <div className="chips" role="group" aria-label={t('Work type')}>
        {KINDS.map((k) => <button key={k.key} className={`chip ${kind === k.key ? 'on' : ''}`} aria-pressed={kind === k.key} onClick={() => setKind(k.key)}>{t(k.label)}</button>)}
      </div>
      <div className="card vform vsection">
        <div className="vform-row">
          <label className="field">{t('Product')}
            <select className="vinput" value={product} onChange={(e) => setProduct(e.target.value)}>
              <option value="">{t('No product')}</option>
              {products.map((p) => <option key={p.id} value={p.name}>{p.name}</option>)}
            </select>
          </label>
          <label className="field">{t('Reporting period')}
            <select className="vinput" value={period} onChange={(e) => setPeriod(e.target.value)}>
              <option value="近7天">近7天</option><option value="近30天">近30天</option>
            </select>
          </label>
        </div>
        {kind === 'video' ? (
          <div className="field">
            <span>{t('Reference video')}</span>
            <div className="vrow">
              <input className="vinput vrow-main" aria-label={t('Reference video')} placeholder={t('Full path of a local MP4 or MOV video')} value={video} onChange={(e) => setVideo(e.target.value)} />
              <button className="btn small" onClick={chooseVideo}><Icon name="Clapperboard" size={14} />{t('Choose video')}</button>
            </div>
          </div>
        ) : null}
        <label className="field">{t('Reference link or excerpt')}<input className="vinput" value={reference} onChange={(e) => setReference(e.target.value)} /></label>
        <label className="mkt-check"><input type="checkbox" checked={separate} onChange={(e) => setSeparate(e.target.checked)} />{t('Start a separate project')}</label>
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div><button className="btn primary" onClick={start}><Icon name="Sparkles" size={16} />{t('Start task')}</button></div>
      </div>
    </div>
  );
}

export function CraftPage() {
  const { t } = useLocale();
  const [access, setAccess] = useState<PresenterAccess | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    const abort = new AbortController();
    getPresenterAccess(abort.signal).then(setAccess).catch((e: unknown) => !abort.signal.aborted && setError(e instanceof Error ? e.message : String(e)));
    return () => abort.abort();
  }, []);
  return (
    <div>
      <PageHead title="Media production" text="Presenter videos and media jobs for the brand's works." />
      {error ? <div className="notice error">{t(error)}</div> : null}
      {access && !(access.installed && access.assigned) ? <div className="notice warn">{t('Import an authorized presenter in this project before starting production.')}</div> : null}
      {access?.installed && access.assigned ? <div className="notice">{t('Presenter production is ready.')}</div> : null}
      <ShortVideoIntake />
    </div>
  );
}

const CATEGORIES = Object.keys(CATEGORY_LABELS) as WorkCategory[];

interface TaskWorks {
  task: MarketingTask;
  works: Work[];
  adoptable: Artifact[];
  error?: string;
}

export function WorksPage() {
  const { t } = useLocale();
  const { user } = useCenter();
  const [loaded, setLoaded] = useState<TaskWorks[] | null>(null);
  const [category, setCategory] = useState<WorkCategory | 'all'>('all');

  useEffect(() => {
    const abort = new AbortController();
    Promise.all(
      user.tasks.map(async (task): Promise<TaskWorks> => {
        try {
          const artifacts = await listArtifacts(task.id, abort.signal);
          return { task, works: groupWorks(task.id, artifacts), adoptable: artifacts.filter((a) => (ADOPTABLE as readonly string[]).includes(a.name)) };
        } catch (e) {
          return { task, works: [], adoptable: [], error: e instanceof Error ? e.message : String(e) };
        }
      }),
    ).then((list) => !abort.signal.aborted && setLoaded(list));
    return () => abort.abort();
  }, [user.tasks]);

  return (
    <div>
      <PageHead title="Marketing works" text="Generated works and published works have separate statuses. Publication requires a receipt for the selected version." />
      <div className="chips vtoolbar" role="group" aria-label={t('Category')}>
        <button className={`chip ${category === 'all' ? 'on' : ''}`} aria-pressed={category === 'all'} onClick={() => setCategory('all')}>{t('All')}</button>
        {CATEGORIES.map((c) => <button key={c} className={`chip ${category === c ? 'on' : ''}`} aria-pressed={category === c} onClick={() => setCategory(c)}>{t(CATEGORY_LABELS[c])}</button>)}
      </div>
      {!loaded ? <div className="vempty">{t('Loading…')}</div> : null}
      {loaded && loaded.length === 0 ? <div className="card vempty">{t('No marketing task yet.')}</div> : null}
      {loaded?.map((entry) => <TaskWorksCard key={entry.task.id} entry={entry} category={category} />)}
    </div>
  );
}

function TaskWorksCard({ entry, category }: { entry: TaskWorks; category: WorkCategory | 'all' }) {
  const { t } = useLocale();
  const { openTask } = useCenter();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const works = entry.works.filter((w) => category === 'all' || w.category === category);

  const exportAll = async () => {
    setBusy(true);
    setMessage('');
    try {
      const bytes = await exportAllWorks(entry.task.id);
      const saved = await saveResult(exportZipName(entry.task.title), bytes);
      setMessage(saved === null ? '' : t('Saved to {path}', { path: saved }));
    } catch {
      setMessage(t(EXPORT_ALL_FAILED));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="card mkt-taskworks vsection" data-works-task={entry.task.id}>
      <div className="mkt-taskworks-head">
        <div className="vrow-main">
          <div className="vrow-title">{entry.task.title}</div>
          <div className="vrow-sub">{entry.task.createdAt.slice(0, 10)}</div>
        </div>
        <button className="btn small" onClick={() => openTask(entry.task)}>{t('Open conversation')}</button>
        <button className="btn small primary" onClick={exportAll} disabled={busy}><Icon name="Download" size={14} />{t('Export all works')}</button>
      </div>
      {message ? <div className="notice" role="status">{message}</div> : null}
      {entry.error ? <div className="notice error">{t(entry.error)}</div> : null}
      <TaskFollowUp session={entry.task.id} />
      {entry.adoptable.length > 0 ? <Adoption task={entry.task} files={entry.adoptable} /> : null}
      {works.length === 0 && !entry.error ? <div className="muted">{t('No delivered works in this category.')}</div> : null}
      <div className="vlist">{works.map((w) => <WorkRow key={w.key} work={w} />)}</div>
    </section>
  );
}

function Adoption({ task, files }: { task: MarketingTask; files: Artifact[] }) {
  const { t } = useLocale();
  const { updateUser, saveRecords, startTask } = useCenter();
  const [error, setError] = useState('');
  const adopt = async (file: Artifact) => {
    setError('');
    try {
      const content = await readDelivered(task.id, file.path);
      if (file.name === 'marketing-proposal.json') {
        const plans = Array.isArray(content.plans) ? content.plans : [];
        await saveRecords(plans.map((p, i) => ({ id: `plan-${task.id}-${i}`, kind: 'plan', title: str((p as Record<string, unknown>).title), date: new Date().toISOString().slice(0, 10), status: 'planned' })), content);
      }
      updateUser((u) => ({ ...u, tasks: u.tasks.map((x) => (x.id === task.id ? { ...x, adopted: [...(x.adopted ?? []), file.name] } : x)) }));
    } catch (e) {
      setError(t(e instanceof Error ? e.message : String(e)));
    }
  };
  return (
    <div className="mkt-adopt">
      {files.map((file) => {
        const adopted = task.adopted?.includes(file.name) === true;
        return (
          <div key={file.path} className="vrow">
            <Icon name="FileText" size={16} />
            <span className="vrow-main">{t(file.name === 'marketing-analysis.json' ? 'Delivered analysis' : 'Delivered proposal')}</span>
            {adopted ? (
              file.name === 'marketing-analysis.json' ? (
                <button className="btn small" onClick={() => startTask({ key: task.key, title: task.title, group: task.group, instructions: t('Continue from the adopted analysis of the earlier task.'), sources: [`${task.title}: ${file.name}`] })}>{t('Start a follow-up task')}</button>
              ) : <span className="label configured">{t('Adopted')}</span>
            ) : (
              <button className="btn small" onClick={() => adopt(file)}>{t('Adopt')}</button>
            )}
          </div>
        );
      })}
      {error ? <div className="notice error">{error}</div> : null}
    </div>
  );
}

function WorkRow({ work }: { work: Work }) {
  const { t } = useLocale();
  const { user, updateUser, operations, saveRecords } = useCenter();
  const [open, setOpen] = useState(false);
  const [receipt, setReceipt] = useState('');
  const [checklist, setChecklist] = useState(false);
  const adopted = user.drafts[`adopted:${work.key}`];
  const prepared = user.drafts[`prepared:${work.key}`] === '1';
  const publication = recordsOf(operations, 'publication').find((p) => p.work === work.key);
  const state = publicationState(adopted, prepared, publication ? str(publication.version) : undefined);
  const setDraft = (key: string, value: string) => updateUser((u) => ({ ...u, drafts: { ...u.drafts, [key]: value } }));

  const record = async () => {
    if (receipt.trim() === '' || !adopted) return;
    if (await saveRecords([{ id: `pub-${work.key}`, kind: 'publication', work: work.key, title: work.title, version: adopted, receipt: receipt.trim(), date: new Date().toISOString().slice(0, 10) }])) setReceipt('');
  };

  return (
    <div className="mkt-work" data-work={work.title}>
      <div className="vrow">
        <span className="glyph mkt-glyph"><Icon name={work.category === 'posters' || work.category === 'scenes' ? 'Image' : 'FileText'} size={16} /></span>
        <div className="vrow-main">
          <div className="vrow-title">{work.title}</div>
          <div className="vrow-sub">{t(CATEGORY_LABELS[work.category])} · {t('Generated')} · {adopted ?? work.versions[0]!.name}</div>
        </div>
        <span className={`label ${state === 'Published' ? 'configured' : 'attention'}`}>{t(state)}</span>
        <button className="btn small" onClick={() => setOpen(!open)}>{t('Historical versions ({count})', { count: work.versions.length })}</button>
      </div>
      {open ? (
        <div className="mkt-work-detail">
          {work.versions.map((v) => (
            <div key={v.path} className="vrow">
              <span className="vrow-main">{v.name}</span>
              {adopted === v.name ? <span className="label configured">{t('Adopted')}</span> : <button className="btn small" onClick={() => setDraft(`adopted:${work.key}`, v.name)}>{t('Adopt this version')}</button>}
            </div>
          ))}
          {work.category === 'posters' ? <PosterArchive session={work.session} title={work.title} /> : null}
          {adopted ? (
            <>
              <div className="vrow">
                <button className="btn small" onClick={() => { setDraft(`prepared:${work.key}`, '1'); setChecklist(true); }}>{t('Prepare publishing package')}</button>
                {checklist || prepared ? <button className="btn small" onClick={() => downloadChecklist(work, adopted, t)}>{t('Download checklist')}</button> : null}
              </div>
              <div className="muted">{t('Platform publishing is unavailable. Use the original file and checklist, then record the actual platform receipt or public link.')}</div>
              <div className="vrow">
                <input className="vinput vrow-main" aria-label={t('Receipt number')} placeholder={t('Receipt number')} value={receipt} onChange={(e) => setReceipt(e.target.value)} />
                <button className="btn small primary" onClick={record} disabled={receipt.trim() === ''}>{t('Record publication')}</button>
              </div>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function downloadChecklist(work: Work, version: string, t: (text: string) => string): void {
  const lines = [`# ${work.title}`, '', `- ${t('Version')}: ${version}`, `- ${t('Platform')}: `, `- ${t('Account')}: `, `- ${t('Date')}: `, `- ${t('Receipt number')}: `];
  void saveResult(`${work.title}-checklist.md`, new TextEncoder().encode(lines.join('\n'))).catch(() => undefined);
}
