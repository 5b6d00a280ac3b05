// One short-drama production: its story and storyboard segments, saved with revisions, and the
// clips generated for the segments with the capacity and cost shown before anything is paid.
import { useCallback, useEffect, useState } from 'react';
import { ProductRequestError, shownFailure } from '../../api/errors';
import { anyKeptOnItsWay, keptId, keptOnItsWay, LIST_UNREAD, planKept, readKeptRecord, resendsListedLate, sendKeptTogether, settleListedAll, useKeptChanges, writeKeptRecord, type KeptPlan, type KeptScope } from '../../api/keptRequest';
import { useLocale } from '../../i18n/LocaleContext';
import { DramaSubjects } from './DramaSubjects';
import { KeepOrTake, LateOrder, ResultActions, useCreditConfirmation, usePolling } from './shared';
import { useInFlight, useReportBusy } from './busy';
import { adoptClipRequests, CLIP_INTENTS_KEY, keepFirstSent, readDramaDraft, writeDramaDraft } from './localState';
import { DramaComposition } from './DramaComposition';
import { DramaPlans } from './DramaPlans';
import { DramaImports } from './DramaImports';
import { dramaStatus, offeredAspects, offeredDurations, videoCapabilities, type VideoModel } from './dramaCloud';
import {
  dramaCapacity, dramaEstimate, dramaPlayback, dramaPlaybackPath, listDramaDocuments, listDramaJobs, newRequestId, saveDramaProject, submitClips,
} from './mediaApi';
import { dramaClipTargets, dramaJobStatus, STATUS_TEXT } from './rules';
import type { DramaDocument, DramaJob, Playback } from './validate';

const CONFLICT = 'This short drama changed elsewhere. Reopen it to load the latest version.';
const STILL_UNCONFIRMED = 'The outcome of this segment’s last clip is still unconfirmed. Regenerating may start and charge a second clip.';
const BEING_MADE = 'A clip for this segment is already being made, so none was ordered.';
const VERIFY_FIRST = 'The outcome of this segment’s last clip is unconfirmed, so none was ordered. Verify the outcome first.';

// A conflict of a request made on a revision of the drama (a save, a plan applied, its production
// created) is that revision changed elsewhere. The service refuses requests made on no revision (a
// compose with its receipt, an output's visibility) with the same code for other reasons, a
// confirmation out of date or a film already being composed: `onRevision` false shows its own.
export function failureText(error: unknown, onRevision = true): string {
  if (onRevision && error instanceof ProductRequestError && error.code === 'drama_conflict') return CONFLICT;
  return shownFailure('Short-drama request failed.', error);
}

// The drama as the service holds it now; null when it cannot be read or is gone.
async function latestDrama(id: string): Promise<DramaDocument | null> {
  try {
    return (await listDramaDocuments()).find((d) => d.id === id) ?? null;
  } catch {
    return null;
  }
}

export function Clip({ assetId, title }: { assetId: string; title: string }) {
  const { t } = useLocale();
  const [playback, setPlayback] = useState<Playback | null>(null);
  const [failed, setFailed] = useState(false);
  // A read that failed (the service away, say) is asked again on Retry, not left failed for good.
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setFailed(false);
    dramaPlayback(assetId).then((p) => live && setPlayback(p)).catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [assetId, attempt]);
  if (failed) {
    return (
      <span className="notice error">
        {t('Could not verify or load this media. Retry downloading it.')}{' '}
        <button className="btn small" type="button" onClick={() => setAttempt((n) => n + 1)}>{t('Retry')}</button>
      </span>
    );
  }
  if (!playback) return null;
  return <ResultActions name={`${title}.mp4`} path={dramaPlaybackPath(assetId)} record={{ bytes: playback.bytes, mimeType: playback.mimeType, sha256: playback.sha256 }} />;
}

