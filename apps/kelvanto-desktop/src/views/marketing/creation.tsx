// Creation pages: the workbench that starts copy, image and video tasks, media production, and
// the works the center's conversations delivered, with versions, publication and export.
import { useCallback, useEffect, useRef, useState } from 'react';
import { currentIdentity } from '../../api/client';
import { AccountChangedError, anyKeptOnItsWay, checkAccount, joinKept, KEPT_TIME_LIMIT_MS, keptOnItsWay, keptTimeLimit, sendKept, settleFromList, useKeptChanges } from '../../api/keptRequest';
import { failedWith, presentFailure } from '../../api/errors';
import { rejectionText } from '../../platform/bridge';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvent, usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { FILE_CHOOSER_DESKTOP_ONLY, pickVideo, VIDEO_PICKER_FAILED } from '../../native/desktop';
import { saveResult, saveText } from '../../native/videoExport';
import { Icon } from '../../ui/Icon';
import { ownValue } from '../../util/own';
import {
  cancelJob, createJob, createTalkingProduction, getJobs, getOperations as getMediaOperations, keepFollowingMediaEvents, reviewJob, uploadSource,
} from '../media/mediaApi';
import { isActive, localText, taskFileName, toolResults } from '../media/rules';
import { ResultActions, TextResultActions } from '../media/shared';
import { productionKey } from '../../store/projects';
import type { MediaJob, Operation } from '../media/validate';
import { keepFormChange, recordsOf, startScope, STARTS_STORE, str, useCenter, useKeptForm, useStartStopped } from './center';
import { platformName } from './data';
import {
  ADOPTABLE, deliveredSource, exportAllWorks, getReferences, type TaskReferences, getAnalytics, getPresenterAccess, handOverLimit, listArtifacts, prepareAnalysis, readDelivered, type AnalyticsPlatform, type Artifact, type PresenterAccess,
} from './marketingApi';
import { periodLabel } from './operations';
import { PageHead } from './pages';
import { FileChoice } from '../../ui/FileChoice';
import { PosterArchive, ShortVideoIntake, TaskFollowUp } from './followUp';
import { checklistName, dayOf, EXPORT_ALL_FAILED, exportZipName, isDay } from './rules';
import type { MarketingTask } from './store';
import { CATEGORY_LABELS, groupWorks, publicationState, type Work, type WorkCategory } from './works';

// The kinds of work the workbench starts, each with its prepared instruction and the task group
// it is listed under. Analyses and plans are delivered as the files the center can adopt.
const KINDS = [
  { key: 'copy', label: 'Marketing copy', group: 'production', instructions: 'Write marketing copy for the chosen product and account. Deliver it as a Markdown file.' },
  { key: 'image', label: 'Marketing posters', group: 'production', instructions: 'Design a marketing poster for the chosen product. Deliver the image and its copy.' },
  { key: 'video', label: 'Video storyboards', group: 'production', instructions: 'Plan a short video with a storyboard for the chosen product and account.' },
  {
    key: 'analysis', label: 'Account analysis', group: 'account',
    instructions: 'Analyse the chosen account for the reporting period: positioning, audience, what worked and what did not. Deliver the result as the file "marketing-analysis.json" with the fields "summary" (text), "findings" (a list of texts) and "recommendations" (a list of texts).',
  },
  {
    key: 'plan', label: 'Content plan', group: 'planning',
    instructions: 'Propose a content plan for the chosen product and account. Deliver it as the file "marketing-proposal.json" with a list "plans", each item {"title", "platform", "date" (YYYY-MM-DD)}.',
  },
  {
    key: 'publish', label: 'Publishing and growth', group: 'publishing',
    instructions: 'Prepare publishing and growth steps for the chosen work and account: title, tags, posting time and follow-up with the audience. Deliver them as a Markdown file.',
  },
] as const;

// A delivered file as a source line: its content when it is a small text, else its full path.
export function deliveredLine(label: string, found: { content: string } | { path: string }, t: (text: string) => string): string {
  return 'content' in found ? `${label}\n${t('Content')}:\n${found.content}` : `${label} (${t('File')}: ${found.path})`;
}

// Delivered works of the center's other conversations that a new task can reuse: texts and images.
const REUSABLE = /\.(md|txt|docx?|png|jpe?g|webp|gif)$/i;
export const NOT_A_LOCAL_VIDEO = 'Choose a local MP4 or MOV video.';

// A reference video is a file on this computer, which the local service reads itself: an absolute
// path (POSIX or drive letter) to a file ending in .mp4 or .mov, on one line. A path of two leading
// slashes names a network share, which the service would go out to another computer to read.
// No Windows file name holds a double quote: one in a drive-letter path is a pasting slip.
export function isLocalVideoPath(path: string): boolean {
  const windows = /^[A-Za-z]:[\\/]/.test(path);
  const absolute = /^\/(?!\/)/.test(path) || windows;
  return absolute && !/[\0-\x1f]/.test(path) && !(windows && path.includes('"')) && /[^\\/]\.(mp4|mov)$/i.test(path);
}

// A pasted path as typed, less the one pair of double quotes Windows' "Copy as path" puts around it.
function pastedPath(text: string): string {
  const trimmed = text.trim();
  return /^"[^"]+"$/.test(trimmed) ? trimmed.slice(1, -1) : trimmed;
}

interface DeliveredWork {
  key: string;
  task: MarketingTask;
  artifact: Artifact;
}

