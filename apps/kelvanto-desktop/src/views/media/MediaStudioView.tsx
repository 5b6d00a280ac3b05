// Media Studio: quick tools run as service jobs, productions, talking productions, the subject
// library, generation tasks, results and the commercial canvas.
import { ServiceMessage } from '../../ui/ServiceText';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { currentIdentity, requireIdentity } from '../../api/client';
import { mayHaveActed, presentFailure, ProductRequestError, scrubServiceMessage } from '../../api/errors';
import { anyKeptOnItsWay, forgetKept, holdKept, joinKept, keptId, keptOnItsWay, sendKept, sendUpload, useKeptChanges } from '../../api/keptRequest';
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { readStored, writeStored } from '../../platform/storage';
import { assignProduction, productionKey } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import './media.css';
import { CommercialCanvas } from './CommercialCanvas';
import { clearCanvasWindow, forgetTalkingProduction, readCanvasWindow, productionScope, readToolRun, TOOL_STARTS_KEY, sameProductionRequest, writeCanvasWindow, writeDramaDraft, writeToolRun, type ToolRun } from './localState';
import { CommercialCard, DramaCover, ProductionCard } from './ProductionCard';
import { ConfirmCredits, ConfirmDialog, ResultActions, TextResultActions } from './shared';
import { BusyCounter, StudioBusyContext, useInFlight, useStudioBusy } from './busy';
import { dramaResults, taskRows, TASK_KIND_TEXT, type DramaTasks, type TalkingTasks } from './tasks';
import { useAccountReload, usePageEvents } from '../../frame/PageEventsContext';
import { DramaProduction } from './DramaProduction';
import { SubjectLibrary } from './SubjectLibrary';
import { TalkingProduction } from './TalkingProduction';
import {
  cancelJob, createDramaProject, createJob, deletedAfterAll, createTalkingProduction, deleteDramaProject, deleteMediaSource, deleteTalkingProduction, listDramaDocuments, keepFollowingMediaEvents,
  getCompositions, getJobs, getOperations, getTalkingConfig, getTalkingOperations, getVersions, listAllDramaJobs, listDramaJobs, listCanvases, listTalkingProductions, queueUpscale, reviewJob,
  sourceDuration, uploadSource, type Presenter,
} from './mediaApi';
import {
  decodeToolCache, DRAMA_ASPECTS, dramaJobStatus, encodeToolCache, filterResults, isActive, localText, mayStillChange, nextPollDelay, PAGE_SIZES, POLL_ACTIVE_MS, pageWindow, STATUS_TEXT, talkingResults,
  mediaKindText, taskFileName, talkingJobStatus, toolCacheKey, toolResults, VIDEO_CATEGORY_TEXT, type ResultFilter, type ResultItem,
} from './rules';
import { DURATION_UNVERIFIED, type CanvasSummary, type Category, type Credits, type DramaDocument, type MediaJob, type Operation, type TalkingConfig, type TalkingProject } from './validate';
import { FileChoice } from '../../ui/FileChoice';

type Area = 'overview' | 'tools' | 'projects' | 'subjects' | 'jobs' | 'results' | 'talking' | 'drama' | 'canvas';

// The way back names the area the user came from.
const BACK_TO: Partial<Record<Area, string>> = {
  overview: 'Back to creation center',
  tools: 'Back to quick tools',
  projects: 'Back to my productions',
  subjects: 'Back to subject library',
  jobs: 'Back to generation tasks',
  results: 'Back to results',
};

const FILTERS: Array<{ key: Category | 'all'; label: string }> = [
  { key: 'all', label: 'All tools' },
  { key: 'video', label: 'Video capabilities' },
  { key: 'image', label: 'Image capabilities' },
  { key: 'audio', label: 'Audio capabilities' },
  { key: 'workflow', label: 'Workflows' },
];

const QUICK = ['lip-sync', 'upscale', 'voice-clone', 'subtitles'];