// `onSaved`: each revision saved here, so the list the drama is opened from again is not behind
// this window's own saves (edits kept since would look made on an older revision).
// A clip request sent again after its answer was lost, answered with the clip it had made.
const EARLIER_RETURNED = 'The earlier request for this clip was answered with the clip already made, so no new clip was made. Regenerate again for a new one.';
// The same, sent first before a saved change: the service may have made it from the story as it was.
const EARLIER_BEFORE_CHANGE = 'The earlier request for this clip was answered, sent before your last saved change: its clip may be made from the story as it was then. Regenerate again for a clip of the change.';
// A clip answered and still not listed a minute later: its outcome is unknown, and ordering again
// asks for that same clip.
const LATE_CLIP = 'The clip ordered earlier was answered but is not listed yet, so its outcome is unknown. Ordering now asks for that same clip again and makes no second one.';

// What a clip list shows, for the clips kept as on their way: each clip's id, and for each segment
// "its n-th clip" for every clip it lists (the list carries no request id, so a clip answered without
// its job id is known as the segment's next clip after those listed when it was ordered).
const nthClip = (segmentId: string, n: number) => `${segmentId}#${n}`;
function clipsShown(list: readonly DramaJob[]): string[] {
  const count = new Map<string, number>();
  const shown = list.map((j) => j.id);
  for (const j of list) {
    if (j.kind !== 'clip') continue;
    const n = count.get(j.segmentId) ?? 0;
    shown.push(nthClip(j.segmentId, n));
    count.set(j.segmentId, n + 1);
  }
  return shown;
}

// Clips ordered again knowingly while the earlier one was answered and not listed: the earlier one's
// place ("its n-th clip") by production and segment, kept on this computer until a list shows that
// many clips. A clip ordered after it is the segment's next one after those, so that the list showing
// the earlier clip does not settle the later order.
const EARLIER_CLIPS = 'kelvanto:drama-earlier-clips:v1';
function earlierClips(production: string, segmentId: string, listed: number): number[] {
  const kept = readKeptRecord(EARLIER_CLIPS, production);
  const places = typeof kept === 'object' && kept !== null && Array.isArray((kept as Record<string, unknown>)[segmentId]) ? ((kept as Record<string, unknown[]>)[segmentId] ?? []) : [];
  return places.filter((n): n is number => Number.isInteger(n) && (n as number) >= listed);
}
function keepEarlierClips(production: string, segmentId: string, places: readonly number[]): void {
  const kept = readKeptRecord(EARLIER_CLIPS, production);
  const next: Record<string, unknown> = typeof kept === 'object' && kept !== null ? { ...(kept as Record<string, unknown>) } : {};
  if (places.length === 0) delete next[segmentId];
  else next[segmentId] = [...places];
  writeKeptRecord(EARLIER_CLIPS, production, Object.keys(next).length === 0 ? null : next);
}
// The place of the clip made for `segmentId` by an order answered without its job id: the next one
// after those listed at the press and those ordered earlier and not listed then.
function nextClipPlace(production: string, segmentId: string, listed: number): number {
  const earlier = earlierClips(production, segmentId, listed);
  keepEarlierClips(production, segmentId, earlier);
  return Math.max(listed, ...earlier.map((n) => n + 1));
}
const placeOf = (key: string, segmentId: string) => (key.startsWith(`${segmentId}#`) ? Number(key.slice(segmentId.length + 1)) : NaN);