// The works listed, and the failure of a conversation whose works could not be listed (the
// list is then not all there is).
function useDeliveredWorks(tasks: MarketingTask[]): { works: DeliveredWork[]; failure: unknown } {
  const [found, setFound] = useState<{ works: DeliveredWork[]; failure: unknown }>({ works: [], failure: null });
  useEffect(() => {
    const abort = new AbortController();
    let failure: unknown = null;
    Promise.all(
      tasks.map((task) =>
        listArtifacts(task.id, abort.signal).then(
          (artifacts) => artifacts.filter((a) => (a.role === '' || a.role === 'deliverable') && REUSABLE.test(a.name)).map((artifact) => ({ key: `${task.id}:${artifact.path}`, task, artifact })),
          (e: unknown) => {
            failure ??= e ?? new Error();
            return [];
          },
        ),
      ),
    ).then((lists) => !abort.signal.aborted && setFound({ works: lists.flat(), failure }));
    return () => abort.abort();
  }, [tasks]);
  return found;
}

function useConnectedAccounts(): { accounts: AnalyticsPlatform[]; failure: unknown } {
  const [found, setFound] = useState<{ accounts: AnalyticsPlatform[]; failure: unknown }>({ accounts: [], failure: null });
  useEffect(() => {
    const abort = new AbortController();
    getAnalytics(false, abort.signal).then(
      (answer) => !abort.signal.aborted && answer !== 'unavailable' && setFound({ accounts: answer.platforms.filter((p) => p.connected && p.kind !== 'ad'), failure: null }),
      (e: unknown) => !abort.signal.aborted && setFound({ accounts: [], failure: e ?? new Error() }),
    );
    return () => abort.abort();
  }, []);
  return found;
}

