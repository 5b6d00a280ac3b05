// One talking production: its segments in storyboard order, their generation, versions and the
// composed film.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { currentIdentity } from '../../api/client';
import {
  checkAccount, holdKept, keptId, keptOnItsWay, leftOut, LIST_UNREAD, planKept, resendsListedLate, sendEachPlanned, sendKept, sendUpload, settleFromList, settleListed, useKeptChanges, verifyKept, forgetKept, type KeptPlan,
} from '../../api/keptRequest';
import { mayHaveActed, presentFailure, ProductRequestError } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { LateOrder, ResultActions, useCreditConfirmation, usePolling } from './shared';
import { useInFlight, useStudioBusy } from './busy';
import {
  actOnTalkingOperation, getCompositions, getTalkingAsset, getTalkingOperations, talkingPlayback, getVersions, getWorkspace, listPresenters, saveWorkspace, submitTalkingOperation, talkingContentPath, uploadTalkingFile,
  type Composition, type Presenter, type TalkingMedia, type TalkingOperation, type TalkingSubmission, type Version,
} from './mediaApi';
import {
  asSegment, audioLengthFits, audioUploadFailure, blankSegment, checkSegments, needsUpdate, SPEECH_RATES, type MediaRecord, compositionCanvas, isAcceptedAudio, isActive, maxAudioSeconds, STATUS_TEXT, talkingJobStatus, taskFileName, type Segment,
} from './rules';
import { MEDIA_LOAD_FAILED, type TalkingConfig, type TalkingProject } from './validate';
import { keepFirstSent, productionScope, readTalkingDraft, writeTalkingDraft } from './localState';
import { useOpen } from '../../ui/useOpen';
import { FileChoice } from '../../ui/FileChoice';

const KEPT = 'The request did not complete. Your edits are retained. Retry the same request.';

// A storyboard as the service compares it.
const storyboardText = (list: unknown[]) => JSON.stringify(list.map(asSegment));

// The view that has each production open, by production.
const audioTakers = new Map<string, (segmentId: string, audio: Segment['audio']) => void>();
const FAILED_KEEPS_MEDIA = 'This operation failed. Completed media is retained; retry only when offered.';

// A submission is known by what it orders, the production and the segment, or the production's
// film, whatever an edit since changed: it goes with the id kept for it, for the account that
// submitted (`account`, taken when the user confirmed). Asking the same again after a lost answer,
// leaving, or a reload is the same request, and the service starts and charges it once; answered,
// it stays on its way until the task list shows its operation (see keptRequest).
const segmentScope = (project: string, segmentId: string, account?: string) => productionScope('talking-operation', JSON.stringify([project, 'segment', segmentId]), account);
const filmScope = (project: string, account?: string) => productionScope('talking-operation', JSON.stringify([project, 'film']), account);
const listedAs = (op: TalkingOperation) => op.id;

// An id kept by an earlier version of this page under the segment as it was sent becomes the
// segment's own, so a submission whose answer was lost then is still sent again as the same request.
function adoptSegmentId(project: string, segment: Segment, account?: string): void {
  const old = productionScope('talking-operation', JSON.stringify([project, { kind: 'segment', segmentId: segment.id, segment } satisfies TalkingSubmission]), account);
  const id = keptId(old);
  if (id === null) return;
  if (keptId(segmentScope(project, segment.id, account)) === null) holdKept(segmentScope(project, segment.id, account), id);
  forgetKept(old);
}

const FINISHED = new Set(['ready', 'failed', 'stopped']);
// A segment changed after its request's answer was lost goes again as that request (the service may
// have made it already): what is answered is the segment as it was first sent, and the page says so.
const EARLIER_NOT_CHANGE = 'The earlier request for this segment was answered, sent before your change: what it made is from the segment as it was then. Generate the segment again for the change.';
// A short mark of a segment's inputs, kept beside its request id (see keepFirstSent): equal inputs
// give the same mark; the text itself, scripts included, is not kept again.
function inputsMark(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995);
  }
  return `${text.length}:${(a >>> 0).toString(36)}:${(b >>> 0).toString(36)}`;
}
const UNSURE_EXCLUDED = 'Segments {segments} have an operation whose outcome is unconfirmed and are excluded. Verify the outcome first: ordering again may start and charge a second operation.';
const STILL_UNSURE = 'The outcome is still unconfirmed. Generating this segment again may start and charge a second operation.';
// A film answered and still not listed a minute later: its outcome is unknown, and composing again
// asks for that same film rather than a second one.
const LATE_SEGMENT = 'The segment ordered earlier was answered but is not listed yet, so its outcome is unknown. Generating now asks for that same segment again and makes no second one.';
const LATE_FILM = 'The film ordered earlier was answered but is not listed yet, so its outcome is unknown. Composing now asks for that same film again and starts no second one.';
const FILM_RUNNING = 'A complete film is already being composed. Wait for it to finish before composing another.';
// The same for a film composed with other versions while its earlier request is still unsettled.
const EARLIER_FILM = 'The earlier request for this film was answered, sent before your change: it is composed from the versions chosen then. Compose the film again for the change once it is listed.';

