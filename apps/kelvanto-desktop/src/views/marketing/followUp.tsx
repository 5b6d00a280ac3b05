// Follow-up panels of the center's conversations: film maps and the agent's pending question on a
// task's works card, poster archiving on a poster work, and the short-video intake on the media
// production page.
import { useEffect, useMemo, useRef, useState } from 'react';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { ownValue } from '../../util/own';
import { useCenter, useKeptForm } from './center';
import { platformName } from './data';
import {
  answerGuidance,
  archivePoster,
  confirmPreflight,
  followPlan,
  getFilmMaps,
  getGuidance,
  getIntake,
  getPreflight,
  intakeGaps,
  previewPoster,
  registerReceipt,
  saveIntake,
  type FilmMap,
  type GuidanceQuestion,
  type Intake,
  type IntakeDraft,
  type PlanEvent,
  type PosterPreview,
  type Preflight,
} from './production';
import type { MarketingTask } from './store';
import { shownFailure } from '../../api/errors';

function message(failure: unknown): string {
  return shownFailure('The follow-up could not be completed.', failure);
}

// The answer typed, with the question it answers: another question asked later starts empty.
const EMPTY_ANSWER = { answer: '', call: '' };

export function TaskFollowUp({ session }: { session: string }) {
  const { t } = useLocale();
  const [maps, setMaps] = useState<FilmMap[]>([]);
  // A typed answer not sent yet stays with the account when the page is left.
  const [typed, setTyped, keepTyped] = useKeptForm(`guidance-answer:${session}`, EMPTY_ANSWER);
  const [question, setQuestion] = useState<GuidanceQuestion | null>(null);
  const answer = question && typed.call === question.callId ? typed.answer : '';
  const setAnswer = (value: string, now = false) => setTyped({ answer: value, call: question?.callId ?? '' }, now);
  const [error, setError] = useState('');
  const [sent, setSent] = useState(false);
  // One answer at a time: a second click while the first is on its way would answer twice.
  const [sending, setSending] = useState(false);
  const inFlight = useRef(false);

  useEffect(() => {
    const abort = new AbortController();
    // Either may be missing for a conversation; each shows on its own.
    getFilmMaps(session, abort.signal).then(setMaps, () => undefined);
    getGuidance(session, abort.signal).then(setQuestion, () => undefined);
    return () => abort.abort();
  }, [session]);

  const send = async (value: string) => {
    if (!question || value.trim() === '' || inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    setError('');
    try {
      setQuestion(await answerGuidance(session, question.callId, value.trim()));
      setAnswer('', true);
      setSent(true);
    } catch (e) {
      setError(presentFailure('The answer was not sent.', e, t));
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  };

  if (maps.length === 0 && !question && !sent) return null;
  return (
    <div className="mkt-followup">
      {maps.length > 0 ? (
        <div className="mkt-filmmap" aria-label={t('Film map')} role="list">
          <span className="muted">{t('Film map')}</span>
          {maps.map((m, i) => (
            <span key={m.id} role="listitem" className="label unknown">{i + 1}. {m.title}{m.seconds === null ? '' : ` · ${m.seconds}s`}</span>
          ))}
        </div>
      ) : null}
      {question ? (
        <div className="mkt-guidance" role="group" aria-label={t('The assistant is asking')}>
          <div><Icon name="MessageSquare" size={14} /> <strong>{t('The assistant is asking')}</strong>: {question.question}</div>
          <div className="vrow">
            {question.options.map((o) => <button key={o} className="btn small" onClick={() => send(o)} disabled={sending}>{o}</button>)}
            <input className="vinput vrow-main" aria-label={t('Your answer')} placeholder={t('Your answer')} value={answer} onChange={(e) => setAnswer(e.target.value)} onBlur={keepTyped} />
            <button className="btn small primary" onClick={() => send(answer)} disabled={sending || answer.trim() === ''}>{t('Answer')}</button>
          </div>
        </div>
      ) : sent ? <div className="muted" role="status">{t('Answer sent. The task continues in its conversation.')}</div> : null}
      {error ? <div className="notice error" role="alert">{error}</div> : null}
    </div>
  );
}

export function PosterArchive({ session, title }: { session: string; title: string }) {
  const { t } = useLocale();
  const [read, setRead] = useState<PosterPreview | null>(null);
  // The typed caption and copy stay with the account when the page is left; the poster is reviewed
  // again on return.
  const empty = useMemo(() => ({ caption: title, copy: '' }), [title]);
  const [typed, setTyped, keepTyped] = useKeptForm(`poster-archive:${session}:${title}`, empty);
  const { caption, copy } = typed;
  const setCaption = (value: string) => setTyped({ ...typed, caption: value });
  const setCopy = (value: string) => setTyped({ ...typed, copy: value });
  const [state, setState] = useState<{ kind: 'error' | 'saved'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  const run = async (step: () => Promise<void>) => {
    setBusy(true);
    setState(null);
    try {
      await step();
    } catch (e) {
      setState({ kind: 'error', text: t(message(e)) });
    } finally {
      setBusy(false);
    }
  };
  const review = () => run(async () => setRead(await previewPoster(session, caption)));
  const save = () =>
    run(async () => {
      if (!read) return;
      const version = await archivePoster(session, read, copy, caption);
      setRead(null);
      setTyped(empty, true);
      setState({ kind: 'saved', text: t('Poster archived as version {version}.', { version }) });
    });

  return (
    <div className="mkt-poster" role="group" aria-label={t('Poster archive')}>
      {read ? (
        <>
          {read.channels.map((c) => (
            <div key={c.id} className="muted">{c.width > 0 ? `${c.width} × ${c.height}` : t('Size unavailable')} · {t('Editable layers')}: {c.layers.join(', ') || t('None')}</div>
          ))}
          <label className="field">{t('Caption')}<input className="vinput" value={caption} onChange={(e) => setCaption(e.target.value)} onBlur={keepTyped} /></label>
          <label className="field">{t('Copy')}<textarea className="vinput" rows={2} value={copy} onChange={(e) => setCopy(e.target.value)} onBlur={keepTyped} /></label>
          <div className="vrow">
            <button className="btn small primary" onClick={save} disabled={busy}>{t('Confirm and archive')}</button>
            <button className="btn small" onClick={() => setRead(null)} disabled={busy}>{t('Cancel')}</button>
          </div>
        </>
      ) : (
        <div><button className="btn small" onClick={review} disabled={busy}>{t('Review and archive poster')}</button></div>
      )}
      {state ? <div className={state.kind === 'error' ? 'notice error' : 'notice'} role={state.kind === 'error' ? 'alert' : 'status'}>{state.text}</div> : null}
    </div>
  );
}

const EMPTY_DRAFT: IntakeDraft & Record<string, string> = { title: '', platform: 'douyin', seconds: '30', brief: '' };
const PLATFORMS = ['douyin', 'xiaohongshu', 'channels'];
const STAGES: Record<string, string> = { quoted: 'Quoted', confirmed: 'Confirmed' };
const PLAN_STATES: Record<string, string> = { accepted: 'Plan accepted', running: 'In production', delivered: 'Delivered', failed: 'Failed', cancelled: 'Cancelled' };

// Settled states of a plan; once one arrives, the stream has nothing more to say.
const FINAL_STATES = new Set(['delivered', 'failed', 'cancelled']);

export function ShortVideoIntake() {
  const { t } = useLocale();
  const { user } = useCenter();
  const tasks = user.tasks.filter((task) => task.key === 'workbench-video');
  const [taskId, setTaskId] = useState('');
  const session = tasks.some((x) => x.id === taskId) ? taskId : (tasks[0]?.id ?? '');
  if (tasks.length === 0) return <div className="card vempty">{t('Start a video task in the Content workbench to plan a short video.')}</div>;
  return (
    <section className="card vform vsection" aria-label={t('Short-video intake')}>
      <h2>{t('Short-video intake')}</h2>
      <label className="field">{t('Video task')}
        <select className="vinput" value={session} onChange={(e) => setTaskId(e.target.value)}>
          {tasks.map((task) => <option key={task.id} value={task.id}>{task.title} · {task.createdAt.slice(0, 10)}</option>)}
        </select>
      </label>
      <IntakeForm key={session} task={tasks.find((x) => x.id === session)!} />
    </section>
  );
}

// The receipt a confirmed plan is followed by, kept with the account so that its progress can be
// followed again after the page was left.
export const receiptKey = (session: string) => `intake-receipt:${session}`;
// The receipt chosen for a confirmation whose registration has not been answered yet: kept with the
// account too, so a retry after leaving the page registers the same receipt, not a second plan.
const pendingReceiptKey = (session: string) => `intake-pending-receipt:${session}`;

function IntakeForm({ task }: { task: MarketingTask }) {
  const { t } = useLocale();
  const { user, updateUser } = useCenter();
  const session = task.id;
  const kept = user.drafts[receiptKey(session)] ?? '';
  const [intake, setIntake] = useState<Intake | null>(null);
  // What is typed stays with the account when the page is left; the service's draft fills the form
  // only when nothing typed here is kept.
  const draftKey = `intake-draft:${session}`;
  const typedKept = user.drafts[draftKey] !== undefined;
  const [draft, setDraft, , forgetDraft] = useKeptForm<IntakeDraft & Record<string, string>>(draftKey, EMPTY_DRAFT);
  const [preflight, setPreflight] = useState<Preflight | null>(null);
  const [plan, setPlan] = useState<PlanEvent | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const pending = useRef(user.drafts[pendingReceiptKey(session)] ?? '');
  // A follow that failed (the service away, the stream cut) is offered again.
  const [followFailed, setFollowFailed] = useState(false);
  const [followRound, setFollowRound] = useState(0);

  useEffect(() => {
    const abort = new AbortController();
    getIntake(session, abort.signal)
      .then(async (found) => {
        setIntake(found);
        if (!typedKept) {
          const fromService = { ...EMPTY_DRAFT, ...Object.fromEntries(Object.entries(found.draft).filter(([, v]) => v !== '')) };
          setDraft(fromService);
          // The service's copy is not kept here as if typed: a later change there shows next time.
          forgetDraft(fromService);
        }
        if (found.submittedRevision !== null) setPreflight(await getPreflight(session, abort.signal));
      })
      .catch((e: unknown) => !abort.signal.aborted && setError(presentFailure('The short-video intake could not be loaded.', e, t)));
    return () => abort.abort();
  }, [session, t]);

  const gaps = intakeGaps(draft);
  const field = (key: keyof IntakeDraft) => (e: { target: { value: string } }) => setDraft({ ...draft, [key]: e.target.value });
  // One step at a time: a second click while the first is on its way would confirm the quote or
  // submit the intake twice.
  const [working, setWorking] = useState(false);
  const stepping = useRef(false);
  const act = async (step: () => Promise<void>) => {
    if (stepping.current) return;
    stepping.current = true;
    setWorking(true);
    setError('');
    setNotice('');
    try {
      await step();
    } catch (e) {
      setError(presentFailure('The short-video plan step was not done.', e, t));
    } finally {
      stepping.current = false;
      setWorking(false);
    }
  };
  const save = (submit: boolean) =>
    act(async () => {
      const saved = await saveIntake(session, draft, submit);
      // Saved there, the draft is the service's to keep: a later change made there is not hidden
      // by this copy on the next visit (what was typed while it was saved is kept).
      forgetDraft(draft);
      setIntake(saved);
      if (submit && saved.submittedRevision === null) throw new Error('The intake was not submitted. Retry.');
      if (submit) setPreflight(await getPreflight(session));
      else setNotice(t('Draft saved.'));
    });
  const follow = async (receipt: string, signal?: AbortSignal) => {
    let last: PlanEvent | null = null;
    await followPlan(receipt, session, (event) => {
      // A settled plan stays settled: an event repeated or arriving late after it changes nothing.
      if (last && FINAL_STATES.has((last as PlanEvent).state)) return;
      last = event;
      setPlan(event);
    }, signal);
    if (signal?.aborted) return;
    if (!last || !FINAL_STATES.has((last as PlanEvent).state)) throw new Error('The plan stream ended before the plan settled. Check the conversation for its state.');
  };
  // A quote confirmed already is not confirmed again, and the receipt is chosen once: a retry after
  // a lost answer registers the same receipt instead of starting a second plan.
  const confirm = () =>
    act(async () => {
      if (preflight?.stage !== 'confirmed') setPreflight(await confirmPreflight(session));
      if (pending.current === '') {
        const chosen = crypto.randomUUID().toLowerCase();
        pending.current = chosen;
        updateUser((u) => ({ ...u, drafts: { ...u.drafts, [pendingReceiptKey(session)]: chosen } }));
      }
      const receipt = pending.current;
      await registerReceipt(session, receipt);
      // Kept first: the effect below follows the plan from the kept receipt.
      updateUser((u) => ({
        ...u,
        drafts: { ...Object.fromEntries(Object.entries(u.drafts).filter(([k]) => k !== pendingReceiptKey(session))), [receiptKey(session)]: receipt },
      }));
    });

  // A confirmed plan is followed from its kept receipt, also after the page was left.
  useEffect(() => {
    if (kept === '') return;
    const abort = new AbortController();
    setFollowFailed(false);
    follow(kept, abort.signal).catch((e: unknown) => {
      if (abort.signal.aborted) return;
      setFollowFailed(true);
      setError(presentFailure('The short-video plan could not be followed.', e, t));
    });
    return () => abort.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows once per kept receipt, again on Retry
  }, [kept, session, followRound]);

  if (!intake && !error) return <div className="muted">{t('Loading…')}</div>;
  const submitted = intake?.submittedRevision !== null && intake !== null;
  return (
    <>
      <div className="vform-row">
        <label className="field">{t('Title')}<input className="vinput" value={draft.title} onChange={field('title')} disabled={submitted} /></label>
        <label className="field">{t('Platform')}
          <select className="vinput" value={draft.platform} onChange={field('platform')} disabled={submitted}>
            {PLATFORMS.map((p) => <option key={p} value={p}>{platformName(p)}</option>)}
          </select>
        </label>
        <label className="field">{t('Duration (seconds)')}<input className="vinput" inputMode="numeric" value={draft.seconds} onChange={field('seconds')} disabled={submitted} /></label>
      </div>
      <label className="field">{t('Brief')}<textarea className="vinput" rows={3} value={draft.brief} onChange={field('brief')} disabled={submitted} /></label>
      {!submitted ? (
        <>
          {gaps.length > 0 ? <div className="muted">{t('Still needed')}: {gaps.map((g) => t(g)).join(', ')}</div> : null}
          <div className="vrow">
            <button className="btn small" onClick={() => save(false)} disabled={working}>{t('Save draft')}</button>
            <button className="btn small primary" onClick={() => save(true)} disabled={working || gaps.length > 0}>{t('Submit intake')}</button>
          </div>
        </>
      ) : (
        <div className="mkt-preflight" role="group" aria-label={t('Preflight')}>
          <div className="vrow">
            <span className="vrow-main">{t('Submitted as revision {revision}.', { revision: intake!.submittedRevision! })}</span>
            {preflight ? <span className="label unknown">{t(ownValue(STAGES, preflight.stage) ?? preflight.stage)}</span> : null}
          </div>
          {preflight && preflight.credits !== null ? <div className="muted">{t('Quote: {credits} credits for {seconds} seconds', { credits: preflight.credits, seconds: preflight.seconds ?? '—' })}</div> : null}
          {(preflight?.stage === 'quoted' || preflight?.stage === 'confirmed') && !plan && kept === '' ? <div><button className="btn small primary" onClick={confirm} disabled={working}>{t('Confirm quote and start')}</button></div> : null}
          {plan ? (
            <div role="status" aria-label={t('Plan progress')}>
              <div className="vrow"><span className="vrow-main">{t(ownValue(PLAN_STATES, plan.state) ?? plan.state)}</span><span className="muted">{plan.progress}%</span></div>
              <div className="mkt-bar"><span style={{ width: `${plan.progress}%` }} /></div>
            </div>
          ) : null}
        </div>
      )}
      {notice ? <div className="notice" role="status">{notice}</div> : null}
      {error ? (
        <div className="notice error" role="alert">
          {error}
          {followFailed ? <> <button className="btn small" onClick={() => { setError(''); setFollowRound((n) => n + 1); }}>{t('Retry')}</button></> : null}
        </div>
      ) : null}
    </>
  );
}