function isPublicLink(value: string): boolean {
  try {
    const url = new URL(value);
    return (url.protocol === 'https:' || url.protocol === 'http:') && url.hostname !== '' && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

// Of the account signed in: an upload or a request of one account is never another's.
const fileIdentity = (f: File) => JSON.stringify([currentIdentity(), f.name, f.size, f.lastModified, f.type]);

const ACCOUNTS_FAILED = 'The connected accounts could not be loaded.';

const WORKBENCH_FORM = { kind: 'copy', product: '', account: '', profileLink: '', period: '近7天', video: '', reference: '', delivered: '', separate: false };

const VIDEO_REFUSED_ELSEWHERE = 'Reference video for the Content workbench: {reason}';

// What the video picker answered: the paths chosen (none when nothing was), or why it failed.
type VideoAnswer = { paths: string[] } | { failure: string };

// The answer as a change of the field: the video chosen, a refusal to say, or nothing to do.
function videoChoice(answer: VideoAnswer): { video: string } | { refusal: string } | null {
  if ('failure' in answer) return { refusal: answer.failure };
  if (answer.paths.length === 0) return null;
  return answer.paths.length === 1 && isLocalVideoPath(answer.paths[0]!) ? { video: answer.paths[0]! } : { refusal: NOT_A_LOCAL_VIDEO };
}

// The video picker each account's workbench opened, until the desktop answers it, with the
// workbench showing it now. It outlives the page: the picker does not block the window, so the page
// can be left and shown again while it is open, and shown again it offers no second picker. The
// answer goes once to the workbench showing it, else into the form kept for the account.
interface OpenVideoPicker {
  shownIn: ((answer: VideoAnswer) => void) | null;
}
const openVideoPickers = new Map<string, OpenVideoPicker>();

export function WorkbenchPage() {
  const { t } = useLocale();
  const { user, startTask, updateUser } = useCenter();
  const { sessions } = useFrame();
  const events = usePageEvents();
  // Typed and chosen sources stay when the page is left.
  const [form, setForm] = useKeptForm('workbench', WORKBENCH_FORM);
  const { product, account, profileLink, period, video, reference, delivered, separate } = form;
  const kind = KINDS.some((k) => k.key === form.kind) ? (form.kind as (typeof KINDS)[number]['key']) : 'copy';
  // The start of this kind on its way (from this page, or one since left) is waited for.
  useKeptChanges();
  const starting = keptOnItsWay(startScope(currentIdentity(), 'workbench', [kind]));
  // Onto the form as last shown: a choice answered later (the video picker) keeps what was typed meanwhile.
  const shownForm = useRef(form);
  shownForm.current = form;
  const set = (change: Partial<typeof WORKBENCH_FORM>) => setForm({ ...shownForm.current, ...change });
  const setKind = (value: string) => set({ kind: value });
  const setProduct = (value: string) => set({ product: value });
  const setAccount = (value: string) => set({ account: value });
  const setProfileLink = (value: string) => set({ profileLink: value });
  const setPeriod = (value: string) => set({ period: value });
  const setVideo = (value: string) => set({ video: value });
  const setReference = (value: string) => set({ reference: value });
  const setDelivered = (value: string) => set({ delivered: value });
  const setSeparate = (value: boolean) => set({ separate: value });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // The video picker's failure is said under its field, where the user is looking, not by the start
  // button, which a small window may have scrolled out of view.
  const [videoError, setVideoError] = useState('');
  const videoAlert = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (videoError !== '') videoAlert.current?.scrollIntoView?.({ block: 'nearest' });
  }, [videoError]);
  const products = user.products.filter((p) => !p.removed && p.kind === 'product');
  const { accounts, failure: accountsFailure } = useConnectedAccounts();
  const { works, failure: worksFailure } = useDeliveredWorks(user.tasks);
  const chosen = KINDS.find((k) => k.key === kind)!;
  const stopped = useStartStopped();

  const start = async () => {
    setError('');
    const link = profileLink.trim();
    if (link !== '' && !isPublicLink(link)) return setError(t('Enter a public profile link starting with http:// or https://.'));
    const videoPath = kind === 'video' ? pastedPath(video) : '';
    if (videoPath !== '' && !isLocalVideoPath(videoPath)) return setError(t(NOT_A_LOCAL_VIDEO));
    const picked = accounts.find((a) => a.id === account);
    const item = products.find((p) => p.id === product);
    const work = works.find((w) => w.key === delivered);
    const sources = [
      item && `${t('Product')}: ${item.name}`,
      item?.model.trim() && `${t('Model')}: ${item.model.trim()}`,
      item?.facts.trim() && `${t('Facts')}: ${item.facts.trim()}`,
      item && item.images.length > 0 && t('Product images: {count}, handed to the service with the task', { count: item.images.length }),
      picked && `${t('Account')}: ${platformName(picked.platform)} · ${picked.name}`,
      link && `${t('Public profile')}: ${link}`,
      // Said in the page's language, as the period chooser shows it.
      `${t('Reporting period')}: ${periodLabel(period === '近30天' ? 30 : 7, t)}`,
    ].filter(Boolean) as string[];
    const references = (item?.images ?? []).map((image, i) => ({ kind: 'image', name: `${item!.name} ${i + 1}`, data_url: image }));
    const asked = currentIdentity();
    // One start of a kind at a time, for the page's lifetime: pressed again, after leaving the page
    // and coming back too, it waits for the one on its way and starts no second task.
    const scope = startScope(asked, 'workbench', [kind]);
    const steps = async (signal: AbortSignal) => {
      if (work) {
        const workspace = sessions.sessions.find((s) => s.session_id === work.task.id)?.workspace ?? '';
        checkAccount(asked);
        const found = await deliveredSource(work.task.id, work.artifact, workspace);
        sources.push(deliveredLine(`${t('Delivered work')}: ${work.task.title} / ${work.artifact.name}`, found, t));
      }
      // A reference video is prepared by the service from its local path, like a reference link;
      // the prepared request goes with the task.
      if (videoPath !== '') {
        const prepared = await sendKept(startScope(asked, 'prepare', ['source', videoPath]), () => prepareAnalysis({ source_id: videoPath }));
        sources.push(`${t('Reference video')}: ${videoPath}`, `${t('Prepared analysis')}: ${JSON.stringify(prepared)}`);
      }
      if (reference.trim() !== '') {
        sources.push(`${t('Reference')}: ${reference.trim()}`);
        if (kind === 'video' && isPublicLink(reference.trim())) {
          const prepared = await sendKept(startScope(asked, 'prepare', ['link', reference.trim()]), () => prepareAnalysis({ reference_url: reference.trim() }));
          sources.push(`${t('Prepared analysis')}: ${JSON.stringify(prepared)}`);
        }
      }
      // The task itself, with the brand's facts and the product's images, is the last request; a
      // start given up meanwhile starts nothing.
      checkAccount(asked);
      if (signal.aborted) throw signal.reason;
      await startTask({ key: `workbench-${kind}`, title: chosen.label, group: chosen.group, instructions: t(chosen.instructions), sources, separate, creationType: kind, references });
    };
    // Each step has its own time limit; the start as a whole is given theirs together, the last
    // being the task's references handed over (the brand's facts with them add little).
    const limit = keptTimeLimit() + 3 * KEPT_TIME_LIMIT_MS + handOverLimit(references);
    await follow(joinKept<void>(scope) ?? sendKept(scope, (_id, signal) => steps(signal), { timeoutMs: limit }));
  };

  // The start on its way, from this page or one left since: busy until it ends, and its failure said.
  const follow = async (started: Promise<void>) => {
    setBusy(true);
    try {
      await started;
    } catch (e) {
      setError(e instanceof AccountChangedError ? stopped() : presentFailure('The task was not started.', e, t));
    } finally {
      setBusy(false);
    }
  };
  const [joined] = useState(() => joinKept<void>(startScope(currentIdentity(), 'workbench', [kind])));
  useEffect(() => {
    if (joined) void follow(joined);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the start this page found on its way
  }, [joined]);

  // Nothing chosen leaves the field as it was; a choice that is not one local video is refused.
  // One picker at a time: the button is off while it is open, from this page or one left since, and
  // its answer, whatever it is, lets the next press open it again.
  const [pickerAccount] = useState(currentIdentity);
  const [pickerOpen, setPickerOpen] = useState(() => openVideoPickers.has(pickerAccount));
  const takeVideo = useRef((_answer: VideoAnswer) => {});
  takeVideo.current = (answer) => {
    setPickerOpen(false);
    const choice = videoChoice(answer);
    if (choice === null) return;
    if ('refusal' in choice) return setVideoError(t(choice.refusal));
    // Kept at once: the page may be left before the form is kept with it.
    setForm({ ...shownForm.current, video: choice.video }, true);
  };
  const showsPicker = useCallback((answer: VideoAnswer) => takeVideo.current(answer), []);
  useEffect(() => {
    const open = openVideoPickers.get(pickerAccount);
    if (open) open.shownIn = showsPicker;
    setPickerOpen(open !== undefined);
    return () => {
      const left = openVideoPickers.get(pickerAccount);
      if (left?.shownIn === showsPicker) left.shownIn = null;
    };
  }, [pickerAccount, showsPicker]);
  const chooseVideo = async () => {
    if (openVideoPickers.has(pickerAccount)) return;
    const open: OpenVideoPicker = { shownIn: showsPicker };
    openVideoPickers.set(pickerAccount, open);
    setPickerOpen(true);
    setVideoError('');
    const answer = await pickVideo(t('Choose a reference video')).then(
      (paths): VideoAnswer => ({ paths }),
      (e: unknown): VideoAnswer => ({ failure: failedWith(e, FILE_CHOOSER_DESKTOP_ONLY) ? FILE_CHOOSER_DESKTOP_ONLY : VIDEO_PICKER_FAILED }),
    );
    openVideoPickers.delete(pickerAccount);
    if (open.shownIn) return open.shownIn(answer);
    // Answered while the page is not shown: the video goes into the kept form of the account that
    // asked, for its page shown again; a refusal is said, naming its field, in the frame on screen
    // (the one the picker was opened in may have gone with a sign-out), unless another account is
    // signed in by then, whose form it is not about.
    const choice = videoChoice(answer);
    if (choice === null) return;
    if ('refusal' in choice) {
      if (currentIdentity() === pickerAccount) events.emit('kelvanto:notice', t(VIDEO_REFUSED_ELSEWHERE, { reason: t(choice.refusal) }));
      return;
    }
    keepFormChange(updateUser, 'workbench', WORKBENCH_FORM, { video: choice.video });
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
              {products.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
            </select>
          </label>
          <label className="field">{t('Connected account')}
            <select className="vinput" value={account} onChange={(e) => setAccount(e.target.value)}>
              <option value="">{t('No account')}</option>
              {accounts.map((a) => <option key={a.id} value={a.id}>{platformName(a.platform)} · {a.name}</option>)}
            </select>
          </label>
          <label className="field">{t('Reporting period')}
            <select className="vinput" value={period} onChange={(e) => setPeriod(e.target.value)}>
              <option value="近7天">{periodLabel(7, t)}</option><option value="近30天">{periodLabel(30, t)}</option>
            </select>
          </label>
        </div>
        {accountsFailure !== null ? <div className="notice error" role="alert">{presentFailure(ACCOUNTS_FAILED, accountsFailure, t)}</div> : null}
        <label className="field">{t('Public profile link')}<input className="vinput" value={profileLink} placeholder="https://" onChange={(e) => setProfileLink(e.target.value)} /></label>
        {kind === 'video' ? (
          <div className="field">
            <span>{t('Reference video')}</span>
            <div className="vrow">
              <input className="vinput vrow-main" aria-label={t('Reference video')} aria-describedby={videoError ? 'workbench-video-error' : undefined} placeholder={t('Full path of a local MP4 or MOV video')} value={video} onChange={(e) => { setVideoError(''); setVideo(e.target.value); }} />
              <button className="btn small" disabled={pickerOpen} onClick={() => void chooseVideo()}><Icon name="Clapperboard" size={14} />{t('Choose video')}</button>
            </div>
            {videoError ? <div className="notice error" role="alert" id="workbench-video-error" ref={videoAlert}>{videoError}</div> : <span className="muted">{t(NOT_A_LOCAL_VIDEO)}</span>}
          </div>
        ) : null}
        <label className="field">{t('Reference link or excerpt')}<input className="vinput" value={reference} onChange={(e) => setReference(e.target.value)} /></label>
        <div className="field">
          <label className="field">{t('Choose a delivered work')}
            <select className="vinput" aria-label={t('Choose a delivered work')} value={delivered} onChange={(e) => setDelivered(e.target.value)}>
              <option value="">{t('No delivered work')}</option>
              {works.map((w) => <option key={w.key} value={w.key}>{w.task.title} / {w.artifact.name}</option>)}
            </select>
          </label>
          {worksFailure !== null ? <div className="notice error" role="alert">{presentFailure('The delivered works could not be listed.', worksFailure, t)}</div> : null}
          <span className="muted">{t('Reuse a saved text or image. For video, supply its transcript or a public source link.')}</span>
        </div>
        <label className="mkt-check"><input type="checkbox" checked={separate} onChange={(e) => setSeparate(e.target.checked)} />{t('Start a separate project')}</label>
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div><button className="btn primary" onClick={start} disabled={busy || starting}><Icon name="Sparkles" size={16} />{t('Start task')}</button></div>
      </div>
    </div>
  );
}

// The media jobs whose answer never came, by tool and file chosen, with the source uploaded for
// them: the same tool run on the same file again, in the page or after leaving it, is a retry of
// the same request (kept, see startScope) on the source already uploaded, so the service makes (and
// charges) one job. A job the service lists under the kept id is that request's answer.
const unansweredJobs = new Map<string, { sourceId?: string }>();

const JOB_STATES: Record<string, string> = {
  queued: 'Queued', running: 'Running', saving: 'Saving', succeeded: 'Succeeded', failed: 'Failed', cancelled: 'Cancelled', interrupted: 'Interrupted',
};

// Media jobs of the service's catalogue, run on a source file of the brand's. The list follows the
// service's events to each job's end; a running job can be stopped, one whose outcome the service
// could not confirm verified, and a finished one's results opened or saved.
function MediaJobs() {
  const { t, locale } = useLocale();
  // A media job on its way (from this page, or one since left) is waited for.
  useKeptChanges();
  const jobOnItsWay = anyKeptOnItsWay(STARTS_STORE, 'media-job');
  const [operations, setOperations] = useState<Operation[]>([]);
  const [jobs, setJobs] = useState<MediaJob[]>([]);
  const [chosen, setChosen] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // Whether the list is known (read, or sent by the events): one that could not be read is not
  // "no media jobs", and is offered to be read again.
  const [known, setKnown] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    setLoadFailed(false);
    Promise.all([getMediaOperations(abort.signal), getJobs(abort.signal)])
      .then(([ops, list]) => {
        if (abort.signal.aborted) return;
        setOperations(ops.filter((op) => op.ready));
        setJobs(list);
        setKnown(true);
        setError('');
      })
      .catch((e: unknown) => {
        if (abort.signal.aborted) return;
        setLoadFailed(true);
        setError(presentFailure('The media jobs could not be loaded.', e, t));
      });
    const followed = (list: MediaJob[]) => {
      setJobs(list);
      setKnown(true);
    };
    keepFollowingMediaEvents(followed, abort.signal, (message) => setError(presentFailure('The media jobs could not be followed.', new Error(message), t)));
    return () => abort.abort();
  }, [t, round]);
  const operation = operations.find((op) => op.id === chosen) ?? operations[0];
  const stopped = useStartStopped();
  // A job listed under a kept request's id is the answer that was lost: that request is settled (the
  // job is shown), and running the tool again is a new job, on the source already uploaded.
  useEffect(() => {
    const account = currentIdentity();
    for (const key of unansweredJobs.keys()) settleFromList({ store: STARTS_STORE, kind: 'media-job', key, account }, jobs, (j) => j.requestId);
  }, [jobs]);

  const run = async () => {
    if (!operation || !file) return;
    setBusy(true);
    setError('');
    const asked = currentIdentity();
    try {
      const identity = fileIdentity(file);
      const key = JSON.stringify([operation.id, identity]);
      const current = unansweredJobs.get(key) ?? {};
      unansweredJobs.set(key, current);
      const sourceId = current.sourceId ?? (await sendKept(startScope(asked, 'source', [identity]), () => uploadSource(file), { bytes: file.size })).id;
      current.sourceId = sourceId;
      const job = await sendKept({ ...startScope(asked, 'media-job', []), key }, (id) => createJob(operation.id, file.name.replace(/\.[^.]*$/, ''), { sourceId }, id));
      setJobs((list) => (list.some((j) => j.id === job.id) ? list.map((j) => (j.id === job.id ? job : j)) : [job, ...list]));
      unansweredJobs.delete(key);
      setFile(null);
    } catch (e) {
      setError(e instanceof AccountChangedError ? stopped() : presentFailure('The media job was not started.', e, t));
    } finally {
      setBusy(false);
    }
  };

  const act = async (action: (id: string) => Promise<MediaJob>, id: string) => {
    setError('');
    try {
      const job = await action(id);
      setJobs((list) => list.map((j) => (j.id === job.id ? job : j)));
    } catch (e) {
      setError(presentFailure('The media job could not be changed.', e, t));
    }
  };

  return (
    <section className="card vform vsection" aria-label={t('Media jobs')}>
      <h2>{t('Media jobs')}</h2>
      <div className="vform-row">
        <label className="field">{t('Media tool')}
          <select className="vinput" value={operation?.id ?? ''} onChange={(e) => setChosen(e.target.value)}>
            {operations.map((op) => <option key={op.id} value={op.id}>{localText(op.title, locale)}</option>)}
          </select>
        </label>
        <div className="field">{t('Source file')}<FileChoice label={t('Source file')} onFiles={(files) => setFile(files[0] ?? null)} /></div>
      </div>
      {error ? (
        <div className="notice error" role="alert">
          {error}
          {loadFailed ? <> <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button></> : null}
        </div>
      ) : null}
      <div><button className="btn small primary" onClick={run} disabled={busy || jobOnItsWay || !operation || !file}>{t('Run media job')}</button></div>
      <div className="vlist">
        {known && jobs.length === 0 ? <div className="muted">{t('No media jobs yet.')}</div> : null}
        {jobs.map((job) => {
          const op = operations.find((o) => o.id === job.operation);
          return (
            <div key={job.id} className="mkt-work" data-media-job={job.id}>
              <div className="vrow">
                <span className="vrow-main">{op ? localText(op.title, locale) : job.operation}</span>
                <span className="label unknown">{t(ownValue(JOB_STATES, job.status) ?? job.status)}</span>
                <span className="muted">{job.createdAt.slice(0, 10)}</span>
                {isActive(job.status) ? <button className="btn small" onClick={() => void act(cancelJob, job.id)}>{t('Stop')}</button> : null}
                {job.status === 'interrupted' ? <button className="btn small" onClick={() => void act(reviewJob, job.id)}>{t('Verify outcome')}</button> : null}
              </div>
              {job.status === 'failed' && job.error !== '' ? <div className="muted">{presentFailure('The media job failed.', job.error, t)}</div> : null}
              {toolResults([job], () => (op ? localText(op.title, locale) : job.operation)).map((r) => (
                <div key={r.key} className="vrow">
                  <span className="vrow-main">{r.title}</span>
                  {r.kind === 'text' && r.text !== '' ? <TextResultActions name={`${r.title.replace(/\.txt$/i, '')}.txt`} text={r.text} /> : null}
                  {r.kind !== 'text' && r.path !== '' ? <ResultActions name={taskFileName(r.title, r.record.mimeType)} path={r.path} record={r.record} /> : null}
                </div>
              ))}
            </div>
          );
        })}
      </div>
    </section>
  );
}