// Unfinished: no version yet, or the chosen one (else the latest) was made from other inputs.
function unfinishedOf(segments: Segment[], versions: Version[]): Segment[] {
  return segments.filter((s) => {
    const own = versions.filter((v) => v.segmentId === s.id);
    const current = own.find((v) => v.id === s.chosenVersion) ?? own[own.length - 1];
    return current === undefined || needsUpdate(s, current);
  });
}

// A finished clip is named by its segment's place in the storyboard; one whose segment was taken
// out since is named apart, by the start of its id, so that neither its title nor its files'
// names pass for another clip's.
export function segmentTitle(segments: ReadonlyArray<{ id: string }>, segmentId: string): [string, Record<string, string | number>] {
  const index = segments.findIndex((s) => s.id === segmentId);
  if (index >= 0) return ['Segment {number}', { number: index + 1 }];
  return ['Removed segment {id}', { id: segmentId.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 8) || '?' }];
}

function newSegment(): Segment {
  return blankSegment(crypto.randomUUID());
}

// A segment voiced by a presenter, with their default image and voice.
function withPresenter(segment: Segment, p: Presenter | undefined): Segment {
  return { ...segment, presenterId: p?.id ?? '', imageId: p?.images.find((i) => i.default)?.id ?? '', voiceId: segment.voiceId || p?.voice || '' };
}

// The length of an audio file as the browser decodes it; null when it cannot be played.
function audioSeconds(file: File): Promise<number | null> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const audio = new Audio();
    const done = (seconds: number | null) => {
      URL.revokeObjectURL(url);
      resolve(seconds);
    };
    audio.onloadedmetadata = () => done(Number.isFinite(audio.duration) ? audio.duration : null);
    audio.onerror = () => done(null);
    audio.src = url;
  });
}


// A generated video is read against its playback record, which must agree with the task's.
function playbackRecord(video: TalkingMedia): () => Promise<MediaRecord> {
  return async () => {
    const playback = await talkingPlayback(video.assetId);
    const own = video.record;
    if ((own.bytes !== null && own.bytes !== playback.bytes) || (own.sha256 !== null && own.sha256 !== playback.sha256)) throw new Error(MEDIA_LOAD_FAILED);
    return { bytes: playback.bytes, mimeType: playback.mimeType, sha256: playback.sha256 };
  };
}

// An uploaded narration is played from its asset record, whose size, type and digest its bytes
// must match.
function UploadedAudio({ assetId }: { assetId: string }) {
  const record = async (): Promise<MediaRecord> => {
    const asset = await getTalkingAsset(assetId);
    return { bytes: asset.bytes, mimeType: asset.mimeType, sha256: asset.sha256 };
  };
  return <ResultActions name={null} path={talkingContentPath(assetId)} record={record} />;
}

// A task's files, its video and its narration audio, each read, checked and saved like a result.
function TaskFiles({ base, video, audio }: { base: string; video: TalkingMedia | null; audio: TalkingMedia | null }) {
  const videoName = video ? taskFileName(base, video.record.mimeType) : null;
  const audioName = audio ? taskFileName(base, audio.record.mimeType) : null;
  return (
    <>
      {video && videoName && <ResultActions name={videoName} path={talkingContentPath(video.assetId)} record={playbackRecord(video)} downloadLabel="Download video" />}
      {audio && audioName && <ResultActions name={audioName} path={talkingContentPath(audio.assetId)} record={audio.record} downloadLabel="Download audio" preview={false} />}
    </>
  );
}