export function DramaProduction({ initial, onSaved }: { initial: DramaDocument; onSaved?(doc: DramaDocument): void }) {
  const { t } = useLocale();
  // Unsaved edits kept on this computer come back with the drama, on the revision they were made on.
  const [draft] = useState(() => readDramaDraft(initial.id));
  const [doc, setDoc] = useState<DramaDocument>(draft ?? initial);
  const [saved, setSaved] = useState<DramaDocument>(initial);
  // The service's version when it was saved elsewhere since those edits: the user chooses, and
  // until then the edits stay shown and kept.
  const [newer, setNewer] = useState<DramaDocument | null>(draft !== null && draft.revision !== initial.revision ? initial : null);
  // Either way the service's version is what this window now counts as saved.
  const keepEdits = (stored: DramaDocument) => {
    setDoc((d) => ({ ...d, revision: stored.revision, title: stored.title, updatedAt: stored.updatedAt }));
    setSaved(stored);
    onSaved?.(stored);
    setNewer(null);
  };
  const takeStored = (stored: DramaDocument) => {
    setDoc(stored);
    setSaved(stored);
    onSaved?.(stored);
    setNewer(null);
  };
  const [jobs, setJobs] = useState<DramaJob[]>([]);
  const [message, setMessage] = useState('');
  const [problems, setProblems] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  useReportBusy(busy);
  const [submitted, setSubmitted] = useState(0);
  // Unknown until the service answers; only a definite "no" turns the cloud actions off.
  const [cloud, setCloud] = useState<boolean | null>(null);
  const [models, setModels] = useState<VideoModel[] | null>(null);
  useEffect(() => {
    let live = true;
    dramaStatus().then((s) => live && setCloud(s.cloud)).catch((e: unknown) => live && setMessage(failureText(e)));
    // Without the model list every ratio the document allows stays offered.
    videoCapabilities().then((m) => live && setModels(m)).catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const cloudOff = cloud === false;
  const lengths = models === null ? [] : offeredDurations(models, doc.aspectRatio);
  // A failed order whose clips may still come ("check its status before submitting again") is said
  // until each clip it left kept is settled (listed, or refused), then no longer.
  const [failedOrder, setFailedOrder] = useState<{ said: string; segments: string[] } | null>(null);
  const credits = useCreditConfirmation(() => setSubmitted((n) => n + 1), (e) => {
    const said = failureText(e);
    setMessage(said);
    const segments = doc.segments.map((s) => s.id).filter((id) => keptId(clipScope(id)) !== null);
    setFailedOrder(segments.length > 0 ? { said, segments } : null);
    setSubmitted((n) => n + 1);
  });
  const dirty = JSON.stringify(doc) !== JSON.stringify(saved);
  useEffect(() => writeDramaDraft(initial.id, dirty ? doc : null), [initial.id, dirty, doc]);
  // Segments whose clip is being made, or whose last clip's outcome is unconfirmed: a regenerate
  // would order a second one. An unconfirmed clip blocks only until the user has verified it: still
  // unconfirmed then, the segment may be regenerated knowingly, so it never stays without a way on.
  const clipsOf = (segmentId: string, statuses: string[]) => jobs.some((j) => j.kind === 'clip' && j.segmentId === segmentId && statuses.includes(dramaJobStatus(j.state)));
  // Only the segment's newest clip counts: one a later clip replaced no longer holds it.
  const unconfirmed = (segmentId: string) => {
    const newest = jobs.find((j) => j.kind === 'clip' && j.segmentId === segmentId);
    return newest !== undefined && dramaJobStatus(newest.state) === 'interrupted';
  };
  const mayRegenerate = (segmentId: string, ready: boolean) =>
    !clipsOf(segmentId, ['queued', 'running', 'saving']) && (unconfirmed(segmentId) ? verified.has(segmentId) : ready);

  const edit = (change: Partial<DramaDocument>) => setDoc((d) => ({ ...d, ...change }));
  const editSegment = (id: string, summary: string, line?: string) =>
    setDoc((d) => ({
      ...d,
      segments: d.segments.map((s) => (s.id !== id ? s : { ...s, summary, lines: line === undefined ? s.lines : [{ id: s.lines[0]?.id ?? newRequestId(), text: line }] })),
    }));

  // A failed read is shown only until a read succeeds again (the service back).
  const [pollError, setPollError] = useState('');
  const refresh = useCallback(async () => {
    const list = await listDramaJobs(initial.id, 'poll');
    settleListedAll(CLIP_INTENTS_KEY, initial.id, clipsShown(list));
    setJobs(list);
    setPollError('');
    // A clip answered and not listed yet is followed closely too.
    return list.some((j) => ['queued', 'running', 'saving'].includes(dramaJobStatus(j.state))) || anyKeptOnItsWay(CLIP_INTENTS_KEY, initial.id);
  }, [initial.id]);

  // Followed closely while clips are being made, loosely otherwise.
  usePolling(refresh, 3000, (e) => setPollError(failureText(e)), [refresh, submitted]);

  const stored = (next: DramaDocument) => {
    setDoc(next);
    setSaved(next);
    onSaved?.(next);
  };

  const save = async (): Promise<DramaDocument | null> => {
    setMessage('');
    setBusy(true);
    try {
      const next = await saveDramaProject({ ...doc, updatedAt: new Date().toISOString() });
      stored(next);
      return next;
    } catch (e) {
      // Saved elsewhere meanwhile: the user settles it here, with the edits kept, rather than
      // having to reopen the drama and lose them.
      const latest = e instanceof ProductRequestError && e.code === 'drama_conflict' ? await latestDrama(doc.id) : null;
      if (latest && latest.revision !== doc.revision) setNewer(latest);
      else setMessage(failureText(e));
      return null;
    } finally {
      setBusy(false);
    }
  };

  // A segment's clip is known by what it orders, the drama and the segment, whatever a save since
  // changed: its request id is kept from the press until the service answers or refuses it, and it
  // stays on its way after its answer until the clip list shows it (see keptRequest).
  const clipScope = (segmentId: string, account?: string): KeptScope => ({ store: CLIP_INTENTS_KEY, kind: initial.id, key: segmentId, account });
  // Clip ids kept by an earlier version of this page become the segments' own.
  useState(() => adoptClipRequests(initial.id, (segmentId: string) => clipScope(segmentId)));
  useKeptChanges();
  const clipOnItsWay = (segmentId: string) => keptOnItsWay(clipScope(segmentId));
  const orderSettled = failedOrder !== null && failedOrder.segments.every((id) => keptId(clipScope(id)) === null);
  useEffect(() => {
    if (!orderSettled) return;
    setMessage((shown) => (shown === failedOrder?.said ? '' : shown));
    setFailedOrder(null);
  }, [orderSettled, failedOrder]);
  const anyOnItsWay = doc.segments.some((s) => clipOnItsWay(s.id));

  // The clip list read again for a clip whose outcome is unknown, as what it shows.
  const readClips = async () => {
    const list = await listDramaJobs(initial.id, 'verify');
    setJobs(list);
    return clipsShown(list);
  };

  // Segments whose clip outcome is unconfirmed and that the user had verified: still unconfirmed,
  // they may be regenerated, knowingly.
  const [verified, setVerified] = useState<Set<string>>(new Set());
  const [notice, setNotice] = useState('');
  const verifying = useInFlight();
  const verify = (segmentId: string) => verifying.run(segmentId, async () => {
    setMessage('');
    setNotice('');
    try {
      const list = await listDramaJobs(initial.id, 'verify');
      setJobs(list);
      const newest = list.find((j) => j.kind === 'clip' && j.segmentId === segmentId);
      setVerified((v) => new Set(v).add(segmentId));
      if (newest !== undefined && dramaJobStatus(newest.state) !== 'interrupted') setNotice(t('Outcome verified: {state}.', { state: t(STATUS_TEXT[dramaJobStatus(newest.state)]) }));
    } catch (e) {
      setMessage(failureText(e));
    }
  });

  // Every unfinished segment, or `only` the one segment the user regenerates. What is unfinished is
  // taken from the clips read now, for a batch and a single segment alike: a list not read orders
  // nothing.
  const generate = async (only?: string) => {
    setProblems([]);
    setMessage('');
    setNotice('');
    // Planned at the press, before any list is read or the price confirmed: a clip ordered since
    // (by a batch still on its way when this was pressed) is not ordered again.
    const plans = new Map<string, KeptPlan>(doc.segments.map((s) => [s.id, planKept(clipScope(s.id))]));
    const current = dirty ? await save() : saved;
    if (!current) return;
    let listed: DramaJob[];
    try {
      listed = await listDramaJobs(initial.id, 'generate');
      settleListedAll(CLIP_INTENTS_KEY, initial.id, clipsShown(listed));
      setJobs(listed);
    } catch {
      return setProblems([t(LIST_UNREAD)]);
    }
    const numberOf = (id: unknown) => current.segments.findIndex((s) => s.id === id) + 1;
    const said = (id: unknown, reason: string) => t('Segment {number}: {reason}', { number: numberOf(id), reason: t(reason) });
    if (only !== undefined) {
      // The segment as the list read now shows it: a clip being made, or one whose outcome is
      // unconfirmed and not verified, is not ordered again.
      const own = listed.filter((j) => j.kind === 'clip' && j.segmentId === only);
      if (own.some((j) => ['queued', 'running', 'saving'].includes(dramaJobStatus(j.state)))) return setProblems([said(only, BEING_MADE)]);
      if (own[0] !== undefined && dramaJobStatus(own[0].state) === 'interrupted' && !verified.has(only)) return setProblems([said(only, VERIFY_FIRST)]);
    }
    const targets = only === undefined ? dramaClipTargets(current.segments, listed) : current.segments.filter((s) => s.id === only);
    if (targets.length === 0) return setProblems([t('No unfinished segments. You can regenerate a completed segment individually.')]);
    try {
      const [capacity, maximum] = await Promise.all([dramaCapacity(), dramaEstimate(current.id)]);
      if (capacity.remaining === 0) return setProblems([t('Clip generation is at capacity ({limit} running). Try again when a clip finishes.', { limit: capacity.limit })]);
      const chosen = targets.slice(0, capacity.remaining);
      const left = targets.length - chosen.length;
      const late = chosen.filter((s) => resendsListedLate(plans.get(s.id) ?? planKept(clipScope(s.id))));
      credits.ask({
        text: [
          chosen.length === 1
            ? t('Generate 1 clip. Estimated maximum: {credits} credits; charges follow actual usage.', { credits: maximum })
            : t('Generate {count} clips. Estimated maximum: {credits} credits; charges follow actual usage.', { count: chosen.length, credits: maximum }),
          left === 1 ? t('1 more segment waits for free capacity.') : left > 0 ? t('{count} more segments wait for free capacity.', { count: left }) : '',
          ...late.map((s) => said(s.id, LATE_CLIP)),
        ].filter(Boolean).join(' '),
        run: async () => {
          // Each clip goes with the id kept for its segment, for the account that pressed: asking
          // again after a lost answer is the same clip, and one the service lists is the answer,
          // never a reason for a new id. One on its way, or ordered since the press, is left out.
          const listedBefore = new Set(listed.filter((j) => j.kind === 'clip').map((j) => j.id));
          const firstRevision = new Map<string, string>();
          const { answer, sent, left: leftOut } = await sendKeptTogether(
            chosen,
            (s) => plans.get(s.id) ?? planKept(clipScope(s.id)),
            (asked) => {
              // The revision each clip request was first sent with, kept beside its id.
              for (const { item, id } of asked) firstRevision.set(id, keepFirstSent(`drama:${current.id}`, id, String(current.revision), plans.get(item.id)?.scope.account));
              return submitClips(asked.map(({ item, id }) => ({ id, projectId: current.id, projectRevision: current.revision, segmentId: item.id, mode: 'std' as const })));
            },
            // Answered without its job id, the clip is the segment's next one after those listed now:
            // it stays on its way until the list shows that many, never settled by the answer alone.
            ({ intents, rejected }, s, id) => ({
              refused: rejected.some((r) => r.requestId === id),
              listedAs: ((jobId) => (typeof jobId === 'string' && jobId !== '' ? jobId : nthClip(s.id, nextClipPlace(current.id, s.id, listed.filter((j) => j.kind === 'clip' && j.segmentId === s.id).length))))(intents.find((i) => i.requestId === id)?.jobId),
            }),
          ).catch((e: unknown) => {
            setProblems([]);
            throw e;
          });
          const leftText = leftOut.map((l) => said(l.item.id, l.why));
          if (answer === null) return setProblems(leftText);
          // Sent again with an id kept from an answer that was lost: a clip listed before this
          // press answering it is that request's, returned, not a new one.
          const again = new Set(sent.filter((x) => x.again).map((x) => x.id));
          // One first sent before a saved change may have been made from the story before it, even
          // when the list has not shown it yet.
          const returned = answer.intents.filter((i) => again.has(String(i.requestId)) && listedBefore.has(String(i.jobId)));
          const beforeChange = answer.intents.filter((i) => again.has(String(i.requestId)) && !returned.includes(i) && (firstRevision.get(String(i.requestId)) ?? String(current.revision)) !== String(current.revision));
          setProblems([
            ...leftText,
            ...returned.map((i) => said(i.segmentId, EARLIER_RETURNED)),
            ...beforeChange.map((i) => said(i.segmentId, EARLIER_BEFORE_CHANGE)),
            ...answer.rejected.map((r) => t('Segment {number}: {reason}', { number: numberOf(r.segmentId), reason: t('not submitted ({code})', { code: String(r.code) }) })),
          ]);
        },
      });
    } catch (e) {
      setMessage(failureText(e));
    }
  };

  return (
    <div className="drama">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{doc.title}</h1>
          <p>{t('Short drama · Automatic storyboards')} · {t('Revision {revision}', { revision: saved.revision })}</p>
        </div>
        <button className="btn" type="button" disabled={busy || !dirty || newer !== null} onClick={() => void save()}>{t('Save')}</button>
        <button className="btn primary" type="button" disabled={busy || cloudOff || newer !== null || anyOnItsWay} onClick={() => void generate()}>{anyOnItsWay ? t('Generating') : t('Generate clips')}</button>
      </div>
      {cloudOff && <div className="notice warn" role="status" data-drama-cloud="off">{t('Cloud production is unavailable. Clip generation and composition are disabled until it returns.')}</div>}
      {newer && (
        <KeepOrTake text={t('This short drama was saved elsewhere after your unsaved edits (revision {revision}). Keep your edits on top of it, or take the saved version?', { revision: newer.revision })}
          take={t('Take the saved version')} onKeep={() => keepEdits(newer)} onTake={() => takeStored(newer)} />
      )}
      {message !== '' && <div className="notice error" role="alert">{t(message)}</div>}
      {pollError !== '' && pollError !== message && <div className="notice error" role="alert" data-drama-jobs="failed">{t(pollError)}</div>}
      {problems.length > 0 && <div className="notice warn" role="status">{problems.join('\n')}</div>}
      {notice !== '' && <div className="notice info" role="status" data-verified>{notice}</div>}
      <div className="card vform">
        <label className="field">{t('Story')}<textarea rows={4} value={doc.story} onChange={(e) => edit({ story: e.target.value })} /></label>
        <div className="vform-row">
          <label className="field grow">{t('Style')}<input value={doc.style} onChange={(e) => edit({ style: e.target.value })} /></label>
          <label className="field">{t('Target length (seconds)')}
            <input type="number" value={doc.targetSeconds} onChange={(e) => edit({ targetSeconds: Number(e.target.value) })} />
          </label>
          <label className="field">{t('Aspect ratio')}
            <select value={doc.aspectRatio} onChange={(e) => edit({ aspectRatio: e.target.value })}>
              {offeredAspects(models, doc.aspectRatio).map((a) => <option key={a} value={a}>{a}</option>)}
            </select>
          </label>
          {lengths.length > 0 && <p className="muted drama-lengths">{t('Clip lengths for {ratio}: {seconds} seconds', { ratio: doc.aspectRatio, seconds: lengths.join(' / ') })}</p>}
          <label className="field check"><input type="checkbox" checked={doc.nativeAudio} onChange={(e) => edit({ nativeAudio: e.target.checked })} />{t('Native audio')}</label>
        </div>
      </div>
      <DramaPlans project={saved} dirty={dirty} onStory={(story) => edit({ story })} onApplied={stored} />
      <DramaImports projectId={initial.id} />
      <DramaSubjects linked={doc.storySubjects ?? []} keepKey={initial.id} onLinkedChange={(storySubjects) => edit({ storySubjects })} />
      <div className="section-head">
        <h2>{t('Storyboard')}</h2>
        <button className="btn small" type="button" onClick={() => edit({ segments: [...doc.segments, { id: newRequestId(), summary: '', lines: [] }] })}>{t('Add segment')}</button>
      </div>
      <ol className="segments">
        {doc.segments.map((s, index) => {
          // The service lists the newest first: a regenerated segment shows its new clip.
          const job = jobs.find((j) => j.segmentId === s.id && j.kind === 'clip' && j.state === 'ready') ?? jobs.find((j) => j.segmentId === s.id);
          return (
            <li key={s.id} className="card segment" data-drama-segment={index + 1}>
              <div className="segment-head">
                <strong>{t('Segment {number}', { number: index + 1 })}</strong>
                <span className="grow" />
                {job && <span className={`label ${job.state === 'ready' ? 'configured' : 'unknown'}`} data-clip={job.state}>{t(STATUS_TEXT[dramaJobStatus(job.state)])}</span>}
                {unconfirmed(s.id) && <button className="btn small" type="button" disabled={busy || verifying.has(s.id)} onClick={() => void verify(s.id)}>{t('Verify outcome')}</button>}
                {clipOnItsWay(s.id) && <span className="badge" data-clip-on-its-way>{t('Generating')}</span>}
                {mayRegenerate(s.id, job?.state === 'ready') && (
                  <button className="btn small" type="button" disabled={busy || cloudOff || newer !== null || clipOnItsWay(s.id)} onClick={() => void generate(s.id)}>{t('Regenerate')}</button>
                )}
                <button className="btn small danger" type="button" onClick={() => edit({ segments: doc.segments.filter((x) => x.id !== s.id) })}>{t('Delete')}</button>
              </div>
              {unconfirmed(s.id) && verified.has(s.id) && <p className="muted" data-unconfirmed-clip>{t(STILL_UNCONFIRMED)}</p>}
              <LateOrder scope={clipScope(s.id)} read={readClips} onOrderAgain={() => void generate(s.id)} onLetGo={(earlier) => {
                // The earlier clip keeps its place as the new one goes: the new one is the next after it.
                const places = earlier.map((key) => placeOf(key, s.id)).filter(Number.isInteger);
                if (places.length > 0) keepEarlierClips(initial.id, s.id, [...earlierClips(initial.id, s.id, 0), ...places]);
              }} />
              <label className="field">{t('Scene')}<textarea rows={2} value={s.summary} onChange={(e) => editSegment(s.id, e.target.value)} /></label>
              <label className="field">{t('Dialogue')}<input value={s.lines[0]?.text ?? ''} onChange={(e) => editSegment(s.id, s.summary, e.target.value)} /></label>
              {job?.state === 'ready' && job.assetId !== '' && <Clip assetId={job.assetId} title={`${doc.title} · ${index + 1}`} />}
            </li>
          );
        })}
      </ol>
      <DramaComposition project={saved} jobs={jobs} cloudOff={cloudOff} onStarted={() => setSubmitted((n) => n + 1)} />
      {credits.dialog}
    </div>
  );
}