const PRESENTER_FORM = { title: '' };

// Presenter production runs in Media Studio: once the presenter feature is usable, a production
// is made there and opened.
// The production's name: the typed title, or the default one.
const presenterName = (title: string, t: (text: string) => string) => title.trim() || t('Presenter video');

function PresenterProduction() {
  const { t } = useLocale();
  const { navigate } = useFrame();
  const [access, setAccess] = useState<PresenterAccess | null>(null);
  const [error, setError] = useState('');
  // The typed title stays when the page is left, so a retry on return is the same request.
  const [form, setForm] = useKeptForm('presenter-production', PRESENTER_FORM);
  const { title } = form;
  const setTitle = (value: string) => setForm({ title: value });
  // The production of this title on its way (from this page, or one since left) is waited for.
  useKeptChanges();
  const producing = keptOnItsWay(startScope(currentIdentity(), 'presenter-production', [presenterName(title, t)]));
  const [busy, setBusy] = useState(false);
  // An administrator may assign the presenter meanwhile: a changed account or policy reads it again.
  const [reads, setReads] = useState(0);
  usePageEvent('kelvanto:account-changed', () => setReads((n) => n + 1));
  useEffect(() => {
    const abort = new AbortController();
    getPresenterAccess(abort.signal).then((next) => {
      if (abort.signal.aborted) return;
      setAccess(next);
      setError('');
    }).catch((e: unknown) => !abort.signal.aborted && setError(presentFailure('Presenter access could not be checked.', e, t)));
    return () => abort.abort();
  }, [t, reads]);
  const start = async () => {
    setBusy(true);
    setError('');
    try {
      // The same production started again, in the page or after leaving it, is a retry of the same
      // kept request, so the service makes one production. Another title is another production
      // (the service answers an id it knows with the title it was made with).
      const name = presenterName(title, t);
      const production = await sendKept(startScope(currentIdentity(), 'presenter-production', [name]), (id) => createTalkingProduction(name, id));
      navigate({ view: 'media', production: productionKey('talking', production.id) });
    } catch (e) {
      setError(presentFailure('The presenter production was not created.', e, t));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="card vform vsection" aria-label={t('Presenter production')}>
      <h2>{t('Presenter production')}</h2>
      {error ? <div className="notice error" role="alert">{error}</div> : null}
      {access && !(access.installed && access.assigned) ? <div className="notice warn">{t('Import an authorized presenter in this project before starting production.')}</div> : null}
      {access?.installed && access.assigned ? (
        <div className="vrow">
          <input className="vinput vrow-main" aria-label={t('Production title')} placeholder={t('Production title')} value={title} onChange={(e) => setTitle(e.target.value)} />
          <button className="btn small primary" onClick={start} disabled={busy || producing}>{t('Start presenter production')}</button>
        </div>
      ) : null}
    </section>
  );
}

export function CraftPage() {
  return (
    <div>
      <PageHead title="Media production" text="Presenter videos and media jobs for the brand's works." />
      <PresenterProduction />
      <MediaJobs />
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
          return { task, works: [], adoptable: [], error: presentFailure('The delivered works could not be listed.', e, t) };
        }
      }),
    ).then((list) => !abort.signal.aborted && setLoaded(list));
    return () => abort.abort();
  }, [user.tasks, t]);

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
  // What the service holds of the task's sources; it is told them when the task starts.
  const [references, setReferences] = useState<TaskReferences | null>(null);
  useEffect(() => {
    const abort = new AbortController();
    getReferences(entry.task.id, abort.signal).then((found) => !abort.signal.aborted && setReferences(found), () => undefined);
    return () => abort.abort();
  }, [entry.task.id]);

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
          <div className="vrow-sub">
            {entry.task.createdAt.slice(0, 10)}
            {references ? ` · ${t('{count} sources with the service', { count: references.references.length })}${references.run ? ` · ${references.run}` : ''}` : ''}
          </div>
        </div>
        <button className="btn small" onClick={() => openTask(entry.task)}>{t('Open conversation')}</button>
        <button className="btn small primary" onClick={exportAll} disabled={busy}><Icon name="Download" size={14} />{t('Export all works')}</button>
      </div>
      {message ? <div className="notice" role="status">{message}</div> : null}
      {entry.error ? <div className="notice error" role="alert">{entry.error}</div> : null}
      <TaskFollowUp session={entry.task.id} />
      {entry.adoptable.length > 0 ? <Adoption task={entry.task} files={entry.adoptable} /> : null}
      {works.length === 0 && !entry.error ? <div className="muted">{t('No delivered works in this category.')}</div> : null}
      <div className="vlist">{works.map((w) => <WorkRow key={w.key} work={w} />)}</div>
    </section>
  );
}