// `presenter`: one the subject library carried over, given to the first segment without one.
export function TalkingProduction({ project, config, presenter: carried = null }: { project: TalkingProject; config: TalkingConfig | null; presenter?: Presenter | null }) {
  const { t } = useLocale();
  const [segments, setSegments] = useState<Segment[]>([]);
  const [revision, setRevision] = useState<number | null>(null);
  const [presenters, setPresenters] = useState<Presenter[]>([]);
  const [presentersFailed, setPresentersFailed] = useState('');
  const [operations, setOperations] = useState<TalkingOperation[]>([]);
  const [versions, setVersions] = useState<Version[]>([]);
  const [compositions, setCompositions] = useState<Composition[]>([]);
  const [problems, setProblems] = useState<string[]>([]);
  const [error, setError] = useState('');
  // Bumped by each submission, so the task list is followed closely again at once.
  const [submitted, setSubmitted] = useState(0);
  const studio = useStudioBusy();
  const credits = useCreditConfirmation(() => setSubmitted((n) => n + 1), (e) => setError(presentFailure(KEPT, e, t)));

  // The storyboards sent from one revision. A save whose answer was lost may have been applied:
  // the service then holds one of them a revision on, and the next save, refused as based on an
  // old revision, would be refused for good.
  const sentFrom = useRef<{ revision: number; storyboards: Set<string> }>({ revision: -1, storyboards: new Set() });

  useEffect(() => {
    getWorkspace(project.id)
      .then((ws) => {
        setRevision(ws.revision);
        // Edits kept here survive closing the studio; a storyboard the service has since changed wins,
        // unless the change is a save sent from here whose answer never came: the edits kept here
        // are on top of it.
        const draft = readTalkingDraft(project.id);
        const ours = draft !== null && draft.revision + 1 === ws.revision && (draft.sent ?? []).includes(storyboardText(ws.segments));
        if (draft !== null && draft.revision === ws.revision) sentFrom.current = { revision: ws.revision, storyboards: new Set(draft.sent) };
        let saved = draft !== null && (draft.revision === ws.revision || ours) ? draft.segments : ws.segments.map(asSegment).filter((x): x is Segment => x !== null);
        if (saved.length === 0) saved = [newSegment()];
        if (carried) {
          const free = saved.findIndex((x) => x.presenterId === '');
          saved = free >= 0 ? saved.map((x, i) => (i === free ? withPresenter(x, carried) : x)) : [...saved, withPresenter(newSegment(), carried)];
        }
        setSegments(saved);
      })
      .catch((e: unknown) => setError(presentFailure(KEPT, e, t)));
    loadPresenters();
    // The carried presenter applies once, when the production opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project.id]);

  // Without the list no segment can name its presenter, so a failed read says so and offers a retry.
  function loadPresenters() {
    setPresentersFailed('');
    listPresenters().then(setPresenters).catch((e: unknown) => setPresentersFailed(presentFailure('Could not load the presenter list.', e, t)));
  }

  useEffect(() => {
    if (revision !== null) writeTalkingDraft(project.id, { revision, segments, sent: sentFrom.current.revision === revision ? [...sentFrom.current.storyboards] : [] });
  }, [project.id, revision, segments]);

  const asked = useRef(segments);
  asked.current = segments;
  // A failed read of the tasks says so (the list is then not "no operations"), until one gets through.
  const [tasksFailure, setTasksFailure] = useState<{ reason: unknown } | null>(null);
  const refresh = useCallback(async () => {
    const [ops, vers, comps] = await Promise.all([getTalkingOperations(project.id), getVersions(project.id), getCompositions(project.id)]);
    // A finished operation listed under a segment's kept id is the answer that was lost: the next
    // "Regenerate" is a new request, not that one again.
    const finished = ops.filter((o) => o.kind === 'segment' && FINISHED.has(o.state));
    for (const s of asked.current) {
      settleFromList(segmentScope(project.id, s.id), finished.filter((o) => o.segmentId === s.id), (o) => o.requestId);
      settleListed(segmentScope(project.id, s.id), ops.map((o) => o.id));
    }
    // So too for the film: composed again after that, with other versions or not, is a new film.
    settleFromList(filmScope(project.id), ops.filter((o) => o.kind === 'compose' && FINISHED.has(o.state)), (o) => o.requestId);
    settleListed(filmScope(project.id), comps.map((c) => c.id));
    setOperations(ops);
    setVersions(vers);
    setCompositions(comps);
    setTasksFailure(null);
    // An unconfirmed outcome is read on the slow beat: it waits for its verification, not for us.
    return [...ops, ...comps].some((o) => isActive(talkingJobStatus(o.state))) || keptOnItsWay(filmScope(project.id)) || asked.current.some((s) => keptOnItsWay(segmentScope(project.id, s.id)));
  }, [project.id]);

  usePolling(refresh, 1000, (reason) => setTasksFailure({ reason }), [refresh, submitted]);

  const [uploading, setUploading] = useState<string | null>(null);

  // Whether the production is still open here, for an upload that ends after it was left.
  const open = useOpen();
  // Opened again while an upload started before is still running, this view takes its audio.
  useEffect(() => {
    const take = (segmentId: string, audio: Segment['audio']) => setSegments((list) => list.map((x) => (x.id === segmentId ? { ...x, audio } : x)));
    audioTakers.set(project.id, take);
    return () => {
      if (audioTakers.get(project.id) === take) audioTakers.delete(project.id);
    };
  }, [project.id]);

  // An accepted file goes up at once with its digest; one the checks refuse stays local so the
  // segment shows why.
  const chooseAudio = async (segmentId: string, file: File) => {
    setError('');
    const seconds = await audioSeconds(file);
    if (seconds === null) return setError('Could not read this audio. Choose a playable file and try again.');
    const audio = { name: file.name, type: file.type, seconds, assetId: '' };
    if (!isAcceptedAudio(file.name, file.type) || !audioLengthFits(seconds, maxAudioSeconds(config?.maxAudioSeconds))) return update(segmentId, { audio });
    setUploading(segmentId);
    const done = studio.begin();
    try {
      const asset = await sendUpload(`talking:${project.id}`, file, () => uploadTalkingFile(project.id, file));
      const uploaded = { ...audio, assetId: asset.id };
      if (open.current) update(segmentId, { audio: uploaded });
      else {
        // The production was left before the upload ended: the storyboard kept on this computer
        // gets the audio, so it is there when the production opens again, and the production
        // opened again meanwhile takes it.
        const kept = readTalkingDraft(project.id);
        if (kept) writeTalkingDraft(project.id, { ...kept, segments: kept.segments.map((x) => (x.id === segmentId ? { ...x, audio: uploaded } : x)) });
        audioTakers.get(project.id)?.(segmentId, uploaded);
      }
    } catch (e) {
      update(segmentId, { audio: null });
      setError(audioUploadFailure(e));
    } finally {
      done();
      setUploading(null);
    }
  };

  const update = (id: string, change: Partial<Segment>) => setSegments((list) => list.map((s) => (s.id === id ? { ...s, ...change } : s)));
  const move = (index: number, by: number) =>
    setSegments((list) => {
      const next = [...list];
      const [item] = next.splice(index, 1);
      next.splice(index + by, 0, item!);
      return next;
    });

  const persist = async (list: Segment[] = segments): Promise<void> => {
    if (revision === null) throw new Error(KEPT);
    let base = revision;
    for (let checked = false; ; checked = true) {
      if (sentFrom.current.revision !== base) sentFrom.current = { revision: base, storyboards: new Set() };
      sentFrom.current.storyboards.add(storyboardText(list));
      // Kept with the storyboard, for the production opened again after an answer that never came.
      const kept = readTalkingDraft(project.id);
      if (kept !== null && kept.revision === base) writeTalkingDraft(project.id, { ...kept, sent: [...sentFrom.current.storyboards] });
      try {
        setRevision(await saveWorkspace(project.id, base, list));
        return;
      } catch (e) {
        if (checked || !mayHaveActed(e)) throw e;
        const held = await getWorkspace(project.id).catch(() => null);
        if (held === null || held.revision !== base + 1 || !sentFrom.current.storyboards.has(storyboardText(held.segments))) throw e;
        setRevision(held.revision);
        if (storyboardText(held.segments) === storyboardText(list)) return;
        base = held.revision;
      }
    }
  };

  // The version chosen for the film is part of the storyboard and saved with it at once.
  const choose = async (segmentId: string, versionId: string) => {
    const next = segments.map((x) => (x.id === segmentId ? { ...x, chosenVersion: versionId } : x));
    setSegments(next);
    setError('');
    const done = studio.begin();
    try {
      await persist(next);
    } catch (e) {
      setError(presentFailure(KEPT, e, t));
    } finally {
      done();
    }
  };

  // A confirm or stop on its way is not sent again by a second click.
  const acting = useInFlight();
  const act = (id: string, action: 'confirm' | 'stop') => acting.run(id, async () => {
    setError('');
    const done = studio.begin();
    try {
      await actOnTalkingOperation(id, action);
      setSubmitted((n) => n + 1);
    } catch (e) {
      // A confirm retried after a lost answer is refused as no longer awaiting confirmation: the
      // first one was taken, and the stage runs. The list read again says so.
      if (action === 'confirm' && e instanceof ProductRequestError && e.status === 409) {
        const now = await getTalkingOperations(project.id).catch(() => null);
        const op = now?.find((o) => o.id === id);
        if (now !== null && op !== undefined && op.state !== 'awaiting-confirmation' && isActive(talkingJobStatus(op.state))) {
          setOperations(now);
          setSubmitted((n) => n + 1);
          return;
        }
      }
      setError(presentFailure(KEPT, e, t));
    } finally {
      done();
    }
  });

  // A payable stage waits for the user: confirmed it runs, stopped it ends. A composition is
  // its compose operation's record, under the same id.
  const awaiting = (id: string, state: string) => state === 'awaiting-confirmation' && (
    <div className="actions">
      <button className="btn small primary" type="button" disabled={acting.has(id)} onClick={() => void act(id, 'confirm')}>{t('Confirm')}</button>
      <button className="btn small" type="button" disabled={acting.has(id)} onClick={() => void act(id, 'stop')}>{t('Stop')}</button>
    </div>
  );

  useKeptChanges();
  const segmentOnItsWay = (segmentId: string) => keptOnItsWay(segmentScope(project.id, segmentId));
  const activeSegments = useMemo(() => new Set(operations.filter((o) => o.kind === 'segment' && isActive(talkingJobStatus(o.state))).map((o) => o.segmentId)), [operations]);
  // Segments whose operation's outcome the user verified and found still unconfirmed: they may be
  // ordered again, knowingly.
  const [verified, setVerified] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState('');

  // What is asked is planned at the press, before the list is read: a segment ordered since (by
  // another press, a batch still on its way, a view left and opened again) is not ordered again.
  // Nothing is ordered from a list that could not be read.
  const press = async (targetsOf: (versions: Version[]) => Segment[]) => {
    setError('');
    setNotice('');
    setProblems([]);
    const account = currentIdentity();
    const now = segments;
    for (const s of now) adoptSegmentId(project.id, s, account);
    const plans = new Map(now.map((s) => [s.id, planKept(segmentScope(project.id, s.id, account))]));
    let listed: [TalkingOperation[], Version[]];
    try {
      listed = await Promise.all([getTalkingOperations(project.id), getVersions(project.id)]);
    } catch {
      return setProblems([t(LIST_UNREAD)]);
    }
    // What the list shows made is no longer on its way.
    for (const s of now) settleListed(segmentScope(project.id, s.id, account), listed[0].map((o) => o.id));
    setOperations(listed[0]);
    setVersions(listed[1]);
    const targets = targetsOf(listed[1]).filter((s) => now.includes(s));
    if (targets.length === 0) return setProblems([t('No unfinished segments. You can regenerate a completed segment individually.')]);
    generate(targets, listed[0], plans, account);
  };

  const generate = (targets: Segment[], listed: TalkingOperation[], plans: ReadonlyMap<string, KeptPlan>, account: string) => {
    const found = checkSegments(segments, maxAudioSeconds(config?.maxAudioSeconds)).filter((p) => targets.some((s) => segments.indexOf(s) + 1 === p.number));
    setProblems(found.map((p) => t('Segment {number}: {reason}', { number: p.number, reason: t(p.reason, p.values) })));
    if (found.length > 0) return;
    const own = (s: Segment) => listed.filter((o) => o.kind === 'segment' && o.segmentId === s.id);
    const numbers = (list: Segment[]) => list.map((s) => segments.indexOf(s) + 1).join(', ');
    const busy = targets.filter((s) => segmentOnItsWay(s.id) || own(s).some((o) => isActive(talkingJobStatus(o.state))));
    const unsure = targets.filter((s) => !busy.includes(s) && !verified.has(s.id) && own(s).some((o) => o.state === 'unknown'));
    const submit = targets.filter((s) => !busy.includes(s) && !unsure.includes(s));
    setProblems([
      busy.length > 0 ? t('Segments {segments} already have active operations and are excluded from this submission.', { segments: numbers(busy) }) : '',
      unsure.length > 0 ? t(UNSURE_EXCLUDED, { segments: numbers(unsure) }) : '',
    ].filter(Boolean));
    if (submit.length === 0) return;
    const late = submit.filter((s) => resendsListedLate(plans.get(s.id)!));
    credits.ask({
      text: [
        submit.length === 1 ? t('Generate 1 segment: {segments}.', { segments: numbers(submit) }) : t('Generate {count} segments: {segments}.', { count: submit.length, segments: numbers(submit) }),
        t('The submitted inputs will be saved. Review the credit confirmation before each payable stage begins.'),
        ...late.map((s) => t('Segment {number}: {reason}', { number: segments.indexOf(s) + 1, reason: t(LATE_SEGMENT) })),
      ].join(' '),
      run: async () => {
        // Confirmed by another press meanwhile: the segment on its way is joined, or left out once
        // answered or ordered since this press.
        const since: Array<{ segment: Segment; why: string }> = [];
        try {
          checkAccount(account);
          const order = async (s: Segment, id: string) => {
            const asked = inputsMark(JSON.stringify(s));
            const first = keepFirstSent(`talking:${project.id}`, id, asked, account);
            const answer = await submitTalkingOperation(project.id, { kind: 'segment', segmentId: s.id, segment: s }, id);
            if (first !== asked) since.push({ segment: s, why: EARLIER_NOT_CHANGE });
            return answer;
          };
          await sendEachPlanned(submit, (s) => plans.get(s.id)!, order, undefined, (segment, why) => since.push({ segment, why }), { listedAs, first: () => persist() });
        } finally {
          // Confirmed but ordered since the press: said, not left out without a word.
          if (since.length > 0) setProblems((shown) => [...shown, ...since.map(({ segment, why }) => t('Segment {number}: {reason}', { number: segments.indexOf(segment) + 1, reason: t(why) }))]);
          // What was answered is on its way until listed: read at once, after a failure too.
          await refresh().catch(() => undefined);
        }
      },
    });
  };

  // A batch orders only what a list read now shows unmade.
  const generateUnfinished = () => press((listedVersions) => unfinishedOf(segments, listedVersions));
  // The batch waits, as "Generating", while any segment of the storyboard is on its way (being sent,
  // held by a confirmed batch, or answered and not listed yet), as the other paid buttons do.
  const batchOnItsWay = segments.some((s) => segmentOnItsWay(s.id));

  // "Verify outcome": the operations read again. The one listed under the id kept for the segment's
  // submission is the answer that was lost: it settles that submission and is shown. Else one still
  // unconfirmed may be ordered again (the kept id stays, so that order is the same request).
  const verify = (op: TalkingOperation) => acting.run(`verify:${op.id}`, async () => {
    setError('');
    setNotice('');
    try {
      const read: { list: TalkingOperation[] | null } = { list: null };
      const reread = async (signal?: AbortSignal) => (read.list = await getTalkingOperations(project.id, signal));
      const segment = segments.find((s) => s.id === op.segmentId);
      const made = segment === undefined ? (await reread(), null)
        : await verifyKept(segmentScope(project.id, segment.id), reread, (o) => o.requestId, (o) => o.state !== 'unknown');
      // A verify joined from another row read nothing here: the list shown stays.
      if (read.list !== null) setOperations(read.list);
      const now = made ?? (read.list ?? operations).find((o) => o.id === op.id);
      // Found but still unknown is not verified: it is said as such, never as "verified".
      if (now === undefined || now.state === 'unknown') {
        setVerified((v) => new Set(v).add(op.segmentId));
        setNotice(STILL_UNSURE);
      } else setNotice(t('Outcome verified: {state}.', { state: t(STATUS_TEXT[talkingJobStatus(now.state)]) }));
    } catch (e) {
      setError(presentFailure(KEPT, e, t));
    }
  });


  // The lists read again for an order whose outcome is unknown, as what they show.
  const readOperations = async (signal: AbortSignal) => {
    const ops = await getTalkingOperations(project.id, signal);
    setOperations(ops);
    return ops.map((o) => o.id);
  };
  const readCompositions = async () => {
    const comps = await getCompositions(project.id);
    setCompositions(comps);
    return comps.map((c) => c.id);
  };

  const selected = segments.map((s) => versions.find((v) => v.id === s.chosenVersion && v.segmentId === s.id)).filter((v): v is Version => v !== undefined);
  const stale = segments.some((s) => {
    const v = versions.find((x) => x.id === s.chosenVersion);
    return v !== undefined && needsUpdate(s, v);
  });
  const canvas = compositionCanvas(selected);
  const composing = compositions.some((c) => isActive(talkingJobStatus(c.state)));

  // One film at a time: planned at the press, the compositions read first; one being composed, or
  // one ordered and not listed yet, stops a second, and so does one ordered while the credit
  // confirmation was open.
  const filmOnItsWay = keptOnItsWay(filmScope(project.id));
  const compose = async () => {
    setError('');
    setProblems([]);
    const account = currentIdentity();
    const plan = planKept(filmScope(project.id, account));
    let comps: Composition[];
    try {
      comps = await getCompositions(project.id);
    } catch {
      return setProblems([t(LIST_UNREAD)]);
    }
    settleListed(plan.scope, comps.map((c) => c.id));
    setCompositions(comps);
    if (comps.some((c) => isActive(talkingJobStatus(c.state))) || keptOnItsWay(plan.scope)) return setProblems([t(FILM_RUNNING)]);
    const versions = selected.map((v) => v.id);
    credits.ask({
      text: [
        t('Freeze these {count} selected versions in storyboard order. Later edits will not change this film.', { count: versions.length }),
        resendsListedLate(plan) ? t(LATE_FILM) : '',
      ].filter(Boolean).join(' '),
      run: async () => {
        try {
          let earlier = false;
          await sendKept(plan, (id) => {
            const asked = inputsMark(JSON.stringify(versions));
            earlier = keepFirstSent(`talking:${project.id}`, id, asked, account) !== asked;
            return submitTalkingOperation(project.id, { kind: 'compose', versions }, id);
          }, { listedAs });
          if (earlier) setProblems([t(EARLIER_FILM)]);
        } catch (e) {
          if (!leftOut(e)) throw e;
          setProblems([t(FILM_RUNNING)]);
        } finally {
          await refresh().catch(() => undefined);
        }
      },
    });
  };

  return (
    <div className="talking">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{project.title}</h1>
          <p>{t('Talking production · Manual storyboard')}</p>
        </div>
        <button className="btn" type="button" onClick={() => setSegments((l) => [...l, newSegment()])}>{t('Add segment')}</button>
        <button className="btn primary" type="button" disabled={batchOnItsWay} onClick={() => void generateUnfinished()}>
          {batchOnItsWay ? t('Generating') : t('Generate unfinished / changed segments')}
        </button>
      </div>
      <p className="muted">{t('Compose selected versions in the order on the left. The full film can exceed 5 minutes; each segment must be 2–300 seconds.')}</p>
      {problems.length > 0 && <div className="notice warn" role="alert">{problems.join('\n')}</div>}
      {error !== '' && <div className="notice error" role="alert">{t(error)}</div>}
      {notice !== '' && <div className="notice info" role="status" data-verified>{t(notice)}</div>}
      {presentersFailed !== '' && (
        <div className="notice error" role="alert">
          {presentersFailed} <button className="btn small" type="button" onClick={loadPresenters}>{t('Retry')}</button>
        </div>
      )}
      <ol className="segments">
        {segments.map((s, index) => {
          const presenter = presenters.find((p) => p.id === s.presenterId);
          const segmentVersions = versions.filter((v) => v.segmentId === s.id);
          const pick = segmentVersions.find((v) => v.id === s.chosenVersion);
          return (
            <li key={s.id} className="card segment" data-segment={index + 1}>
              <div className="segment-head">
                <strong>{t('Segment {number}', { number: index + 1 })}</strong>
                <span className="grow" />
                <button className="btn small" type="button" disabled={index === 0} onClick={() => move(index, -1)}>{t('Move up')}</button>
                <button className="btn small" type="button" disabled={index === segments.length - 1} onClick={() => move(index, 1)}>{t('Move down')}</button>
                <button className="btn small danger" type="button" onClick={() => setSegments((l) => l.filter((x) => x.id !== s.id))}>{t('Delete')}</button>
              </div>
              <div className="vform-row">
                <label className="field">
                  {t('Digital presenter')}
                  <select value={s.presenterId} onChange={(e) => {
                    const p = presenters.find((x) => x.id === e.target.value);
                    setSegments((list) => list.map((x) => (x.id === s.id ? { ...withPresenter(x, p), presenterId: e.target.value } : x)));
                  }}>
                    <option value="">{t('Choose a digital presenter.')}</option>
                    {presenters.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
                  </select>
                </label>
                <label className="field">
                  {t('Choose a presenter image')}
                  <select value={s.imageId} onChange={(e) => update(s.id, { imageId: e.target.value })}>
                    <option value="">—</option>
                    {presenter?.images.map((i) => <option key={i.id} value={i.id}>{i.label}</option>)}
                  </select>
                </label>
                <label className="field">
                  {t('Generation mode')}
                  <select value={s.mode} onChange={(e) => update(s.id, { mode: e.target.value === 'pro' ? 'pro' : 'std' })}>
                    {(config?.modes ?? ['std', 'pro']).map((m) => <option key={m} value={m}>{m === 'pro' ? t('Professional') : t('Standard')}</option>)}
                  </select>
                </label>
              </div>
              <div className="chips">
                <button type="button" className={`chip${s.narration === 'script' ? ' on' : ''}`} onClick={() => update(s.id, { narration: 'script' })}>{t('Script narration')}</button>
                <button type="button" className={`chip${s.narration === 'audio' ? ' on' : ''}`} onClick={() => update(s.id, { narration: 'audio' })}>{t('Upload audio')}</button>
              </div>
              {s.narration === 'script' ? (
                <div className="vform-row">
                  <label className="field grow">
                    {t('Narration')}
                    <textarea className="vinput" rows={3} value={s.script} maxLength={config?.maxTtsCharacters} onChange={(e) => update(s.id, { script: e.target.value })} />
                  </label>
                  <label className="field">
                    {t('Voice')}
                    <select value={s.voiceId} onChange={(e) => update(s.id, { voiceId: e.target.value })}>
                      <option value="">{t('Choose a narration voice.')}</option>
                      {config?.voices.map((v) => <option key={v.id} value={v.id}>{v.name}</option>)}
                    </select>
                  </label>
                  <label className="field">
                    {t('Speech rate')}
                    <select value={String(s.rate)} onChange={(e) => update(s.id, { rate: Number(e.target.value) })}>
                      {SPEECH_RATES.map((r) => <option key={r} value={String(r)}>{`${r.toFixed(1)}×`}</option>)}
                    </select>
                  </label>
                </div>
              ) : (
                <div className="field">
                  {t('MP3, WAV, M4A or AAC')}
                  <FileChoice label={t('MP3, WAV, M4A or AAC')} accept=".mp3,.wav,.m4a,.aac" disabled={uploading === s.id} onFiles={([file]) => {
                    if (file) void chooseAudio(s.id, file);
                  }} />
                  {uploading === s.id && <span className="muted">{t('Uploading…')}</span>}
                  {s.audio && s.audio.assetId !== '' && <span className="muted" data-audio-uploaded>{t('{name} · {seconds} s', { name: s.audio.name, seconds: Math.round(s.audio.seconds * 10) / 10 })}</span>}
                </div>
              )}
              {s.narration === 'audio' && s.audio && s.audio.assetId !== '' && <UploadedAudio key={s.audio.assetId} assetId={s.audio.assetId} />}
              <div className="vform-row">
                <label className="field"><span>{t('Movement (optional)')}</span><input value={s.movement} onChange={(e) => update(s.id, { movement: e.target.value })} /></label>
                <label className="field"><span>{t('Emotion (optional)')}</span><input value={s.emotion} onChange={(e) => update(s.id, { emotion: e.target.value })} /></label>
              </div>
              <div className="segment-foot">
                <button className="btn small primary" type="button" disabled={activeSegments.has(s.id) || segmentOnItsWay(s.id)} onClick={() => void press(() => [s])}>
                  {segmentVersions.length > 0 ? t('Regenerate') : t('Generate segment')}
                </button>
                {(activeSegments.has(s.id) || segmentOnItsWay(s.id)) && <span className="badge">{t('Generating')}</span>}
                <LateOrder scope={segmentScope(project.id, s.id)} read={readOperations} onOrderAgain={() => void press(() => [s])} />
                {segmentVersions.length > 0 && (
                  <span className="versions" role="group" aria-label={t('Choose a version')}>
                    {segmentVersions.map((v, i) => {
                      const on = s.chosenVersion === v.id;
                      return (
                        <button key={v.id} type="button" className={`chip${on ? ' on' : ''}`} onClick={() => void choose(s.id, v.id)}>
                          {t('Version {number}', { number: i + 1 })}{on ? ` · ${t('Selected')}` : ''}
                        </button>
                      );
                    })}
                    {pick && needsUpdate(s, pick) && <span className="label attention" data-needs-update>{t('Needs update')}</span>}
                    {!pick && <span className="muted">{t('Choose a version')}</span>}
                  </span>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      <div className="vsection">
        {canvas?.mixed && (
          <div className="notice info">{t('The selected videos use different dimensions. The film will use {canvas}; other clips fit inside it with letterboxing and no cropping.', { canvas: canvas.canvas })}</div>
        )}
        <button className="btn primary" type="button" disabled={selected.length === 0 || selected.length !== segments.length || stale || composing || filmOnItsWay} onClick={() => void compose()}>
          {filmOnItsWay ? t('Generating') : t('Compose complete film')}
        </button>
        <LateOrder scope={filmScope(project.id)} read={readCompositions} onOrderAgain={() => void compose()} />
      </div>
      <div className="vsection">
        <h2>{t('Talking production tasks')}</h2>
        {tasksFailure !== null && (
          <div className="notice warn" role="alert" data-tasks-failed>
            {presentFailure('Could not refresh. Showing saved records; retry to get the latest changes.', tasksFailure.reason, t)}{' '}
            <button className="btn small" type="button" onClick={() => setSubmitted((n) => n + 1)}>{t('Retry')}</button>
          </div>
        )}
        {operations.length === 0 && compositions.length === 0 ? (tasksFailure !== null ? null : (
          <p className="muted">{t('No talking operations yet.')}</p>
        )) : (
          <div className="vlist">
            {compositions.map((c) => (
              <div key={c.id} className="card vrow" data-composition={c.state}>
                <div className="vrow-main">
                  <div className="vrow-title">{t('Complete film')}</div>
                  <div className="vrow-sub">{t(STATUS_TEXT[talkingJobStatus(c.state)])}</div>
                  {c.state === 'failed' && <div className="notice error">{t(FAILED_KEEPS_MEDIA)}</div>}
                </div>
                {awaiting(c.id, c.state)}
                <TaskFiles base={project.title} video={c.video} audio={c.audio} />
              </div>
            ))}
            {operations.filter((o) => o.kind === 'segment').map((o) => {
              const [text, values] = segmentTitle(segments, o.segmentId);
              const title = t(text, values);
              return (
                <div key={o.id} className="card vrow" data-operation={o.state}>
                  <div className="vrow-main">
                    <div className="vrow-title">{title}</div>
                    <div className="vrow-sub">{t(STATUS_TEXT[talkingJobStatus(o.state)])}</div>
                    {o.state === 'failed' && <div className="notice error">{t(FAILED_KEEPS_MEDIA)}</div>}
                  </div>
                  {awaiting(o.id, o.state)}
                  {o.state === 'unknown' && <button className="btn small" type="button" disabled={acting.has(`verify:${o.id}`)} onClick={() => void verify(o)}>{t('Verify outcome')}</button>}
                  <TaskFiles base={`${project.title} - ${title}`} video={o.video} audio={o.audio} />
                </div>
              );
            })}
          </div>
        )}
      </div>
      {credits.dialog}
    </div>
  );
}
