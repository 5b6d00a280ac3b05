// A short drama's film: one finished clip chosen per segment, composed after the credit
// confirmation into a film that plays only once its bytes match the recorded SHA-256; the film can
// be hidden, restored or deleted, and the copies kept on this computer play the same way.
import { useCallback, useEffect, useRef, useState } from 'react';
import { currentIdentity } from '../../api/client';
import { mayHaveActed, ProductRequestError } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Clip, failureText } from './DramaProduction';
import {
  composeFilm, createFilmProduction, estimateFilm, listFilmProductions, listLocalFilms, localFilmPath, readJobManifest, readLocalManifest, saveFilmSelections, setOutput,
  type FilmManifest, type FilmProduction, type LocalFilm, type OutputAction,
} from './dramaFilm';
import { listDramaJobs } from './mediaApi';
import { dramaJobStatus, isActive, STATUS_TEXT } from './rules';
import { ConfirmDialog, LateOrder, ORDER_AGAIN_ASK, ResultActions, useCreditConfirmation } from './shared';
import { useReportBusy, useStudioBusy } from './busy';
import { adoptPendingCompose, COMPOSES_KEY, readPendingCompose, type PendingCompose } from './localState';
import {
  answeredAs, anyKeptOnItsWay, checkAccount, forgetKept, joinKept, keepReceipt, keptId, keptInFlight, keptListedLate, keptOnItsWay, leftOut, LIST_UNREAD, orderAgainKnowingly, planKept, sendKept, settleFromList, settleListed, useKeptChanges, type KeptPlan, type KeptScope,
} from '../../api/keptRequest';
import type { DramaDocument, DramaJob } from './validate';
import './dramaFilm.css';

export const FILM_WAS_MADE = 'The film of your earlier request was started, though its answer did not arrive in time. It appears here once the service lists it; compose again only for another film.';
const FILM_RUNNING = 'A complete film is already being composed. Wait for it to finish before composing another.';

// The drama's film, known by that intent whatever clips or receipt it is asked with: one on its way
// (sent in any window, or answered and not listed yet) or whose answer was lost holds the next
// compose back. Its kept order carries the compose it was sent with (see readPendingCompose).
const filmScope = (dramaId: string): KeptScope => ({ store: COMPOSES_KEY, kind: dramaId, key: 'film' });
// The drama's production, created once whatever window asks: its id is the creation's request id.
// Answered, it is on its way until a read of the productions lists it, so that a window that read
// none before holds its compose back meanwhile rather than creating another.
const creationScope = (dramaId: string): KeptScope => ({ store: COMPOSES_KEY, kind: 'production', key: dramaId });

// The service takes one film of a drama at a time: one its job list shows queued or running, from
// this window or any other, holds the next one back; so does the production's own film while its
// outcome is unconfirmed (the service may still be composing it), until the user verified it and it
// is still unconfirmed. An older unconfirmed film the production no longer names holds nothing back:
// a film was composed past it since, and the page offers no way to verify it.
const filmsComposing = (jobs: readonly DramaJob[], named: string | null | undefined, verified: ReadonlySet<string>) =>
  jobs.filter((j) => j.kind === 'composition' && (isActive(dramaJobStatus(j.state)) || (dramaJobStatus(j.state) === 'interrupted' && j.id === named && !verified.has(j.id))));

// The job list's close beat (see DramaProduction).
const FOLLOW_CLOSELY_MS = 3000;

const OUTPUT_LABEL = { visible: 'Visible', hidden: 'Hidden', deleted: 'Deleted' } as const;

const sameChoice = (a: PendingCompose['selections'], b: PendingCompose['selections']) =>
  a.length === b.length && a.every((x, i) => x.segmentId === b[i]!.segmentId && x.assetId === b[i]!.assetId);

// The service refused the request as sent (not a lost answer, a timeout or a busy service): its
// receipt is void, and the next attempt asks for a new estimate.
function isRefusal(error: unknown): boolean {
  return error instanceof ProductRequestError && ((error.refused && !mayHaveActed(error)) || (error.status >= 400 && error.status < 500 && error.status !== 408 && error.status !== 429));
}