// The center's own reason not to adopt a file, shown as it is.
// The center's own refusal of a file, worded for the user (never a service text).
class Refused extends Error {
  constructor(readonly sentence: string) {
    super(sentence);
  }
}

function Adoption({ task, files }: { task: MarketingTask; files: Artifact[] }) {
  const { t } = useLocale();
  const { sessions } = useFrame();
  const { operations, updateUser, saveRecords, startTask } = useCenter();
  const stopped = useStartStopped();
  const [error, setError] = useState('');
  // One adoption or follow-up at a time: a second click while the first is under way would start
  // a second follow-up task, or adopt the same file twice.
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  // Another account chosen while the file is read: the service would take what follows as that
  // account's, so nothing follows; the file is offered again to its own account.
  const once = (action: (file: Artifact, same: () => boolean) => Promise<void>) => async (file: Artifact) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    const from = currentIdentity();
    try {
      await action(file, () => currentIdentity() === from);
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };
  // A proposal is adopted only once its plans are saved, each on the date the proposal gave it;
  // an analysis of a competitor only once its dated evidence is on the competitor. A failed save
  // leaves it open to adopt again.
  const adopt = once(async (file, same) => {
    setError('');
    try {
      const content = await readDelivered(task.id, file.path);
      if (!same()) return;
      if (file.name === 'marketing-proposal.json') {
        const plans = (Array.isArray(content.plans) ? content.plans : []).map((p) => (typeof p === 'object' && p !== null ? (p as Record<string, unknown>) : {}));
        if (plans.some((p) => !isDay(p.date))) throw new Refused('Every plan of the proposal needs a date (YYYY-MM-DD).');
        // Adopted again (a retry after a lost answer, say), a plan keeps the status it reached.
        const held = recordsOf(operations, 'plan');
        const records = plans.map((p, i) => {
          const id = `plan-${task.id}-${i}`;
          return { id, kind: 'plan', title: str(p.title), platform: str(p.platform), date: p.date as string, status: str(held.find((h) => h.id === id)?.status) || 'planned' };
        });
        if (!(await saveRecords(records, content))) throw new Refused('The plans were not saved. Adopt the proposal again.');
      } else if (typeof content.competitor === 'string' && content.competitor !== '') {
        const competitor = recordsOf(operations, 'competitor').find((c) => c.id === content.competitor);
        if (!competitor) throw new Refused('The competitor of this analysis is no longer tracked.');
        const evidence = competitorEvidence(content.evidence);
        if (evidence.length === 0) throw new Refused('The analysis holds no dated evidence to adopt.');
        const kept: unknown[] = Array.isArray(competitor.evidence) ? competitor.evidence : [];
        // Evidence the competitor holds already (adopted before an answer was lost) is not added twice.
        const entry = (e: unknown) => (typeof e === 'object' && e !== null ? JSON.stringify([str((e as Record<string, unknown>).date), str((e as Record<string, unknown>).text)]) : '');
        const held = new Set(kept.map(entry));
        const added = evidence.filter((e) => !held.has(entry(e)));
        if (!(await saveRecords([{ ...competitor, evidence: [...kept, ...added], researchedAt: evidence.map((e) => e.date).sort().at(-1) }], content))) {
          throw new Refused('The evidence was not saved. Adopt the analysis again.');
        }
      }
      updateUser((u) => ({ ...u, tasks: u.tasks.map((x) => (x.id === task.id ? { ...x, adopted: [...(x.adopted ?? []), file.name] } : x)) }));
    } catch (e) {
      setError(e instanceof Refused ? t(e.sentence) : presentFailure('The delivered file was not adopted.', e, t));
    }
  });
  // The follow-up works in a folder of its own: it gets the analysis itself, or its full path.
  // Kept for the account that asked and the file it follows: asked again while on its way (from
  // this page or one left since) it waits for that one and starts no second task.
  const followUp = once(async (file) => {
    setError('');
    const asked = currentIdentity();
    const steps = async (signal: AbortSignal) => {
      const workspace = sessions.sessions.find((s) => s.session_id === task.id)?.workspace ?? '';
      const found = await deliveredSource(task.id, file, workspace);
      checkAccount(asked);
      if (signal.aborted) throw signal.reason;
      await startTask({ key: task.key, title: task.title, group: task.group, instructions: t('Continue from the adopted analysis of the earlier task.'), sources: [deliveredLine(`${task.title}: ${file.name}`, found, t)] });
    };
    try {
      await sendKept(startScope(asked, 'follow-up', [task.id, file.path]), (_id, signal) => steps(signal), { timeoutMs: 3 * KEPT_TIME_LIMIT_MS });
    } catch (e) {
      setError(e instanceof AccountChangedError ? stopped() : presentFailure('The follow-up task was not started.', e, t));
    }
  });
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
                <button className="btn small" onClick={() => void followUp(file)} disabled={busy}>{t('Start a follow-up task')}</button>
              ) : <span className="label configured">{t('Adopted')}</span>
            ) : (
              <button className="btn small" onClick={() => void adopt(file)} disabled={busy}>{t('Adopt')}</button>
            )}
          </div>
        );
      })}
      {error ? <div className="notice error" role="alert">{error}</div> : null}
    </div>
  );
}