function Overview({ tools, go, onTool, onPlan, onDrama, onPrograms }: { tools: Operation[]; go(area: Area): void; onTool(op: Operation): void; onPlan(): void; onDrama(): void; onPrograms(): void }) {
  const { t, locale } = useLocale();
  const kinds = [
    { title: 'Programs', line: 'Audio-driven · Digital presenter', sub: 'News / Knowledge / Interviews', area: 'projects' as Area },
    { title: 'Drama', line: 'Short drama · Automatic storyboards', sub: 'Short films / Drama scenes / Continuous stories', area: 'projects' as Area },
    { title: 'Commercials', line: 'Agent planning · Consistent visuals', sub: 'Products / Brands / Destinations', area: 'canvas' as Area },
  ];
  const quick = QUICK.map((id) => tools.find((o) => o.id === id)).filter((o): o is Operation => o !== undefined);
  return (
    <>
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Media Studio')}</h1>
          <p>{t('Create images, short videos, short dramas and talking presenters from your briefs.')}</p>
        </div>
        <button className="btn" type="button" onClick={() => go('canvas')}><Icon name="PenTool" size={16} />{t('Open creation canvas')}</button>
      </div>
      <nav className="chips media-areas" aria-label={t('Media Studio areas')}>
        {(['tools', 'projects', 'subjects', 'jobs', 'results'] as Area[]).map((a) => (
          <button key={a} type="button" className="chip" onClick={() => go(a)}>{t(AREA_TITLES[a]!)}</button>
        ))}
      </nav>
      <section className="vsection">
        <h2>{t('Content creation')}</h2>
        <div className="media-kinds">
          {kinds.map((k) => (
            <button key={k.title} type="button" className={`card media-kind ${k.title.toLowerCase()}`} onClick={() => (k.title === 'Drama' ? onDrama() : k.title === 'Programs' ? onPrograms() : go(k.area))}>
              <span className="media-kind-title">{t(k.title)}</span>
              <span className="media-kind-line">{t(k.line)}</span>
              <span className="muted">{t(k.sub)}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="vsection">
        <div className="section-head">
          <h2>{t('Common tools, one click away')}</h2>
          <button className="btn small" type="button" onClick={() => go('tools')}>{t('View all tools')}</button>
        </div>
        <div className="vgrid">
          {quick.map((op) => (
            <button key={op.id} type="button" className="card vcard" onClick={() => onTool(op)}>
              <h3>{localText(op.title, locale)}</h3>
              <p><ServiceMessage text={localText(op.description, locale)} /></p>
            </button>
          ))}
        </div>
      </section>
      <section className="vsection card media-plan">
        <div>
          <h2>{t('Let the assistant help me plan')}</h2>
          <p className="muted">{t('Not sure where to start? Share your idea with the assistant and turn it into a production plan.')}</p>
        </div>
        <button className="btn primary" type="button" onClick={onPlan}><Icon name="Sparkles" size={16} />{t('Start planning')}</button>
      </section>
    </>
  );
}

const AREA_TITLES: Partial<Record<Area, string>> = {
  tools: 'Quick tools', projects: 'My productions', subjects: 'Subject library', jobs: 'Generation tasks', results: 'Results',
};

export const TOOL_UNCONFIRMED = 'The task may have been created, but its answer did not arrive. Run again to continue the same request; it is not charged twice.';
const fileIdentity = (f: File) => JSON.stringify([f.name, f.size, f.lastModified, f.type]);

// `jobs`: the jobs the service lists, which show whether a kept run's job was made after all.
// What "Create and start" asks for: the kind, the title and (for a drama) the aspect.
const creationKey = (kind: string, title: string, aspect: string) => JSON.stringify([kind, title, kind === 'drama' ? aspect : '']);

function ToolRunner({ op, jobs, onDone, onCancel }: { op: Operation; jobs: MediaJob[]; onDone(): void; onCancel(): void }) {
  const { t, locale } = useLocale();
  const studio = useStudioBusy();
  const [file, setFile] = useState<File | null>(null);
  // An upscale waits here, its source uploaded and priced, until the user accepts the price. Its
  // run belongs to the account it was uploaded for, whoever is signed in when the user answers.
  const [priced, setPriced] = useState<{ sourceId: string; text: string; account: string } | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // A run of this tool on its way (from this view, or one since left) is waited for.
  useKeptChanges();
  const runOnItsWay = anyKeptOnItsWay(TOOL_STARTS_KEY, op.id);
  // The file being run, its uploaded source and the job's request id, kept for the window: "Run"
  // again after a lost answer is the same request, so the service makes (and charges) one job.
  const upscale = op.id === 'upscale';
  const title = file ? file.name.replace(/\.[^.]*$/, '') : '';

  const work = async (step: () => Promise<void>) => {
    setBusy(true);
    setError('');
    const done = studio.begin();
    try {
      await step();
    } catch (e) {
      // A lost answer may have made the job: Run again is the same request, not a second charge.
      setError(presentFailure(mayHaveActed(e) ? TOOL_UNCONFIRMED : 'The task could not be created.', e, t));
    } finally {
      done();
      setBusy(false);
    }
  };

  // A job refused as sent made nothing: the run ends and its source goes, so the next Run is a new
  // request with a fresh upload rather than the refused one again, refused for good.
  // The job asked is this file's run on its uploaded source; its request id is the kept one, noted in
  // the run too (a run kept before holds its id there, and that id stays the request).
  const jobScope = (account: string, current: ToolRun, sourceId: string) => ({ store: TOOL_STARTS_KEY, kind: op.id, key: JSON.stringify([current.file, sourceId]), account });
  const startJob = async (account: string, current: ToolRun, sourceId: string) => {
    requireIdentity(account);
    const scope = jobScope(account, current, sourceId);
    if (current.requestId !== '' && keptId(scope) === null) holdKept(scope, current.requestId);
    try {
      return await sendKept(scope, (id) => {
        writeToolRun(op.id, { ...current, sourceId, requestId: id }, account);
        return createJob(op.id, title, { sourceId }, id);
      });
    } catch (e) {
      if (!mayHaveActed(e)) {
        writeToolRun(op.id, null, account);
        void deleteMediaSource(sourceId).catch(() => undefined);
      }
      throw e;
    }
  };

  // The run is kept for the account it was started for, whoever is signed in when an answer comes.
  const run = () => work(async () => {
    if (!file) return;
    const account = currentIdentity();
    let current = readToolRun(op.id, account);
    if (current?.file !== fileIdentity(file)) {
      current = { file: fileIdentity(file), sourceId: '', requestId: '', jobId: '' };
      writeToolRun(op.id, current, account);
    }
    // A job the service lists under the run's request id, though its answer never came, is that
    // answer: Run again (a retry of the lost request) goes on with it, never asks for a second one.
    const made = current.jobId === '' && current.requestId !== '' ? jobs.find((j) => j.requestId === current?.requestId) : undefined;
    if (made) {
      forgetKept(jobScope(account, current, current.sourceId));
      current = { ...current, jobId: made.id };
      writeToolRun(op.id, current, account);
    }
    if (current.sourceId === '') {
      current = { ...current, sourceId: (await sendUpload('media-source', file, () => uploadSource(file), account)).id };
      writeToolRun(op.id, current, account);
    }
    const source = { id: current.sourceId };
    if (!upscale) {
      if (current.jobId === '') await startJob(account, current, source.id);
      writeToolRun(op.id, null, account);
      return onDone();
    }
    let price: { seconds: number; pricePerSecond: number | null };
    requireIdentity(account);
    try {
      price = await sourceDuration(source.id);
    } catch {
      await deleteMediaSource(source.id).catch(() => undefined);
      writeToolRun(op.id, null, account);
      return setError(DURATION_UNVERIFIED);
    }
    const text = price.pricePerSecond === null
      ? t('{seconds} s · priced by the service after the run', { seconds: Math.round(price.seconds) })
      : t('{seconds} s · about {credits} credits', { seconds: Math.round(price.seconds), credits: Math.ceil(price.seconds * price.pricePerSecond) });
    setPriced({ sourceId: source.id, text, account });
  });

  const accept = () => work(async () => {
    const stage = priced;
    setPriced(null);
    if (!stage) return;
    const account = stage.account;
    let current = readToolRun(op.id, account);
    if (!current) return;
    if (current.jobId === '') {
      current = { ...current, jobId: (await startJob(account, current, stage.sourceId)).id };
      writeToolRun(op.id, current, account);
    }
    const jobId = current.jobId;
    await sendKept({ store: TOOL_STARTS_KEY, kind: 'upscale-queue', key: jobId, account }, () => queueUpscale(jobId));
    writeToolRun(op.id, null, account);
    onDone();
  });

  // A declined price leaves nothing behind on the service. Once another account has signed in the
  // source can only be removed as that one: the run stays kept for its own account, whose next run
  // of the file takes the same source.
  const decline = () => {
    const stage = priced;
    setPriced(null);
    if (!stage || stage.account !== currentIdentity()) return;
    writeToolRun(op.id, null, stage.account);
    void deleteMediaSource(stage.sourceId).catch(() => undefined);
  };

  return (
    <div className="card vform" role="form" aria-label={localText(op.title, locale)}>
      <h2>{localText(op.title, locale)}</h2>
      <p className="muted"><ServiceMessage text={localText(op.description, locale)} /></p>
      <div className="field">{t('Source file')}<FileChoice label={t('Source file')} onFiles={(files) => setFile(files[0] ?? null)} /></div>
      {error !== '' && <div className="notice error" role="alert">{t(error)}</div>}
      <div className="actions">
        <button className="btn" type="button" onClick={onCancel}>{t('Cancel')}</button>
        <button className="btn primary" type="button" disabled={!file || busy || !op.ready || runOnItsWay} onClick={() => void run()}>{t('Run')}</button>
      </div>
      {priced && <ConfirmCredits text={priced.text} onCancel={decline} onConfirm={() => void accept()} />}
    </div>
  );
}

function credits(c: Credits, t: (s: string, v?: Record<string, string | number>) => string): string {
  if (c.state === 'not-aggregated') return t('Not aggregated');
  if (c.state === 'none') return t('No credit record');
  if (c.state === 'unavailable') return t('Credits unavailable; refresh to retry');
  const parts = [`${t('Used (net)')} ${c.used ?? 0}`];
  if (c.reserved) parts.push(`${t('Reserved')} ${c.reserved}`);
  if (c.pending) parts.push(t('Settlement pending'));
  return parts.join(' · ');
}

export function MediaStudioView({ route }: ViewProps) {
  const { t, locale } = useLocale();
  const { account, newTask, projects, saveProjects } = useFrame();
  // A canvas open in this window before a reload opens again.
  const [reopenedCanvas] = useState(() => readCanvasWindow(account));
  const [area, setArea] = useState<Area>(reopenedCanvas === null ? 'overview' : 'canvas');
  const [tools, setTools] = useState<Operation[]>(() => decodeToolCache(readStored(toolCacheKey(account)), Date.now()) ?? []);
  const [filter, setFilter] = useState<Category | 'all'>('all');
  const [running, setRunning] = useState<Operation | null>(null);
  const [jobs, setJobs] = useState<MediaJob[]>([]);
  const [jobError, setJobError] = useState('');
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState<number>(20);
  const [config, setConfig] = useState<TalkingConfig | null>(null);
  const [productions, setProductions] = useState<TalkingProject[]>([]);
  // The source a refresh failed for, shown with the saved records it keeps.
  const [listError, setListError] = useState('');
  const [opened, setOpened] = useState<TalkingProject | null>(null);
  const [newName, setNewName] = useState('');
  const [newKind, setNewKind] = useState<'talking' | 'drama'>('talking');
  const [newAspect, setNewAspect] = useState<string>('16:9');
  // The assistant project a new production is filed under; empty: not assigned yet.
  const [newProject, setNewProject] = useState('');
  // The store as it is when a creation's answer arrives, not as it was when it was sent.
  const projectsNow = useRef(projects);
  projectsNow.current = projects;
  const [dramas, setDramas] = useState<DramaDocument[]>([]);
  const [openedDrama, setOpenedDrama] = useState<DramaDocument | null>(null);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState('');
  const [resultFilter, setResultFilter] = useState<ResultFilter>({ type: 'all', source: 'all', category: 'all' });
  const [talkingOutputs, setTalkingOutputs] = useState<ResultItem[]>([]);
  const [jobAction, setJobAction] = useState('');
  const [historyError, setHistoryError] = useState('');
  // The areas the user came through, so each way back names where it leads.
  const [trail, setTrail] = useState<Area[]>([]);
  // A presenter the subject library sends on, given to the next talking production opened.
  const [carried, setCarried] = useState<Presenter | null>(null);
  const [openedWith, setOpenedWith] = useState<Presenter | null>(null);
  const [talkingTasks, setTalkingTasks] = useState<TalkingTasks[]>([]);
  const [canvases, setCanvases] = useState<CanvasSummary[]>([]);
  // The commercial opened from My productions; empty: the canvas list.
  // A new record for each request, so asking again for the same commercial opens it again.
  const [openedCanvas, setOpenedCanvas] = useState(() => ({ id: reopenedCanvas?.projectId ?? '' }));
  // Once opened the canvas stays mounted, hidden in other areas: its unsaved changes and running
  // edits are not lost by a visit elsewhere.
  const [canvasVisited, setCanvasVisited] = useState(reopenedCanvas !== null);
  if (area === 'canvas' && !canvasVisited) setCanvasVisited(true);
  useEffect(() => {
    if (area === 'canvas') writeCanvasWindow(account, readCanvasWindow(account)?.projectId || openedCanvas.id);
    else clearCanvasWindow();
  }, [area, openedCanvas, account]);
  // The sources a refresh of the production lists could not read; their saved records stay.
  const [staleSources, setStaleSources] = useState<string[]>([]);
  const [removing, setRemoving] = useState<{ kind: 'talking' | 'drama'; id: string; title: string; revision: number } | null>(null);
  const [removeError, setRemoveError] = useState('');

  // Busy: an action awaiting its answer, or a task still running; the frame is told each change.
  const events = usePageEvents();
  const accountReload = useAccountReload();
  const [acting, setActing] = useState(false);
  const counter = useMemo(() => new BusyCounter(setActing), []);
  const [dramaJobs, setDramaJobs] = useState<Awaited<ReturnType<typeof listAllDramaJobs>>>([]);
  const dramaTasks: DramaTasks[] = useMemo(() => dramas.map((d) => ({ production: d, jobs: dramaJobs.filter((j) => j.projectId === d.id) })), [dramas, dramaJobs]);
  // A tool's task and results are named as the tool list names the tool.
  const toolName = (operation: string) => {
    const tool = tools.find((o) => o.id === operation);
    return tool ? localText(tool.title, locale) || operation : operation;
  };
  const tasks = taskRows(jobs, talkingTasks, dramaTasks, toolName);
  // A task counts until it is complete, failed or stopped: one whose outcome is unconfirmed too,
  // until the user has verified it. Still unconfirmed after that, it waits on the user, not on work
  // in hand, so it cannot keep the studio busy for good.
  const [verifiedTasks, setVerifiedTasks] = useState<ReadonlySet<string>>(new Set());
  const working = tasks.some((r) => mayStillChange(r.status) && !(r.status === 'interrupted' && verifiedTasks.has(r.key)));
  const busy = acting || working;
  useEffect(() => {
    events.emit('kelvanto:media-studio-busy', busy);
  }, [busy, events]);
  useEffect(() => () => events.emit('kelvanto:media-studio-busy', false), [events]);

  useEffect(() => {
    getOperations()
      .then((ops) => {
        setTools(ops);
        const text = encodeToolCache(ops, Date.now());
        if (text !== null) writeStored(toolCacheKey(account), text);
      })
      .catch(() => undefined);
    loadConfig();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, accountReload]);

  // Voices, modes and limits of talking productions: without them no presenter can be saved and
  // no segment generated, so a failed read says so where they are needed, with a retry.
  const [configFailed, setConfigFailed] = useState('');
  function loadConfig() {
    setConfigFailed('');
    getTalkingConfig()
      .then(setConfig)
      .catch((e: unknown) => {
        setConfig(null);
        setConfigFailed(presentFailure('Could not load the talking settings.', e, t));
      });
  }

  const loadProductions = useCallback(() => {
    setListError('');
    setStaleSources([]);
    const failed = (source: string) => () => setStaleSources((list) => (list.includes(source) ? list : [...list, source]));
    listTalkingProductions()
      .then((list) => {
        setProductions(list);
        Promise.all(list.map(async (p) => ({ production: p, operations: await getTalkingOperations(p.id) })))
          .then(setTalkingTasks)
          .catch(failed('Program tasks'));
      })
      .catch(failed('Program list'));
    listDramaDocuments().then(setDramas).catch(failed('Short-drama catalog'));
    listCanvases().then(setCanvases).catch(failed('Commercials'));
    // Composed films are the drama jobs of kind composition; they give the covers.
    listAllDramaJobs('productions').then((list) => setDramaJobs(list)).catch(failed('Local films'));
    getJobs().then(setJobs).catch(failed('Quick tool history'));
  }, []);
  const clipCountFailed = useCallback(() => setStaleSources((list) => (list.includes('Program clip counts') ? list : [...list, 'Program clip counts'])), []);
  useEffect(loadProductions, [loadProductions, accountReload]);

  // A production the sidebar opens, by its store name, once its list holds it.
  const routed = useRef<ViewProps['route'] | null>(null);
  useEffect(() => {
    const key = route.production ?? '';
    if (key === '' || routed.current === route) return;
    const id = key.slice(key.indexOf(':') + 1);
    const talking = key.startsWith('talking:') ? productions.find((p) => p.id === id) : undefined;
    const drama = key.startsWith('drama:') ? dramas.find((d) => d.id === id) : undefined;
    if (talking) {
      setOpened(talking);
      setArea('talking');
    } else if (drama) {
      setOpenedDrama(drama);
      setArea('drama');
    } else return;
    setRunning(null);
    // A production opened from the sidebar leads back to the list it belongs to.
    setTrail(['overview', 'projects']);
    routed.current = route;
  }, [route, productions, dramas]);

  // The events stream keeps the job list current while the studio is open.
  useEffect(() => {
    const controller = new AbortController();
    keepFollowingMediaEvents(setJobs, controller.signal, setHistoryError);
    return () => controller.abort();
  }, [account]);

  // The results of talking productions: their films and clips. A failed read says so, with a
  // retry, until a read gets through: the task list's next refresh does not make it look read.
  const [talkingResultsFailed, setTalkingResultsFailed] = useState(false);
  const [talkingResultsRound, setTalkingResultsRound] = useState(0);
  useEffect(() => {
    if (area !== 'results') return;
    let stopped = false;
    Promise.all(productions.map(async (p) => talkingResults(p, await getVersions(p.id), await getCompositions(p.id))))
      .then((lists) => {
        if (stopped) return;
        setTalkingOutputs(lists.flat());
        setTalkingResultsFailed(false);
      })
      .catch(() => !stopped && setTalkingResultsFailed(true));
    return () => {
      stopped = true;
    };
  }, [area, productions, talkingResultsRound]);

  const markVerified = (keys: string[]) => setVerifiedTasks((set) => new Set([...set, ...keys]));
  // A stop or a verification on its way is not sent again by a second click.
  const jobActing = useInFlight();
  const actOnJob = (action: (id: string) => Promise<MediaJob>, id: string) => jobActing.run(id, async () => {
    setJobAction('');
    try {
      const job = await action(id);
      if (action === reviewJob) markVerified([`tool:${job.id}`]);
      setJobs((list) => list.map((j) => (j.id === job.id ? job : j)));
    } catch {
      setJobAction('The request did not complete. Your edits are retained. Retry the same request.');
    }
  });

  // An unconfirmed talking or drama task is verified by reading its production's tasks again at
  // once (drama: saying so to the service), rather than waiting for the next read.
  const verifyProduction = async (kind: 'talking' | 'drama', productionId: string) => {
    setJobAction('');
    try {
      if (kind === 'talking') {
        const operations = await getTalkingOperations(productionId);
        markVerified(operations.map((o) => `talking:${o.id}`));
        setTalkingTasks((list) => list.map((x) => (x.production.id === productionId ? { ...x, operations } : x)));
      } else {
        const fresh = await listDramaJobs(productionId, 'verify');
        markVerified(fresh.map((j) => `drama:${j.id}`));
        setDramaJobs((list) => [...list.filter((j) => j.projectId !== productionId), ...fresh.map((j) => ({ ...j, projectId: productionId }))]);
      }
    } catch {
      setJobAction('The request did not complete. Your edits are retained. Retry the same request.');
    }
  };

  // While tasks or results are shown: again after 3 s with active work, else after 15 s. Elsewhere
  // the tasks are followed only while some may still change, so the busy state ends with them.
  // Entering the tasks or results reads them at once; elsewhere the first read waits its turn, the
  // tasks having just been read: a read at once would queue, one GET at a time, ahead of the reads
  // of the area just opened. A read given up (the list changed, the view left) leaves the queue.
  const listed = area === 'jobs' || area === 'results';
  const following = listed || working;
  const areaNow = useRef(area);
  areaNow.current = area;
  useEffect(() => {
    if (!following) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const controller = new AbortController();
    const { signal } = controller;
    const tick = () => {
      Promise.all([
        getJobs(signal),
        Promise.all(productions.map(async (p) => ({ production: p, operations: await getTalkingOperations(p.id, signal) }))),
        listAllDramaJobs('tasks', signal).catch(() => null),
      ])
        .then(([list, talking, drama]) => {
          if (stopped) return;
          setJobs(list);
          setTalkingTasks(talking);
          if (drama) setDramaJobs(drama);
          setJobError('');
          const statuses = [...list.map((j) => j.status), ...talking.flatMap((x) => x.operations.map((o) => talkingJobStatus(o.state))), ...(drama ?? []).map((j) => dramaJobStatus(j.state))];
          timer = setTimeout(tick, nextPollDelay(statuses));
        })
        .catch((e: unknown) => {
          if (stopped) return;
          // Without access no task of any kind stays shown.
          if (e instanceof ProductRequestError && (e.status === 401 || e.status === 403)) {
            setJobs([]);
            setTalkingTasks([]);
            setDramaJobs([]);
          }
          setJobError(areaNow.current === 'results' ? 'Could not load results. Try again.' : 'Could not refresh. Showing saved records; retry to get the latest changes.');
          timer = setTimeout(tick, nextPollDelay([]));
        });
    };
    if (listed) tick();
    else timer = setTimeout(tick, POLL_ACTIVE_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
      controller.abort();
    };
  }, [following, listed, productions]);

  // Into an area, remembering the one left; back to the overview forgets the way.
  // `canvas`: the commercial to open when entering the canvas; empty shows the list.
  const go = (next: Area, canvas = '') => {
    setRunning(null);
    if (next === 'canvas') setOpenedCanvas({ id: canvas });
    if (next === 'overview') setTrail([]);
    else setTrail((list) => {
      const at = list.indexOf(next);
      return at >= 0 ? list.slice(0, at) : [...list, area];
    });
    setArea(next);
  };
  const back = () => {
    const to = trail[trail.length - 1] ?? 'overview';
    if (area === 'drama') loadProductions();
    setRunning(null);
    setTrail((list) => list.slice(0, -1));
    setArea(to);
  };

  const openTalking = (p: TalkingProject) => {
    setOpened(p);
    setOpenedWith(carried);
    setCarried(null);
    go('talking');
  };
  const openDrama = (d: DramaDocument) => {
    setOpenedDrama(d);
    go('drama');
  };

  // A production goes only after the confirmation, naming the revision the list shows. A delete
  // on its way is not asked again: the second, refused once the first acted, would read as failed.
  const removal = useInFlight();
  const remove = async () => {
    const target = removing;
    setRemoving(null);
    if (!target) return;
    await removal.run(target.id, async () => {
      setRemoveError('');
      const done = counter.begin();
      const deleted = () => {
        if (target.kind === 'talking') {
          forgetTalkingProduction(target.id);
          setProductions((list) => list.filter((p) => p.id !== target.id));
        } else {
          writeDramaDraft(target.id, null);
          setDramas((list) => list.filter((d) => d.id !== target.id));
        }
        // Filed under a project it would stay in the sidebar: it leaves the store with the service.
        const key = productionKey(target.kind, target.id);
        if (projectsNow.current.productionAssignments?.[key] !== undefined) saveProjects(assignProduction(projectsNow.current, key, ''));
      };
      try {
        if (target.kind === 'talking') await deleteTalkingProduction(target.id, target.revision);
        else await deleteDramaProject(target.id, target.revision);
        deleted();
      } catch (e) {
        if (await deletedAfterAll(e, target.id, target.kind === 'talking' ? listTalkingProductions : listDramaDocuments)) deleted();
        else setRemoveError('The request did not complete. Your edits are retained. Retry the same request.');
      } finally {
        done();
      }
    });
  };

  const assignable = projects.projects.filter((p) => !p.archived);
  const fileUnder = assignable.some((p) => p.id === newProject) ? newProject : '';

  // The same creation on its way (from this view, or one since left) is never sent beside it: a press
  // while it is being sent joins that request (its answer, or its loss, is shown here); otherwise
  // on its way, the button waits.
  useKeptChanges();
  const creationScope = productionScope('creation', creationKey(newKind, newName.trim(), newAspect));
  const creationOnItsWay = keptOnItsWay(creationScope) && joinKept(creationScope) === null;
  const create = async () => {
    const title = newName.trim();
    if (title === '') return;
    const key = creationKey(newKind, title, newAspect);
    // A creation whose answer never came, here or before a reload: the same form sends it again.
    // Kept from the moment it is sent (a reload may end the page before the answer), for the
    // account it was sent for, should another sign in before the answer comes.
    const account = currentIdentity();
    setCreating(true);
    setCreateError('');
    const done = counter.begin();
    try {
      // The answer is shown by the view that has it now: one opened again while the creation was on
      // its way waits for the same request.
      const made = await sameProductionRequest('creation', key, async (id) => (
        newKind === 'drama' ? { id, kind: 'drama' as const, drama: await createDramaProject(title, newAspect, id) } : { id, kind: 'talking' as const, talking: await createTalkingProduction(title, id) }
      ), account);
      const { id } = made;
      if (made.kind === 'drama') {
        const doc = made.drama;
        setDramas((list) => [doc, ...list.filter((d) => d.id !== doc.id)]);
        openDrama(doc);
      } else {
        const project = made.talking;
        setProductions((list) => [project, ...list.filter((p) => p.id !== project.id)]);
        openTalking(project);
      }
      // A store that cannot be written leaves the production unfiled; the frame says so.
      if (fileUnder !== '') saveProjects(assignProduction(projectsNow.current, productionKey(newKind, id), fileUnder));
      setNewName('');
    } catch (e) {
      // Refused as sent (a conflict too): nothing was made. A lost answer, a timeout or a service
      // failure midway may have made it, so the retry goes with the same id and the service makes it once.
      const refused = e instanceof ProductRequestError && (e.status >= 400 || e.refused) && (e.status === 409 || !mayHaveActed(e));
      if (refused) forgetKept(productionScope('creation', key, account));
      setCreateError(refused ? 'Could not create this production. Check the name and your account access, then try again.' : 'The creation result is not confirmed. Retry the same request to avoid creating a duplicate.');
    } finally {
      done();
      setCreating(false);
    }
  };

  const backLabel = area === 'overview' ? undefined : BACK_TO[trail[trail.length - 1] ?? 'overview'];
  const shownPage = pageWindow(tasks.length, page, pageSize);
  const results = filterResults([...talkingOutputs, ...dramaResults(dramaTasks), ...toolResults(jobs, toolName)], resultFilter);
  const openProduction = (id: string) => {
    const p = productions.find((x) => x.id === id);
    const d = dramas.find((x) => x.id === id);
    if (p) openTalking(p);
    else if (d) openDrama(d);
  };

  return (
    <StudioBusyContext.Provider value={counter}>
    <div className={`vpage media${area === 'canvas' ? ' wide' : ''}`} aria-busy={busy}>
      {backLabel && (
        <button className="vback" type="button" onClick={back}>
          <Icon name="ChevronRight" size={16} className="flip" />{t(backLabel)}
        </button>
      )}
      {area === 'overview' && (
        <Overview tools={tools} go={go} onTool={(op) => { go('tools'); setRunning(op); }}
          onPlan={() => newTask({ start: { prompt: t('Help me plan a production: ') } })}
          onDrama={() => { setNewKind('drama'); go('projects'); }}
          onPrograms={() => { setNewKind('talking'); go('projects'); }} />
      )}
      {area === 'tools' && (
        <>
          <div className="vhead"><div className="vhead-text"><h1>{t('Quick tools')}</h1><p>{t('Common tools, one click away')}</p></div></div>
          {/* While a tool runs, its way back stands where the filters were, on a line of its own. */}
          {!running && (
            <div className="vtoolbar chips">
              {FILTERS.map((f) => <button key={f.key} type="button" className={`chip${filter === f.key ? ' on' : ''}`} onClick={() => setFilter(f.key)}>{t(f.label)}</button>)}
            </div>
          )}
          {running && (
            <>
              <button className="vback" type="button" onClick={() => setRunning(null)}><Icon name="ChevronRight" size={16} className="flip" />{t('Back to quick tools')}</button>
              <ToolRunner op={running} jobs={jobs} onCancel={() => setRunning(null)} onDone={() => go('jobs')} />
            </>
          )}
          <div className="vgrid">
            {tools.filter((o) => filter === 'all' || o.category === filter).map((op) => (
              <div key={op.id} className="card vcard" data-tool={op.id}>
                <h3>{localText(op.title, locale)}</h3>
                <p><ServiceMessage text={localText(op.description, locale)} /></p>
                <div className="vcard-foot">
                  <span className={`label ${op.ready ? 'configured' : 'unknown'}`}>{op.ready ? t('Ready') : t('Unavailable')}</span>
                  <button className="btn small" type="button" disabled={!op.ready} onClick={() => setRunning(op)}>{t('Use')}</button>
                </div>
              </div>
            ))}
          </div>
        </>
      )}
      {area === 'projects' && (
        <>
          <div className="vhead"><div className="vhead-text"><h1>{t('My productions')}</h1><p>{t('Talking production · Manual storyboard')}</p></div></div>
          <div className="card vform">
            <div className="vform-row">
              <label className="field grow">{t('Production name')}<input value={newName} maxLength={200} onChange={(e) => setNewName(e.target.value)} /></label>
              <label className="field">{t('Production kind')}
                <select value={newKind} onChange={(e) => setNewKind(e.target.value === 'drama' ? 'drama' : 'talking')}>
                  <option value="talking">{t('Programs')}</option><option value="drama">{t('Drama')}</option>
                </select>
              </label>
              {newKind === 'drama' && (
                <label className="field">{t('Aspect ratio')}
                  <select value={newAspect} onChange={(e) => setNewAspect(e.target.value)}>{DRAMA_ASPECTS.map((a) => <option key={a} value={a}>{a}</option>)}</select>
                </label>
              )}
              <label className="field">{t('Assistant project')}
                <select value={fileUnder} onChange={(e) => setNewProject(e.target.value)}>
                  <option value="">{t('Do not assign yet')}</option>
                  {assignable.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
                </select>
              </label>
            </div>
            {createError !== '' && <div className="notice error" role="alert">{t(createError)}</div>}
            <div className="actions"><button className="btn primary" type="button" disabled={creating || newName.trim() === '' || creationOnItsWay} onClick={() => void create()}>{creating ? t('Creating…') : t('Create and start')}</button></div>
          </div>
          {carried && <div className="notice info" data-carried>{t('Choose or create a talking production for {name}.', { name: carried.name })}</div>}
          {[...(listError !== '' ? [listError] : []), ...staleSources].length > 0 && (
            <div className="notice warn" role="status">
              {[...(listError !== '' ? [listError] : []), ...staleSources].map((x) => t(x)).join(' · ')}: {t('Could not refresh. Showing saved records; retry to get the latest changes.')}
              <button className="btn small" type="button" onClick={loadProductions}>{t('Retry')}</button>
            </div>
          )}
          {removeError !== '' && <div className="notice error" role="alert">{t(removeError)}</div>}
          {removing && (
            <ConfirmDialog title={t('Delete production')} confirm={t('Delete')} onCancel={() => setRemoving(null)} onConfirm={() => void remove()}
              text={t('Delete “{name}”? Its saved results stay in Results.', { name: removing.title })} />
          )}
          <div className="production-grid vsection">
            {productions.map((p) => (
              <ProductionCard key={p.id} production={p} onOpen={() => openTalking(p)} onClipsFailed={clipCountFailed} deleting={removal.has(p.id)}
                onDelete={() => setRemoving({ kind: 'talking', id: p.id, title: p.title, revision: p.revision })} />
            ))}
          </div>
          {dramas.length > 0 && (
            <div className="vsection">
              <h2>{t('Drama')}</h2>
              <div className="vlist">
                {dramas.map((d) => {
                  const own = dramaJobs.filter((j) => j.projectId === d.id);
                  const clips = new Set(own.filter((j) => j.kind === 'clip' && j.state === 'ready').map((j) => j.segmentId)).size;
                  const film = [...own].reverse().find((j) => j.kind === 'composition' && j.state === 'ready' && j.assetId !== '');
                  return (
                    <div key={d.id} className="card vrow" data-drama={d.title}>
                      <DramaCover assetId={film?.assetId ?? ''} />
                      <button type="button" className="vrow-main production-title" onClick={() => openDrama(d)}>
                        <div className="vrow-title">{d.title}</div>
                        <div className="vrow-sub">
                          {t('Short drama · Automatic storyboards')} · {d.aspectRatio} · {t('{count} clips', { count: clips })} · {t('Production progress {done}/{total}', { done: Math.min(clips, d.segments.length), total: d.segments.length })}
                        </div>
                      </button>
                      <button className="btn small danger" type="button" disabled={removal.has(d.id)} onClick={() => setRemoving({ kind: 'drama', id: d.id, title: d.title, revision: d.revision })}>{t('Delete')}</button>
                    </div>
                  );
                })}
              </div>
            </div>
          )}
          {canvases.length > 0 && (
            <div className="vsection">
              <h2>{t('Commercials')}</h2>
              <div className="vlist">
                {canvases.map((c) => <CommercialCard key={c.id} canvas={c} onOpen={() => go('canvas', c.id)} />)}
              </div>
            </div>
          )}
        </>
      )}
      {configFailed !== '' && (area === 'talking' || area === 'subjects') && (
        <div className="notice error" role="alert">
          {configFailed} <button className="btn small" type="button" onClick={loadConfig}>{t('Retry')}</button>
        </div>
      )}
      {area === 'talking' && opened && <TalkingProduction key={opened.id} project={opened} config={config} presenter={openedWith} />}
      {area === 'drama' && openedDrama && <DramaProduction key={openedDrama.id} initial={openedDrama} onSaved={(d) => setDramas((list) => list.map((x) => (x.id === d.id ? d : x)))} />}
      {area === 'subjects' && <SubjectLibrary config={config} onUse={(p) => { setCarried(p); go('projects'); }} />}
      {area === 'jobs' && (
        <>
          <div className="vhead"><div className="vhead-text"><h1>{t('Generation tasks')}</h1><p>{t('{total} tasks · Showing {start}–{end}', { total: tasks.length, start: shownPage.start, end: shownPage.end })}</p></div></div>
          {jobError !== '' && <div className="notice warn">{t(jobError)}</div>}
          {historyError !== '' && <div className="notice warn">{t(historyError)}</div>}
          {jobAction !== '' && <div className="notice error" role="alert">{t(jobAction)}</div>}
          <div className="vlist">
            {tasks.slice(Math.max(0, shownPage.start - 1), shownPage.end).map((r) => (
              <div key={r.key} className="card vrow" data-job={r.status} data-task-kind={r.kind}>
                <div className="vrow-main">
                  <div className="vrow-title">{r.part === '' ? r.title : `${r.title} · ${t(r.part)}`}</div>
                  <div className="vrow-sub">{t(TASK_KIND_TEXT[r.kind])} · {credits(r.credits, t)}</div>
                  {r.job && r.status === 'failed' && r.job.error !== '' && <div className="notice error" data-job-error>{scrubServiceMessage(r.job.error, t)}</div>}
                </div>
                <span className={`label ${r.status === 'succeeded' ? 'configured' : r.status === 'failed' ? 'attention' : 'unknown'}`}>{t(STATUS_TEXT[r.status])}</span>
                {r.job && isActive(r.status) && <button className="btn small" type="button" disabled={jobActing.has(r.job.id)} onClick={() => void actOnJob(cancelJob, r.job!.id)}>{t('Stop')}</button>}
                {r.job && r.status === 'interrupted' && <button className="btn small" type="button" disabled={jobActing.has(r.job.id)} onClick={() => void actOnJob(reviewJob, r.job!.id)}>{t('Verify outcome')}</button>}
                {!r.job && r.kind !== 'tool' && r.status === 'interrupted' && (
                  <button className="btn small" type="button" onClick={() => void verifyProduction(r.kind as 'talking' | 'drama', r.productionId)}>{t('Verify outcome')}</button>
                )}
                {r.productionId !== '' && <button className="btn small" type="button" onClick={() => openProduction(r.productionId)}>{t('View production')}</button>}
              </div>
            ))}
          </div>
          <div className="vtoolbar pager">
            <span className="muted">{t('Page {page} of {pages}', { page: shownPage.page, pages: shownPage.pages })}</span>
            <button className="btn small" type="button" disabled={shownPage.page <= 1} onClick={() => setPage(shownPage.page - 1)}>{t('Previous')}</button>
            <button className="btn small" type="button" disabled={shownPage.page >= shownPage.pages} onClick={() => setPage(shownPage.page + 1)}>{t('Next')}</button>
            <select aria-label={t('Page size')} value={pageSize} onChange={(e) => { setPageSize(Number(e.target.value)); setPage(1); }}>
              {PAGE_SIZES.map((n) => <option key={n} value={n}>{n}</option>)}
            </select>
          </div>
        </>
      )}
      {area === 'results' && (
        <>
          <div className="vhead"><div className="vhead-text"><h1>{t('Results')}</h1><p>{t('{count} results', { count: results.length })}</p></div></div>
          <div className="vtoolbar result-filters">
            <label className="field">{t('Result type')}
              <select value={resultFilter.type} onChange={(e) => setResultFilter((f) => ({ ...f, type: e.target.value as ResultFilter['type'] }))}>
                <option value="all">{t('All')}</option><option value="video">{t('Videos')}</option><option value="text">{t('Text')}</option><option value="image">{t('Images')}</option><option value="audio">{t('Audio')}</option>
              </select>
            </label>
            <label className="field">{t('Result source')}
              <select value={resultFilter.source} onChange={(e) => setResultFilter((f) => ({ ...f, source: e.target.value as ResultFilter['source'] }))}>
                <option value="all">{t('All')}</option><option value="tool">{t('Quick tools')}</option><option value="talking">{t('Talking productions')}</option><option value="drama">{t('Drama')}</option>
              </select>
            </label>
            <label className="field">{t('Video category')}
              <select value={resultFilter.category} onChange={(e) => setResultFilter((f) => ({ ...f, category: e.target.value as ResultFilter['category'] }))}>
                <option value="all">{t('All')}</option>
                {(['film', 'clip', 'tool'] as const).map((c) => <option key={c} value={c}>{t(VIDEO_CATEGORY_TEXT[c])}</option>)}
              </select>
            </label>
          </div>
          {jobError !== '' && <div className="notice error">{t(jobError)}</div>}
          {talkingResultsFailed && (
            <div className="notice error" role="alert" data-results-failed>
              {t('Could not load results. Try again.')} <button className="btn small" type="button" onClick={() => setTalkingResultsRound((n) => n + 1)}>{t('Retry')}</button>
            </div>
          )}
          <div className="vlist">
            {results.map((r) => (
              <div key={r.key} className="card vrow result" data-result={r.jobId || r.productionId}>
                <div className="vrow-main">
                  <div className="vrow-title">{r.title}</div>
                  <div className="vrow-sub">{r.kind === 'text' ? r.text : t(r.category ? VIDEO_CATEGORY_TEXT[r.category] : mediaKindText(r.record.mimeType === '' ? r.kind : r.record.mimeType))}</div>
                </div>
                <div className="actions">
                  {r.productionId !== '' && <button className="btn small" type="button" onClick={() => openProduction(r.productionId)}>{t('View production')}</button>}
                  {r.jobId !== '' && <button className="btn small" type="button" onClick={() => go('jobs')}>{t('View task')}</button>}
                </div>
                {r.kind === 'text' && r.text !== '' && <TextResultActions name={`${r.title.replace(/\.txt$/i, '')}.txt`} text={r.text} />}
                {r.kind !== 'text' && r.path !== '' && <ResultActions name={taskFileName(r.title, r.record.mimeType)} path={r.path} record={r.recordNow ?? r.record} />}
              </div>
            ))}
          </div>
        </>
      )}
      {canvasVisited && (
        <div hidden={area !== 'canvas'}>
          <CommercialCanvas operations={tools} initial={openedCanvas} shown={area === 'canvas'} />
        </div>
      )}
    </div>
    </StudioBusyContext.Provider>
  );
}