function ManifestLine({ manifest }: { manifest: FilmManifest }) {
  const { t } = useLocale();
  return <span className="muted" data-manifest={manifest.segments.length}>{t('{count} clips · canvas {canvas}', { count: manifest.segments.length, canvas: manifest.canvas })}</span>;
}

function LocalFilmRow({ film }: { film: LocalFilm }) {
  const { t } = useLocale();
  const [manifest, setManifest] = useState<FilmManifest | null>(null);
  const [message, setMessage] = useState('');
  const check = () => {
    setMessage('');
    readLocalManifest(film.id).then((m) => (m.productionId === film.productionId ? setManifest(m) : setMessage('Invalid cloud production response'))).catch((e: unknown) => setMessage(failureText(e)));
  };
  return (
    <li className="card local-film" data-local-film={film.id}>
      <div className="plan-head">
        <strong>{film.title}</strong>
        {manifest ? <ManifestLine manifest={manifest} /> : <button className="btn small" type="button" onClick={check}>{t('Show manifest')}</button>}
      </div>
      {message !== '' && <div className="notice error" role="alert">{t(message)}</div>}
      <ResultActions name={`${film.title}.mp4`} path={localFilmPath(film.id)} record={{ bytes: film.bytes, mimeType: film.mimeType, sha256: film.sha256 }} />
    </li>
  );
}