// Dated evidence items of a research analysis; undated ones are left out.
function competitorEvidence(value: unknown): Array<{ date: string; text: string; gap: string }> {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    if (typeof item !== 'object' || item === null) return [];
    const e = item as Record<string, unknown>;
    return isDay(e.date) && (str(e.text) !== '' || str(e.gap) !== '') ? [{ date: e.date as string, text: str(e.text), gap: str(e.gap) }] : [];
  });
}

const EMPTY_CHECKLIST = { platform: '', account: '', date: '' };
// `id`: the record the receipt is saved as, chosen at its first save and kept until it is saved,
// so a save again after a lost answer is the same publication, and the next one another.
const EMPTY_RECORDING = { receipt: '', plan: '', id: '' };

function WorkRow({ work }: { work: Work }) {
  const { t } = useLocale();
  const { user, updateUser, operations, saveRecords } = useCenter();
  const [open, setOpen] = useState(false);
  // A receipt typed and not recorded yet stays with the plan item chosen when the page is left.
  const [recording, setRecording, keepRecording] = useKeptForm(`publication:${work.key}`, EMPTY_RECORDING);
  const { receipt, plan } = recording;
  // Set while a receipt is on its way (see `record`).
  const sendingRef = useRef(false);
  const setReceipt = (value: string) => sendingRef.current || setRecording({ ...recording, receipt: value });
  const setPlan = (value: string) => setRecording({ ...recording, plan: value });
  const [checklist, setChecklist] = useState(false);
  // The checklist's fields are kept with the account once left, so they are there on return.
  const checklistKey = `checklist:${work.key}`;
  const [publishing, setPublishing, keepChecklist] = useKeptForm(checklistKey, EMPTY_CHECKLIST);
  const [saved, setSaved] = useState<{ text: string; error: boolean } | null>(null);
  const adopted = user.drafts[`adopted:${work.key}`];
  const prepared = user.drafts[`prepared:${work.key}`] === '1';
  // Each publication keeps its own receipt: one work may go out on several platforms.
  const publications = recordsOf(operations, 'publication').filter((p) => p.work === work.key);
  const state = publicationState(adopted, prepared, publications.some((p) => str(p.version) === adopted) ? adopted : undefined);
  const setDraft = (key: string, value: string) => updateUser((u) => ({ ...u, drafts: { ...u.drafts, [key]: value } }));

  const download = async () => {
    setSaved(null);
    if (publishing.platform.trim() === '' && publishing.account.trim() === '' && publishing.date === '') {
      return setSaved({ text: t(CHECKLIST_EMPTY), error: true });
    }
    try {
      const done = await saveText(checklistName(work.title), checklistText(work, adopted!, publishing, t));
      if (done) setSaved({ text: t('Checklist saved.'), error: false });
    } catch (e) {
      setSaved({ text: checklistFailure(e, t), error: true });
    }
  };

  const openPlans = recordsOf(operations, 'plan').filter((p) => p.status !== 'published');
  // While a receipt is on its way it cannot change: a second receipt typed and recorded then would
  // be saved under the same record and take the place of the first.
  const [sending, setSending] = useState(false);
  // The receipt publishes the plan it fulfils in the same save, so the review counts it.
  const record = async () => {
    if (receipt.trim() === '' || !adopted || sendingRef.current) return;
    // Published on the checklist's date when it gives one: recording the receipt may come days later.
    const date = isDay(publishing.date) ? publishing.date : dayOf(new Date());
    const fulfilled = openPlans.find((p) => p.id === plan);
    const id = recording.id || `pub-${crypto.randomUUID()}`;
    if (recording.id === '') setRecording({ ...recording, id }, true);
    const where = { platform: publishing.platform.trim(), account: publishing.account.trim() };
    const changes = [
      { id, kind: 'publication', work: work.key, title: work.title, version: adopted, receipt: receipt.trim(), date, ...where, ...(fulfilled ? { plan: fulfilled.id } : {}) },
      ...(fulfilled ? [{ ...fulfilled, status: 'published', publishedAt: date }] : []),
    ];
    sendingRef.current = true;
    setSending(true);
    try {
      if (await saveRecords(changes)) setRecording(EMPTY_RECORDING, true);
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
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
                {checklist || prepared ? <button className="btn small" onClick={download}>{t('Download checklist')}</button> : null}
              </div>
              {checklist || prepared ? (
                <div className="vform-row" role="group" aria-label={t('Publishing checklist')}>
                  <label className="field">{t('Platform')}<input className="vinput" value={publishing.platform} onChange={(e) => setPublishing({ ...publishing, platform: e.target.value })} onBlur={keepChecklist} /></label>
                  <label className="field">{t('Account')}<input className="vinput" value={publishing.account} onChange={(e) => setPublishing({ ...publishing, account: e.target.value })} onBlur={keepChecklist} /></label>
                  <label className="field">{t('Date')}<input className="vinput" type="date" value={publishing.date} onChange={(e) => setPublishing({ ...publishing, date: e.target.value })} onBlur={keepChecklist} /></label>
                </div>
              ) : null}
              {saved ? <div className={`notice ${saved.error ? 'error' : ''}`} role={saved.error ? 'alert' : 'status'}>{saved.text}</div> : null}
              <div className="muted">{t('Platform publishing is unavailable. Use the original file and checklist, then record the actual platform receipt or public link.')}</div>
              {publications.length > 0 ? (
                <ul className="mkt-evidence" aria-label={t('Recorded receipts')}>
                  {publications.map((p) => <li key={p.id}>{[str(p.date), str(p.platform), str(p.account), str(p.version), str(p.receipt)].filter(Boolean).join(' · ')}</li>)}
                </ul>
              ) : null}
              <div className="vrow">
                {openPlans.length > 0 ? (
                  <select className="vinput" aria-label={t('Plan item')} value={plan} onChange={(e) => setPlan(e.target.value)}>
                    <option value="">{t('No plan item')}</option>
                    {openPlans.map((p) => <option key={p.id} value={p.id}>{str(p.date)} · {str(p.title)}</option>)}
                  </select>
                ) : null}
                <input className="vinput vrow-main" aria-label={t('Receipt number')} placeholder={t('Receipt number')} value={receipt} disabled={sending} onChange={(e) => setReceipt(e.target.value)} onBlur={keepRecording} />
                <button className="btn small primary" onClick={record} disabled={sending || receipt.trim() === ''}>{t('Record publication')}</button>
              </div>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

const CHECKLIST_EMPTY = 'Enter the platform, account or date of the publication before saving the checklist.';
// The desktop's text save answers in the words of transcripts; the checklist says its own.
const TRANSCRIPT_REFUSALS = ['Could not save the transcript.', 'Invalid transcript filename.'];

function checklistFailure(error: unknown, t: (text: string) => string): string {
  const said = rejectionText(error)?.trim() ?? '';
  const sentence = said === 'Invalid transcript filename.' ? 'The checklist’s file name is not valid. Rename the work and retry.' : 'Could not save the checklist.';
  return presentFailure(sentence, TRANSCRIPT_REFUSALS.includes(said) ? null : error, t);
}

function checklistText(work: Work, version: string, publishing: { platform: string; account: string; date: string }, t: (text: string) => string): string {
  const lines = [
    `# ${work.title}`, '',
    `- ${t('Version')}: ${version}`, `- ${t('Platform')}: ${publishing.platform.trim()}`, `- ${t('Account')}: ${publishing.account.trim()}`,
    `- ${t('Date')}: ${publishing.date}`, `- ${t('Receipt number')}: `, '',
    t('Platform publishing is unavailable. Use the original file and checklist, then record the actual platform receipt or public link.'),
  ];
  return `${lines.join('\n')}\n`;
}