export function DramaComposition({ project, jobs, cloudOff = false, onStarted }: { project: DramaDocument; jobs: DramaJob[]; cloudOff?: boolean; onStarted(): void }) {
  const { t } = useLocale();
  const [production, setProduction] = useState<FilmProduction | null>(null);
  // The film's production or composition on its way (from this view, or one since left) is waited for.
  useKeptChanges();
  useEffect(() => adoptPendingCompose(project.id, filmScope(project.id)), [project.id]);
  const creating = production === null && keptOnItsWay(creationScope(project.id));
  const onItsWay = creating || anyKeptOnItsWay(COMPOSES_KEY, project.id);
  // The user is asked before a film with other clips is ordered past one whose answer was lost.
  const [askingAgain, setAskingAgain] = useState(false);  const [picked, setPicked] = useState<Record<string, string>>({});
  const [manifest, setManifest] = useState<FilmManifest | null>(null);
  const [local, setLocal] = useState<LocalFilm[]>([]);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  useReportBusy(busy);
  const studio = useStudioBusy();
  const [deleting, setDeleting] = useState(false);
  // After an answer that may be lost, the job list is followed closely, as after one that came: from
  // the next close beat, so that the same clips pressed again at once go with the same receipt and
  // the service answers with the film it started, and otherwise the film is found by that read.
  const [unanswered, setUnanswered] = useState(0);
  const follow = useRef(onStarted);
  follow.current = onStarted;
  useEffect(() => {
    if (unanswered === 0) return;
    const timer = setTimeout(() => follow.current(), FOLLOW_CLOSELY_MS);
    return () => clearTimeout(timer);
  }, [unanswered]);
  const credits = useCreditConfirmation(onStarted, (e) => {
    setMessage(failureText(e, false));
    if (mayHaveActed(e)) setUnanswered((n) => n + 1);
  });

  // Finished clips of each segment, newest first as the service lists them.
  const takes = (segmentId: string) => jobs.filter((j) => j.kind === 'clip' && j.segmentId === segmentId && j.state === 'ready' && j.assetId !== '');
  const choice = project.segments.map((s) => ({ segmentId: s.id, assetId: picked[s.id] ?? takes(s.id)[0]?.assetId ?? '' }));
  const missing = choice.findIndex((c) => c.assetId === '');
  const film = production?.compositionJobId ? jobs.find((j) => j.id === production.compositionJobId) : undefined;
  const filmReady = film?.state === 'ready' && film.assetId !== '';
  // A film whose outcome the user verified and found still unconfirmed may be composed past, knowingly.
  const [verifiedFilms, setVerifiedFilms] = useState<ReadonlySet<string>>(new Set());
  const [verifyingFilm, setVerifyingFilm] = useState(false);
  // Known from the service's own account (the job list) and from what any window is sending, not
  // only from the production as read here.
  const composing = onItsWay || filmsComposing(jobs, production?.compositionJobId, verifiedFilms).length > 0;
  // Answered and not listed a minute later: its outcome is verified, or a film ordered knowingly.
  const lateFilm = keptListedLate(filmScope(project.id));
  // A film the list shows is no longer on its way.
  useEffect(() => {
    settleListed(filmScope(project.id), jobs.map((j) => j.id));
  }, [jobs, project.id]);

  // Until the productions are read, composing would start a second production beside one the
  // service has: a failed read is offered again, and composing waits for it.
  const [listed, setListed] = useState<'reading' | 'failed' | 'read'>('reading');
  const [listRound, setListRound] = useState(0);
  useEffect(() => {
    let live = true;
    setListed('reading');
    listFilmProductions(project.id)
      .then((all) => {
        if (!live) return;
        settleListed(creationScope(project.id), all.map((p) => p.id));
        setProduction(all[all.length - 1] ?? null);
        setListed('read');
        // A compose whose answer was lost before a reload is settled by the film its production names.
        setMessage(filmNamed(all) ? FILM_WAS_MADE : '');
      })
      .catch((e: unknown) => {
        if (!live) return;
        setListed('failed');
        setMessage(failureText(e));
      });
    return () => {
      live = false;
    };
  }, [project.id, listRound]);

  // The production is read again once the film's order is settled (answered in time or late, listed,
  // refused or let go), and when the list shows a film being composed that it does not name (ordered in another
  // window, or answered too late to be taken here): the film then shown is the service's.
  const filmOrder = keptId(filmScope(project.id));
  const settledOrder = useRef(filmOrder);
  const [reread, setReread] = useState(0);
  useEffect(() => {
    if (settledOrder.current !== null && filmOrder === null) setReread((n) => n + 1);
    settledOrder.current = filmOrder;
  }, [filmOrder]);
  const unnamed = listed === 'read' ? jobs.filter((j) => j.kind === 'composition' && j.id !== production?.compositionJobId && (isActive(dramaJobStatus(j.state)) || (dramaJobStatus(j.state) === 'interrupted' && !verifiedFilms.has(j.id)))).map((j) => j.id).join() : '';
  useEffect(() => {
    if (unnamed !== '') setReread((n) => n + 1);
  }, [unnamed]);
  // A reread that failed is tried again on the job list's next read (its close beat), until it answers.
  const rereadAgain = useRef(false);
  useEffect(() => {
    if (!rereadAgain.current) return;
    rereadAgain.current = false;
    setReread((n) => n + 1);
  }, [jobs]);
  // The production another window created, not listed yet, is read again on the close beat until
  // it is: this window then composes on it. (One this window creates is its own once answered.)
  const createdElsewhere = creating && joinKept(creationScope(project.id)) === null;
  useEffect(() => {
    if (!createdElsewhere) return;
    const timer = setInterval(() => setReread((n) => n + 1), FOLLOW_CLOSELY_MS);
    return () => clearInterval(timer);
  }, [createdElsewhere]);
  useEffect(() => {
    if (reread === 0) return;
    let live = true;
    listFilmProductions(project.id)
      .then((all) => {
        if (!live) return;
        settleListed(creationScope(project.id), all.map((p) => p.id));
        setProduction(all[all.length - 1] ?? null);
        // A compose whose answer was lost (or came too late to be taken) is settled by the film its
        // production names since, which replaces its failure notice.
        if (filmNamed(all)) setMessage(FILM_WAS_MADE);
      })
      .catch(() => {
        if (live) rereadAgain.current = true;
      });
    return () => {
      live = false;
    };
  }, [project.id, reread]); // eslint-disable-line react-hooks/exhaustive-deps

  const readLocal = useCallback(async (productions: string[]) => {
    const all = await listLocalFilms();
    setLocal(all.filter((f) => productions.includes(f.productionId)));
  }, []);

  // What happened to a lost compose is said until its film is ready to be shown.
  useEffect(() => {
    if (filmReady) setMessage((shown) => (shown === FILM_WAS_MADE ? '' : shown));
  }, [filmReady]);

  // Once the film is ready its manifest must name it; then the copy on this computer is listed.
  useEffect(() => {
    if (!filmReady || !production || !film) return;
    let live = true;
    readJobManifest(film.id)
      .then((m) => {
        if (!live) return;
        if (m.assetId !== film.assetId || m.productionId !== production.id) throw new Error('Invalid cloud production response');
        setManifest(m);
        return readLocal([production.id]);
      })
      .catch((e: unknown) => live && setMessage(failureText(e)));
    return () => {
      live = false;
    };
  }, [filmReady, film?.id, film?.assetId, production?.id, readLocal]); // eslint-disable-line react-hooks/exhaustive-deps

  // The production lists a film it did not have when the kept compose was sent: that film is the
  // answer that never came, so the compose is settled and nothing more is ordered for it.
  // Not while any window sends it: that send's answer settles it.
  const settledByFilm = (kept: PendingCompose, shown: FilmProduction | null | undefined) => {
    if (keptInFlight(filmScope(project.id))) return false;
    if (kept.receipt === '' || kept.productionId !== shown?.id || kept.film === (shown.compositionJobId ?? '')) return false;
    // Its film stays on its way until the job list shows it, so it is not composed again meanwhile.
    if (shown.compositionJobId) answeredAs(filmScope(project.id), shown.compositionJobId);
    else forgetKept(filmScope(project.id));
    return true;
  };
  const filmNamed = (all: readonly FilmProduction[]) => {
    const kept = readPendingCompose(filmScope(project.id));
    return kept !== null && settledByFilm(kept, all.find((p) => p.id === kept.productionId));
  };

  // The credit confirmation, then the compose with the receipt of its estimate. The compose is
  // kept with the film's order until it is answered: a retry after a lost or failed answer sends the
  // same receipt, so the service starts and charges the film once; only a refusal forgets it.
  // `plan`: the film as asked for at the press (see planKept): a film ordered since, in any window,
  // or one another window is sending, leaves it out; `resend`: the kept compose whose answer was
  // lost, asked again with its receipt.
  const askCompose = (pending: PendingCompose, plan: KeptPlan, resend = false) => {
    credits.ask({
      text: pending.selections.length === 1
        ? t('Compose a film of 1 clip. Estimated maximum: {credits} credits; charges follow actual usage.', { credits: pending.maximum })
        : t('Compose a film of {count} clips in storyboard order. Estimated maximum: {credits} credits; charges follow actual usage.', { count: pending.selections.length, credits: pending.maximum }),
      run: async () => {
        // For the account that pressed; another one signed in since sends nothing and keeps nothing.
        checkAccount(plan.scope.account ?? currentIdentity());
        if (!resend) {
          // The service's own account, read again as the confirmation is accepted: a film started
          // since the press (from any window or computer) is not composed beside it, and a list not
          // read orders nothing. A resend is the same receipt: the service answers it with its film.
          try {
            if (filmsComposing(await listDramaJobs(project.id, 'compose'), production?.compositionJobId, verifiedFilms).length > 0) return setMessage(FILM_RUNNING);
          } catch {
            return setMessage(LIST_UNREAD);
          }
        }
        let job: DramaJob;
        try {
          job = await sendKept(plan, () => composeFilm(pending.productionId, pending.receipt), { listedAs: (made) => made.id, receipt: pending });
        } catch (e) {
          // Refused as sent: its receipt is void, and the next attempt asks for a new estimate.
          if (isRefusal(e) && readPendingCompose(plan.scope)?.receipt === pending.receipt) keepReceipt(plan.scope, null);
          // Settled since the press (its film found), or ordered or being sent elsewhere: nothing sent.
          if (leftOut(e)) return setMessage(resend ? FILM_WAS_MADE : FILM_RUNNING);
          throw e;
        }
        setManifest(null);
        setProduction((p) => (p?.id === pending.productionId ? { ...p, compositionJobId: job.id, output: 'visible' } : p));
        if (production?.id !== pending.productionId) {
          listFilmProductions(project.id).then((all) => setProduction(all.find((p) => p.id === pending.productionId) ?? null)).catch(() => undefined);
        }
      },
    });
  };

  // The drama's production, none read here: read again first, as another window may have created
  // it since (it is then this one's, and its film holds this compose back). Else created, under the
  // creation's kept id, so a creation whose answer was lost is created again as the same request.
  const productionToCompose = async (): Promise<FilmProduction> => {
    const all = await listFilmProductions(project.id);
    const found = all[all.length - 1];
    settleFromList(creationScope(project.id), all, (p) => p.id);
    if (found !== undefined) {
      setProduction(found);
      return found;
    }
    const created = await sendKept(creationScope(project.id), (id) => createFilmProduction(project, id), { listedAs: (p) => p.id });
    setProduction(created);
    return created;
  };

  // `again`: the user chose to order a film past one whose answer was lost.
  const compose = async (again = false) => {
    if (missing >= 0) return;
    setMessage('');
    const plan = planKept(filmScope(project.id));
    if (composing) return setMessage(FILM_RUNNING);
    if (lateFilm && !again) return;
    const kept = readPendingCompose(filmScope(project.id));
    const sent = kept !== null && kept.receipt !== '' && kept.productionId === (production?.id ?? kept.productionId);
    const filmWasMade = (shown: FilmProduction | null | undefined) => {
      if (!sent || !settledByFilm(kept, shown)) return false;
      setMessage(FILM_WAS_MADE);
      return true;
    };
    if (!again && filmWasMade(production)) return;
    // Its answer was lost: the same clips ask for the same film, with the same receipt (the service
    // makes one film of it).
    if (sent && !again && sameChoice(kept.selections, choice)) return askCompose(kept, plan, true);
    if (sent && !again) {
      // Other clips: the productions are read first, as the film it made may be listed by now.
      setBusy(true);
      let listed: FilmProduction | undefined;
      try {
        listed = (await listFilmProductions(project.id)).find((p) => p.id === kept.productionId);
      } catch {
        return setMessage(LIST_UNREAD);
      } finally {
        setBusy(false);
      }
      if (listed) setProduction(listed);
      if (filmWasMade(listed ?? production)) return;
      // Not listed: a new film, which the user orders knowingly past the one that may be made.
      return setAskingAgain(true);
    }
    setBusy(true);
    try {
      const current = production ?? (await productionToCompose());
      const chosen = await saveFilmSelections(current.id, choice);
      setProduction(chosen);
      const { maximum, receipt } = await estimateFilm(chosen.id);
      askCompose({ productionId: chosen.id, selections: choice, receipt, maximum, film: chosen.compositionJobId ?? current.compositionJobId ?? '' }, plan);
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setBusy(false);
    }
  };

  // "Verify outcome" of a film whose outcome is unconfirmed: the job list read again; still
  // unconfirmed, the user may compose past it knowingly.
  const verifyFilm = async (filmId: string) => {
    setMessage('');
    setVerifyingFilm(true);
    try {
      const shown = (await listDramaJobs(project.id, 'verify')).find((j) => j.id === filmId);
      if (shown !== undefined && dramaJobStatus(shown.state) === 'interrupted') setVerifiedFilms((v) => new Set(v).add(filmId));
      else onStarted();
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setVerifyingFilm(false);
    }
  };

  const act = async (action: OutputAction) => {
    if (!production || !film) return;
    setDeleting(false);
    setMessage('');
    const done = studio.begin();
    try {
      const output = await setOutput('composition', film.id, action);
      setProduction({ ...production, output });
    } catch (e) {
      setMessage(failureText(e, false));
    } finally {
      done();
    }
  };

  const output = production?.output ?? 'visible';
  return (
    <section className="drama-film">
      <div className="section-head">
        <h2>{t('Film')}</h2>
        <button className="btn primary" type="button" disabled={busy || composing || lateFilm || cloudOff || listed !== 'read' || project.segments.length === 0 || missing >= 0} onClick={() => void compose()}>{t('Compose film')}</button>
      </div>
      <LateOrder scope={filmScope(project.id)} read={async () => (await listDramaJobs(project.id, 'verify')).map((j) => j.id)} onOrderAgain={() => void compose(true)} />
      {message !== '' && (
        <div className={message === FILM_WAS_MADE ? 'notice info' : 'notice error'} role="alert">
          {t(message)}
          {listed === 'failed' && <> <button className="btn small" type="button" onClick={() => setListRound((n) => n + 1)}>{t('Retry')}</button></>}
        </div>
      )}
      {project.segments.length === 0 && <p className="muted">{t('Apply a plan or add segments, then generate their clips.')}</p>}
      {missing >= 0 && project.segments.length > 0 && <p className="muted">{t('Segment {number} has no finished clip yet.', { number: missing + 1 })}</p>}
      <div className="card film-choice">
        {project.segments.map((s, index) => {
          const options = takes(s.id);
          return (
            <label key={s.id} className="field">{t('Clip for segment {number}', { number: index + 1 })}
              <select value={choice[index]!.assetId} disabled={options.length === 0} onChange={(e) => setPicked((p) => ({ ...p, [s.id]: e.target.value }))}>
                {options.length === 0 && <option value="">{t('No finished clip')}</option>}
                {options.map((j, n) => <option key={j.assetId} value={j.assetId}>{t('Take {number}', { number: options.length - n })}</option>)}
              </select>
            </label>
          );
        })}
      </div>
      {film && (
        <div className="card film" data-film={film.state} data-output={output}>
          <div className="plan-head">
            <strong>{production?.title}</strong>
            <span className={`label ${filmReady ? 'configured' : 'unknown'}`}>{t(STATUS_TEXT[dramaJobStatus(film.state)])}</span>
            {filmReady && <span className="label unknown">{t(OUTPUT_LABEL[output])}</span>}
            {dramaJobStatus(film.state) === 'interrupted' && !verifiedFilms.has(film.id) && <button className="btn small" type="button" disabled={verifyingFilm} onClick={() => void verifyFilm(film.id)}>{t('Verify outcome')}</button>}
            {manifest && <ManifestLine manifest={manifest} />}
            <span className="grow" />
            {filmReady && output === 'visible' && <button className="btn small" type="button" onClick={() => void act('hide')}>{t('Hide')}</button>}
            {filmReady && output === 'hidden' && <button className="btn small" type="button" onClick={() => void act('restore')}>{t('Restore')}</button>}
            {filmReady && output !== 'deleted' && <button className="btn small danger" type="button" onClick={() => setDeleting(true)}>{t('Delete')}</button>}
          </div>
          {filmReady && manifest && output === 'visible' && <Clip assetId={film.assetId} title={production?.title ?? project.title} />}
        </div>
      )}
      {local.length > 0 && (
        <>
          <h3>{t('Films on this computer')}</h3>
          <ul className="local-films">{local.map((f) => <LocalFilmRow key={f.id} film={f} />)}</ul>
        </>
      )}
      {deleting && (
        <ConfirmDialog title={t('Delete film')} text={t('Delete this film? The clips it was made from remain.')} confirm={t('Delete')} onCancel={() => setDeleting(false)} onConfirm={() => void act('delete')} />
      )}
      {askingAgain && (
        <ConfirmDialog title={t('Order again')} text={t(ORDER_AGAIN_ASK)} confirm={t('Order again')} onCancel={() => setAskingAgain(false)} onConfirm={() => {
          setAskingAgain(false);
          // The earlier film's id goes only as the new one is sent (see orderAgainKnowingly).
          orderAgainKnowingly(filmScope(project.id));
          void compose(true);
        }} />
      )}
      {credits.dialog}
    </section>
  );
}
