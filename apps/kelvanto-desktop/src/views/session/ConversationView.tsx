// The conversation: its home screen while empty, the streamed answers, tool steps and prompts,
// the composer, and the side panel. Its live data comes from the stream; each of those parts
// lives in a file of its own, and this view joins them and sends what the user writes.
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { currentIdentity } from '../../api/client';
import { getSessionMessages, type ModelChoice } from '../../api/endpoints';
import { useFrame, type ConversationStart } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import { inboxOffered } from '../../frame/sidebar/inboxEntry';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import type { CarriedStop, Outgoing } from '../../stream/sessionStream';
import { Icon } from '../../ui/Icon';
import { ServiceMessage } from '../../ui/ServiceText';
import { getSkills, type Skill } from '../workflows/capabilityApi';
import { pendingPrompt, restoreItems, roundLost, statusText, TASK_CAPABILITIES_ONLY, type ConversationState, type Prompt } from './conversationState';
import { guiding as guidingNow, recheck, retryAfterRead, retryOnOffer, retryReadsFirst, sendWay, stopKeptAtPress, stopRoundAtPress, stopSpent, stopToName, type Recheck, type Rechecked } from './viewRules';
import { capabilityFields, menuChoices } from './capabilities';
import { Composer, type PermissionMode } from './Composer';
import { appendDictated } from './dictation';
import { CHAT_SUGGESTIONS, homeTitle, needsWorkspace, quickStarts, TASK_SUGGESTIONS } from './home';
import type { PromptAnswer } from './Prompts';
import { sendPromptAnswer } from './promptAnswers';
import { branchChat, regenerateAnswer, selectAnswer, setUnattended } from './sessionApi';
import { SidePanel } from './SidePanel';
import { startWithProjectSettings } from './projectRound';
import { ContractConversation } from './ContractConversation';
import { RecordingCards, useRecordings } from './Recordings';
import { useKnowledgeMounts } from './knowledgeMount';
import { useModelPrices } from './modelPrices';
import { shownFor } from './recordings';
import { ThreadItem, type ThreadItemProps } from './ThreadItem';
import { failureReason, useComposer, type Pending } from './useComposer';
import { keepAside as keepAsideFor, keepSent, markStartSent, markStartUsed, startUsed, takeAside, takeSent, type AsideMessage, type UserMessage } from './drafts';
import { useComposerDictation } from './useComposerDictation';
import { useConversationStream } from './useConversationStream';
import { useSidePanelData } from './useSidePanelData';
import { filesOf, keepLost, NOT_RECEIVED_KEY, readLost, removedOf, type LostMessage, type Removed } from './notReceived';
import { WorkspaceTrust } from './WorkspaceTrust';
import './session.css';
import './extras.css';

export interface ConversationProps {
  sessionId: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  models: ModelChoice[];
  preferredModel: string;
  panelOpen: boolean;
  onArtifactCount(count: number): void;
  onTurnDone(): void;
  onTitle(): void;
  onBranch(session: string): void;
  start?: ConversationStart;
}

const INBOX_SWITCH_FAILED = 'Could not change where approvals go. Try again.';
const OPEN_FAILED = 'Could not open this conversation.';
const REREAD_FAILED = 'The rest of this answer could not be read after the connection came back.';
export const RECEIVED_AFTER_ALL = 'The message you removed was received after all and is running. Your edited text stays here.';
const RETRY_CHECK_FAILED = 'Could not check whether this round was answered, so it was not run again. Retry when ready.';

// A message as it was sent: what goes back to the composer if the service refuses it.
type SentMessage = AsideMessage;

// What stays in the composer once the typed text `sent` has gone: text that joined it since (a
// transcript that landed while the project settings were applied) is kept.
function leftAfterSending(now: string, sent: string): string {
  return now.startsWith(sent) ? now.slice(sent.length).trim() : now;
}

// A read of the stored conversation that failed, with the way to read it again.
function ReadFailure(props: { testId: string; text: string; action: string; onAction(): void }) {
  return (
    <div className="notice error" role="alert" data-testid={props.testId}>
      <span className="notice-text">{props.text}</span>
      <button className="btn small" onClick={props.onAction}>
        {props.action}
      </button>
    </div>
  );
}

// How long a Stop may go unanswered before the service is asked again what runs.
export const STOP_RECHECK_MS = 15_000;

// The thread's latest 40 to 79 items always render in full, so the view following the latest
// answer never meets a height the browser only estimated; the items before them are skipped while
// out of view. The boundary moves 40 items at a time, so a new item rarely re-renders an old one.
const LIVE_ITEMS = 40;

// Asks again what runs once `which` has waited STOP_RECHECK_MS; the wait starts again whenever
// `restart` changes while it is armed.
function useRecheck(which: Recheck, armed: boolean, restart: number, client: { current: Rechecked | null }, patch: (p: Partial<ConversationState>) => void) {
  const latestPatch = useRef(patch);
  latestPatch.current = patch;
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => recheck(which, client.current, latestPatch.current), STOP_RECHECK_MS);
    return () => clearTimeout(timer);
  }, [which, armed, restart, client]);
}

export function ConversationView(props: ConversationProps) {
  const { t } = useLocale();
  const { status, personas, newTask, navigate } = useFrame();
  const events = usePageEvents();
  const sendRef = useRef<(text: string, requestId?: string, applied?: boolean) => void>(() => undefined);
  const resumeRef = useRef<(messages: UserMessage[], stop: CarriedStop | null, wentOut: ReadonlySet<string>, retry: string | null) => void>(() => undefined);
  const { state, dispatch, client, loadFailure, reloadMessages, rereadFailure, rereadAgain, holdStop, holdRetry } = useConversationStream(
    props, events, (text, requestId) => sendRef.current(text, requestId), (messages, stop, wentOut, retry) => resumeRef.current(messages, stop, wentOut, retry),
  );
  const recordings = useRecordings();
  // A start already used (the view back with it) leaves the composer as it was left.
  const [start] = useState(() => (startUsed(props.start) ? undefined : props.start));
  useEffect(() => markStartUsed(props.start), [props.start]);
  const composer = useComposer(props.sessionId, start, recordings.tasks);
  const { draft, setDraft, attachments, setAttachments, setNotes, capability, setCapability } = composer;
  const composerInput = useRef<HTMLTextAreaElement>(null);
  // Files the conversation starts with (images another view prepared) join the composer once.
  const startFiles = useRef(start?.requestId ? undefined : start?.files);
  useEffect(() => {
    const files = startFiles.current;
    startFiles.current = undefined;
    if (files && files.length > 0) void composer.addFiles(files);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const dictation = useComposerDictation({
    insert: (text) => setDraft(appendDictated(composer.currentDraft(), text)),
    notify: (message) => setNotes([message]),
    focus: () => composerInput.current?.focus(),
  });
  const [actionError, setActionError] = useState('');
  // While a task's project settings are applied before its round, the composer waits.
  const [applying, setApplying] = useState(false);
  const [applyFailed, setApplyFailed] = useState('');
  const [scrolledUp, setScrolledUp] = useState(false);
  const [skills, setSkills] = useState<Skill[]>([]);
  const automation = useRef(props.start?.automation);
  // The messages sent here, as sent, by request id; kept when the conversation is left.
  const [sentBefore] = useState(() => takeSent(props.sessionId));
  const sent = useRef(sentBefore);
  useEffect(() => {
    const messages = sent.current;
    return () => keepSent(props.sessionId, messages);
  }, [props.sessionId]);
  // Messages the service lost, kept on this computer until the user acts on them: shown again
  // with their card, Retry sending them as they first went out.
  const lostOf = { id: props.sessionId, mode: props.mode, agent: props.agent, workspace: props.workspace };
  useEffect(() => {
    const kept = readLost(props.sessionId);
    for (const m of kept) if (!sent.current.has(m.requestId)) sent.current.set(m.requestId, { text: m.text, attachments: filesOf(m), outgoing: m.outgoing });
    if (kept.length > 0) dispatch({ type: 'keptLost', messages: kept });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.sessionId]);
  // Another window of this page acted on a lost message (removed it, or the service took it sent
  // again): its card goes here too, so that its Retry here cannot send it a second time. Only a
  // message that window's store held before goes (a card just shown here is not stored yet).
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || !event.key.startsWith(NOT_RECEIVED_KEY) || event.oldValue === null) return;
      const kept = new Set(readLost(props.sessionId).map((m) => m.requestId));
      for (const i of latest.current.items) {
        if (i.kind !== 'user' || i.notReceived !== true || i.requestId === undefined || kept.has(i.requestId)) continue;
        if (event.oldValue.includes(JSON.stringify(i.requestId))) dispatch({ type: 'takenBack', requestId: i.requestId });
      }
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [props.sessionId, dispatch]);
  useEffect(() => {
    const kept = readLost(props.sessionId);
    const shown = (id: string) => state.items.some((i) => i.kind === 'user' && i.requestId === id);
    const carded = (id: string) => state.items.some((i) => i.kind === 'user' && i.requestId === id && i.notReceived === true);
    // Sent again with Retry and not acknowledged yet: a reload before the service has it would
    // otherwise lose it.
    const resending = new Set((client.current?.unacknowledgedUserMessages() ?? []).map((m) => m.request_id));
    // Kept and not shown yet (the stored thread is still being read) stays kept; shown, it stays
    // while its card does and, sent again, until the service acknowledges it (a late start ends it).
    const next: LostMessage[] = kept.filter((m) => !shown(m.requestId) || (resending.has(m.requestId) && !carded(m.requestId)));
    for (const i of state.items) {
      if (i.kind !== 'user' || i.notReceived !== true || i.requestId === undefined) continue;
      const requestId = i.requestId;
      const outgoing = sent.current.get(requestId)?.outgoing ?? kept.find((m) => m.requestId === requestId)?.outgoing;
      const files = (sent.current.get(requestId)?.attachments ?? []).flatMap((a) => (a.transport === 'recording' ? [] : [{ name: a.name, size: a.size, transport: a.transport }]));
      // Kept without its files' contents (too large, or kept long enough): it stays so.
      const slim = kept.find((m) => m.requestId === requestId && m.filesLeft === true);
      if (slim) next.push(slim);
      else if (outgoing && outgoing.type === 'user_message') next.push({ requestId, text: i.text, attachments: i.attachments ?? [], outgoing: outgoing as UserMessage, ...(files.length > 0 ? { files } : {}), keptAt: kept.find((m) => m.requestId === requestId)?.keptAt ?? Date.now() });
    }
    if (JSON.stringify(next) !== JSON.stringify(kept)) keepLost(lostOf, next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, props.sessionId]);
  const forgetLost = (requestId: string) => {
    const kept = readLost(props.sessionId);
    if (kept.some((m) => m.requestId === requestId)) keepLost(lostOf, kept.filter((m) => m.requestId !== requestId));
  };
  // A message removed from its card whose round starts after all runs as sent: the text Remove put
  // back is taken out again, unless the user has changed it since (then it stays, and a notice
  // says the message was received after all).
  useEffect(() => {
    const removed = removedOf(props.sessionId);
    for (const [requestId, back] of [...removed]) {
      if (!state.items.some((i) => i.kind === 'user' && i.requestId === requestId && i.notReceived !== true)) continue;
      removed.delete(requestId);
      if (back.where === 'composer' && composer.currentDraft() === back.text) {
        setDraft('');
        setAttachments((all) => all.filter((a) => a.transport === 'recording'));
        setCapability(undefined);
      } else if (back.where === 'aside' && asideNow.current?.text === back.text) {
        setSetAside(null);
      } else {
        setNotes([t(RECEIVED_AFTER_ALL)]);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.items, props.sessionId]);
  const scroller = useRef<HTMLDivElement>(null);
  const pricing = useModelPrices(status.signed_in && status.credits_enabled);
  const knowledge = useKnowledgeMounts(props.sessionId, props.mode === 'task' && status.signed_in);
  const chat = props.mode === 'chat';
  const { project, usage, artifacts } = useSidePanelData(props.sessionId, !chat, state, props.onArtifactCount);
  // The task's tokens as the service counts them, or those streamed here while it has not said.
  const taskTokens = Math.max(usage?.tokens ?? 0, state.tokens);

  // The skills this conversation may use, for the add menu and the "/" picker.
  useEffect(() => {
    if (props.mode !== 'task' || !status.signed_in) return;
    const controller = new AbortController();
    getSkills(props.sessionId, controller.signal).then(setSkills).catch(() => setSkills([]));
    return () => controller.abort();
  }, [props.sessionId, props.mode, status.signed_in]);

  // A refused message goes back into an empty composer with its attachments; over what the user
  // typed since, it waits aside to be restored.
  const [setAside, setSetAside] = useState<SentMessage | null>(() => takeAside(props.sessionId));
  // Leaving the conversation keeps it for the next time it is shown, on this computer too, so that
  // a reload before then does not lose it.
  const asideNow = useRef(setAside);
  asideNow.current = setAside;
  const asideOf = useRef(lostOf);
  asideOf.current = lostOf;
  useEffect(() => () => keepAsideFor(props.sessionId, asideNow.current, asideOf.current), [props.sessionId]);
  // A message already waiting aside stays: the refused ones wait together.
  const keepAside = (original: SentMessage) =>
    setSetAside((aside) =>
      aside
        ? { text: `${aside.text}\n${original.text}`, attachments: [...aside.attachments, ...original.attachments.filter((a) => !aside.attachments.some((x) => x.key === a.key))], capability: aside.capability ?? original.capability }
        : original,
    );
  // A message the service refused, or a Stop kept from being sent, goes back to the user: into
  // the composer, or aside of what is typed there.
  const handBack = (requestId: string): Removed['where'] | null => {
    const original = sent.current.get(requestId);
    if (!original) return null;
    sent.current.delete(requestId);
    if (composer.currentDraft().trim() === '' && !attachments.some((a) => a.transport !== 'recording')) {
      setDraft(original.text);
      setAttachments((all) => [...all.filter((a) => a.transport === 'recording'), ...original.attachments.filter((a) => a.transport !== 'recording')]);
      setCapability(original.capability);
      return 'composer';
    }
    keepAside(original);
    return 'aside';
  };
  useEffect(() => {
    const refused = state.rejected;
    if (!refused) return;
    handBack(refused.requestId);
    // A lost message sent again and refused is back with the user: no longer kept with its card.
    forgetLost(refused.requestId);
    dispatch({ type: 'local', patch: { rejected: null } });
  }, [state.rejected]);
  const restoreAside = () => {
    if (!setAside) return;
    setDraft(draft.trim() === '' ? setAside.text : `${draft}\n${setAside.text}`);
    setAttachments((all) => [...all, ...setAside.attachments.filter((a) => a.transport !== 'recording' && !all.some((x) => x.key === a.key))]);
    if (!capability) setCapability(setAside.capability);
    setSetAside(null);
  };

  useEffect(() => {
    const el = scroller.current;
    if (el && !scrolledUp) el.scrollTop = el.scrollHeight;
  }, [state.items, scrolledUp]);

  const running = state.round === 'running' || state.round === 'restoring';
  const guiding = guidingNow(state);
  const waiting = pendingPrompt(state.items) !== undefined;

  // A recording goes as a recording message with the text as its instruction, not on the stream;
  // also while a round runs: the text is then the recording's instruction, not guidance, and the
  // service holds the message until the round ends.
  const sendWithRecording = (message: string, recording: Pending, typed: string) => {
    const file = recording.file;
    if (!file) return;
    setAttachments((all) => all.filter((a) => a.key !== recording.key));
    setDraft(leftAfterSending(composer.currentDraft(), typed));
    setNotes([]);
    const requestId = recording.requestId ?? crypto.randomUUID();
    recordings
      .send({ requestId, sessionId: props.sessionId, workspace: props.workspace, agent: props.agent, conversationMode: props.mode, text: message }, [file])
      .catch((error: unknown) => {
        // Not taken: the recording goes back to the composer, to be sent again as the same request.
        const reason = failureReason(error, t);
        setAttachments((all) => [...all, { ...recording, requestId }]);
        // What was typed during the upload stays; the instruction then waits aside.
        if (composer.currentDraft().trim() === '') setDraft(message);
        else if (message !== '') keepAside({ text: message, attachments: [] });
        setNotes([t('{name} skipped — {reason}', { name: file.name, reason })]);
      });
  };

  // Every round of a project's task runs on the project's current settings: they are applied
  // first, and a round whose settings could not be applied does not start; the message stays in
  // the composer to be sent again.
  const withProjectSettings = (start: () => void, unsent?: string) => {
    const stream = client.current;
    setApplyFailed('');
    startWithProjectSettings(props.sessionId, project, t, {
      applying: setApplying,
      start: () => { if (client.current === stream) start(); },
      failed: (text) => {
        setApplyFailed(text);
        if (unsent === undefined) return;
        // A message sent for the user lands in the composer, or aside when text is there already
        // (a transcript that arrived meanwhile).
        if (composer.currentDraft().trim() === '') setDraft(unsent);
        else keepAside({ text: unsent, attachments: [] });
      },
    });
  };

  const send = (textToSend: string, givenRequestId?: string, applied = false) => {
    if (applying && !applied) return;
    const message = textToSend.trim();
    const stream = client.current;
    const recording = attachments.find((a) => a.transport === 'recording');
    const way = sendWay(state, { chat, text: message, recording: recording !== undefined, unready: attachments.some((a) => !a.ready), given: givenRequestId !== undefined }, waiting);
    const withRecording = way === 'recording';
    if (!withRecording) {
      if (way === 'nothing' || !stream) return;
      // A chat has no tools: a capability would be silently dropped, so the message is refused.
      if (chat && capability) {
        setNotes([t(TASK_CAPABILITIES_ONLY)]);
        return;
      }
    }
    // Guidance joins the running round; anything else in a task starts one. A message sent for
    // the user (not typed) goes to the composer if it cannot start.
    if (!chat && !guiding && !applied) {
      return withProjectSettings(() => sendRef.current(textToSend, givenRequestId, true), givenRequestId ? message : undefined);
    }
    if (withRecording) return sendWithRecording(message, recording!, textToSend);
    if (!stream) return;
    const steering = way === 'guidance';
    const carried = attachments.filter((a) => a.transport !== 'recording');
    // A removed message sent again unchanged is that message: its own request id lets the service
    // run it once should it have taken it after all.
    const removed = [...removedOf(props.sessionId)].find(([, r]) => r.where === 'composer' && r.text === message && (r.files ?? []).join(' ') === carried.map((a) => a.key).join(' '))?.[0];
    if (removed !== undefined) removedOf(props.sessionId).delete(removed);
    const requestId = givenRequestId ?? removed ?? crypto.randomUUID();
    const payloads = carried.map((a) => a.payload!);
    dispatch({ type: 'send', text: message, requestId, attachments: carried.map((a) => a.name), steering });
    const withSkill = chat ? {} : capabilityFields(capability);
    setCapability(undefined);
    const base: Outgoing & { request_id: string } = {
      type: 'user_message', request_id: requestId, text: message, ...(state.model ? { model: state.model } : {}), ...(payloads.length ? { attachments: payloads } : {}), ...withSkill,
    };
    const outgoing = chat ? base : steering ? { ...base, steering: true, auto_route: true } : { ...base, mode: state.mode, auto_route: true };
    sent.current.set(requestId, { text: message, attachments, capability, outgoing });
    stream.userMessage(outgoing);
    if (givenRequestId) markStartSent(givenRequestId);
    // A message sent for the user was never in the composer: what is there stays.
    setDraft(givenRequestId ? composer.currentDraft() : leftAfterSending(composer.currentDraft(), textToSend));
    // A recording is not part of the message; it stays in the composer.
    setAttachments((all) => all.filter((a) => a.transport === 'recording'));
    setNotes([]);
  };
  sendRef.current = send;

  // Messages sent before the conversation was last left that the service never acknowledged go
  // out again as they were (the service knows a message it has by its request id); a refusal
  // hands their text back like any other.
  resumeRef.current = (messages, stop, wentOut, retry) => {
    const stream = client.current;
    if (!stream) return;
    for (const m of messages) {
      const message = typeof m.text === 'string' ? m.text : '';
      // Kept as the user sent it, files included, when this conversation sent it before.
      const original = sent.current.get(m.request_id);
      if (!original) sent.current.set(m.request_id, { text: message, attachments: [], outgoing: m });
      // Shown once: a view that stays (and so already shows it) only sends it again.
      if (!state.items.some((i) => i.kind === 'user' && i.requestId === m.request_id)) {
        const names = (original?.attachments ?? []).map((a) => a.name);
        dispatch({ type: 'send', text: message, requestId: m.request_id, attachments: names, steering: m.steering === true });
      }
      stream.userMessage(m, wentOut.has(m.request_id));
    }
    // The Stop pressed before the conversation was left is still asked, for the round it named.
    if (stop !== null) {
      stopNamed.current = typeof stop.message.request_id === 'string' ? stop.message.request_id : null;
      stopKept.current = true;
      stream.resumeStop(stop);
      // Its round may have ended while the conversation was not shown, and another started: the
      // stored thread read on showing it says whether the Stop still goes out.
      stream.holdStop();
      dispatch({ type: 'local', patch: { stopRequested: true } });
    }
    // A Retry that went out before the conversation was left is still asked: its round's start,
    // under the service's own id, runs that message again.
    if (retry !== null) dispatch({ type: 'local', patch: { retryAsked: true, retryCarried: retry } });
  };

  const retryNow = () => {
    const stream = client.current;
    if (!stream || applying) return;
    // After a stream failure the connection is reopened; otherwise the last turn runs again. A
    // retry carries no request id, so the round runs from here on and offers no second retry
    // until it fails again. Pressed while the connection is down, it waits for the stored thread
    // read back: the service runs its last round again, and another may have run meanwhile.
    const again = () => {
      if (!latest.current.connected) {
        client.current?.retry('turn');
        holdRetry();
        return;
      }
      // The retried round reports its own failure, if it fails again.
      dispatch({ type: 'local', patch: { failureNotice: null } });
      dispatch({ type: 'retried' });
      client.current?.retry('turn');
    };
    if (state.streamBlocked) {
      dispatch({ type: 'local', patch: { failureNotice: null } });
      stream.retry('connection');
    }
    else if (chat) again();
    else withProjectSettings(again);
  };
  const retryNowRef = useRef(retryNow);
  retryNowRef.current = retryNow;
  const latest = useRef(state);
  latest.current = state;
  // A round this page called lost in a gap may have been answered after all: Retry reads the
  // stored conversation first, shows a stored answer, and runs the round again only when none is
  // stored. A read that fails, or answers once the connection is down or another account signed
  // in, runs nothing: whether the service runs the round is not known.
  const retryCheck = useRef<AbortController | null>(null);
  const [retryCheckFailure, setRetryCheckFailure] = useState<unknown>(null);
  useEffect(() => () => retryCheck.current?.abort(), []);
  useEffect(() => {
    if (!roundLost(state)) setRetryCheckFailure(null);
  }, [state]);
  const retry = () => {
    if (!client.current || applying || retryCheck.current) return;
    setRetryCheckFailure(null);
    if (!retryReadsFirst(state)) return retryNow();
    const check = new AbortController();
    retryCheck.current = check;
    const account = currentIdentity();
    getSessionMessages(props.sessionId, check.signal)
      .then((messages) => {
        if (check.signal.aborted || currentIdentity() !== account) return;
        const stored = restoreItems(messages);
        const now = latest.current;
        dispatch({ type: 'reconcile', items: stored, gap: null });
        const after = retryAfterRead(now, stored);
        if (after === 'unknown') throw new Error('The connection is down.');
        if (after === 'run') retryNowRef.current();
      })
      .catch((error: unknown) => !check.signal.aborted && setRetryCheckFailure(error ?? new Error('unknown')))
      .finally(() => {
        if (retryCheck.current === check) retryCheck.current = null;
      });
  };

  const answer = (prompt: Prompt, a: PromptAnswer) => {
    const stream = client.current;
    if (!stream) return;
    const done = sendPromptAnswer(stream, props.sessionId, prompt, a);
    if (done) dispatch({ type: 'resolve', id: prompt.id, answer: done.label, approved: done.approved });
  };

  // Retry and New chat belong to the failure of the round as it stands: once a later round ran
  // on, the last message they would run again is not the one that failed.
  const settledBefore = Math.floor(Math.max(0, state.items.length - LIVE_ITEMS) / LIVE_ITEMS) * LIVE_ITEMS;
  const lastWarning = [...state.items].reverse().find((i) => i.kind === 'notice' && i.level === 'warn')?.id;
  const answerTurn = (id: string) => state.items.filter((i) => i.kind === 'assistant').findIndex((i) => i.id === id) + 1;
  const chatAction = async (work: () => Promise<void>, failure: string) => {
    setActionError('');
    try {
      await work();
    } catch (error) {
      setActionError(presentFailure(failure, error, t));
    }
  };

  // The thread's items get the same handlers on every render (each calls the latest of this
  // render's actions), so an item whose content did not change is not rendered again.
  const actions = {
    onAnswer: answer,
    onOpenInbox: () => navigate({ view: 'inbox' }),
    onStop: () => stop(),
    onRetry: retry,
    onNewChat: () => newTask({ mode: props.mode }),
    onBranch: (id: string) =>
      void chatAction(async () => {
        const next = await branchChat(props.sessionId, answerTurn(id));
        props.onBranch(next);
      }, 'Could not branch this chat. Try again.'),
    onRegenerate: (id: string) => void chatAction(() => regenerateAnswer(props.sessionId, answerTurn(id), state.model), 'Could not create a new answer. Try again.'),
    onSwitch: (id: string, to: number) => void chatAction(() => selectAnswer(props.sessionId, answerTurn(id), to), 'Could not switch the answer. Try again.'),
    // A message the service lost goes again as it was sent, under its own request id: should the
    // service have it after all, it knows it by that id and runs it once.
    onResend: (requestId: string) => {
      const outgoing = sent.current.get(requestId)?.outgoing;
      const stream = client.current;
      if (!stream || !outgoing) return;
      dispatch({ type: 'resent', requestId });
      stream.userMessage(outgoing);
    },
    onTakeBack: (requestId: string) => {
      const text = state.items.flatMap((i) => (i.kind === 'user' && i.requestId === requestId ? [i.text] : []))[0];
      const files = (sent.current.get(requestId)?.attachments ?? []).filter((a) => a.transport !== 'recording').map((a) => a.key);
      dispatch({ type: 'takenBack', requestId });
      forgetLost(requestId);
      const where = handBack(requestId);
      if (where !== null && text !== undefined) removedOf(props.sessionId).set(requestId, { text, where, files });
    },
  } satisfies Partial<ThreadItemProps>;
  const latestActions = useRef(actions);
  latestActions.current = actions;
  const itemActions = useMemo(
    () => ({
      onAnswer: (...a: Parameters<typeof actions.onAnswer>) => latestActions.current.onAnswer(...a),
      onOpenInbox: () => latestActions.current.onOpenInbox(),
      onStop: () => latestActions.current.onStop(),
      onRetry: () => latestActions.current.onRetry(),
      onNewChat: () => latestActions.current.onNewChat(),
      onBranch: (id: string) => latestActions.current.onBranch(id),
      onRegenerate: (id: string) => latestActions.current.onRegenerate(id),
      onSwitch: (id: string, to: number) => latestActions.current.onSwitch(id, to),
      onResend: (requestId: string) => latestActions.current.onResend(requestId),
      onTakeBack: (requestId: string) => latestActions.current.onTakeBack(requestId),
    }),
    [],
  );

  const choices = menuChoices(status.member_policy, skills);
  const onModel = (model: string) => {
    dispatch({ type: 'local', patch: { model } });
    client.current?.setModel(model);
  };
  const onMode = (mode: PermissionMode) => {
    dispatch({ type: 'local', patch: { mode } });
    client.current?.setMode(mode);
  };
  const onUnattended = (want: boolean) => {
    setUnattended(props.sessionId, want)
      .then((now) => {
        dispatch({ type: 'local', patch: { unattended: now } });
        // Approvals now wait in the Inbox, so the way there is shown.
        if (now) events.emit('kelvanto:inbox-unlock');
      })
      .catch((error: unknown) => setNotes([presentFailure(INBOX_SWITCH_FAILED, error, t)]));
  };
  // The round the last Stop named: once the page learns that another round runs (the named one
  // ended unheard), the Stop still asked goes out again naming that one.
  const stopNamed = useRef<string | null>(null);
  // Whether that Stop was pressed while the connection was down or before the view was left.
  const stopKept = useRef(false);
  useEffect(() => {
    // A Stop whose connection went before it was answered is kept from then on.
    if (!state.connected) stopKept.current = true;
    // A kept Stop for a round now over is spent, never moved to the round that runs now.
    if (stopSpent(state, stopNamed.current, stopKept.current)) {
      client.current?.dropStop();
      dispatch({ type: 'local', patch: { stopRequested: false } });
      return;
    }
    const round = stopToName(state, stopNamed.current, stopKept.current);
    if (round === null) return;
    stopNamed.current = round;
    client.current?.interrupt({}, round);
  }, [state.stopRequested, state.connected, state.roundRequest, client]);
  const stop = () => {
    // A Stop ends the wait for a retry: its own recheck says what runs, and the round ends stopped.
    const stream = client.current;
    if (!stream) return;
    stopNamed.current = state.roundRequest;
    stopKept.current = stopKeptAtPress(state);
    const withheld = stream.interrupt({}, stopRoundAtPress(state));
    // Pressed while the connection is down: the round may end meanwhile, and another start; the
    // Stop goes out once the stored thread, read back, shows its round still running.
    holdStop();
    // (A Retry held for the connection is dropped with it: the Stop is the user's word now.)
    dispatch({ type: 'local', patch: { stopRequested: true, retryWaiting: null, retryHeld: false } });
    if (withheld.messages.length > 0 || withheld.retry) {
      dispatch({ type: 'withheld', requestIds: withheld.messages.map((m) => m.request_id), retry: withheld.retry });
      withheld.messages.forEach((m) => handBack(m.request_id));
    }
  };
  // A Stop the service never answers (its round had already ended when a refusal said one ran, or
  // the connection went silent) would wait for ever: the stream is opened again, and its "ready"
  // says what really runs; a Stop sent again there is waited for again. A retry the service never
  // answers would show the round running until Stop: after the same wait the stream is opened
  // again, and a "ready" with nothing running fails the retry, which offers Retry again. A "ready"
  // that came while a message was on its way said nothing of its round: when nothing of it follows
  // (the service had run it already, and only acknowledges it again), the stream is opened again
  // after the same wait, and that "ready" says what became of it.
  const patch = (p: Partial<typeof state>) => dispatch({ type: 'local', patch: p });
  useRecheck('stop', state.stopRequested, state.stopResent, client, patch);
  useRecheck('retry', state.retryWaiting === 'sent', 0, client, patch);
  useRecheck('unsure', state.unsure > 0, state.unsure, client, patch);

  const shownRecordings = shownFor(recordings.tasks, props.sessionId);
  const empty = state.items.length === 0 && !state.opening && shownRecordings.length === 0 && loadFailure === null;
  const status_ = statusText(state, props.mode);
  const cards = quickStarts(status.member_policy);
  const workspaceAssistant = !chat && needsWorkspace(props.agent, personas);

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    void composer.addFiles(Array.from(e.dataTransfer.files));
  };
  return (
    <div className="conversation-layout">
      <div className="conversation" data-round={state.round} onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
        {automation.current ? (
          <div className="automation-banner" data-testid="automation-banner">
            <Icon name="Clock" size={15} />
            <strong>{t('Scheduled run')}</strong>
            <span>{automation.current.title}</span>
            <span className="muted">{t('started by an automation')}</span>
            <span className="spacer" />
            <button className="btn small" onClick={() => navigate({ view: 'scheduled', automationId: automation.current?.id })}>
              {t('Back to runs')}
            </button>
          </div>
        ) : null}
        <ContractConversation sessionId={props.sessionId} items={state.items} />
        {state.trustRequired && state.trustPath && !chat ? (
          <WorkspaceTrust path={state.trustPath} onDone={() => dispatch({ type: 'local', patch: { trustRequired: false } })} />
        ) : null}
        <div
          className="messages"
          ref={scroller}
          onScroll={(e) => {
            const el = e.currentTarget;
            setScrolledUp(el.scrollHeight - el.scrollTop - el.clientHeight > 80);
          }}
        >
          {state.opening ? <div className="status-line">{t('Opening conversation…')}</div> : null}
          {loadFailure !== null ? <ReadFailure testId="open-failure" text={presentFailure(OPEN_FAILED, loadFailure, t)} action={t('Retry')} onAction={reloadMessages} /> : null}
          {empty ? (
            <div className="home">
              <h1>{t(homeTitle(props.mode, props.agent))}</h1>
              {chat ? (
                <div className="suggestions" aria-label={t('Chat suggestions')}>
                  {CHAT_SUGGESTIONS.map((s) => (
                    <button key={s.title} className="suggestion" onClick={() => setDraft(t(s.text) + ' ')}>
                      <Icon name="MessageSquare" />
                      <span>
                        <strong>{t(s.title)}</strong>
                      </span>
                    </button>
                  ))}
                </div>
              ) : (
                <>
                  <div className="suggestions quick-starts">
                    {cards.map((c) => (
                      <button key={c.id} className="suggestion" disabled={!c.enabled} title={c.enabled ? '' : t(c.reason)} onClick={() => {
                          setDraft(t(c.instruction));
                          setCapability({ skill: c.skill, source: 'workflow', workflowId: c.workflow });
                        }}
                      >
                        <Icon name={c.id === 'image' ? 'Sparkles' : c.id === 'website' ? 'LayoutGrid' : c.id === 'office' ? 'FileText' : 'Clapperboard'} />
                        <span>
                          <strong>{t(c.title)}</strong>
                          {!c.enabled ? <span className="muted">{t(c.reason)}</span> : null}
                        </span>
                      </button>
                    ))}
                  </div>
                  {workspaceAssistant && props.agent !== 'cowork' ? (
                    <div className="try-tasks">
                      <div className="muted">{t('Try a task')}</div>
                      {TASK_SUGGESTIONS.map((s) => (
                        <button key={s} className="btn small" onClick={() => setDraft(t(s))}>
                          {t(s)}
                        </button>
                      ))}
                    </div>
                  ) : null}
                </>
              )}
            </div>
          ) : (
            <div className="thread" aria-live="polite">
              {state.items.map((item, index) => (
                <ThreadItem
                  key={item.id}
                  sessionId={props.sessionId}
                  item={item}
                  chat={chat}
                  latest={item.id === lastWarning && retryOnOffer(state)}
                  settled={index < settledBefore}
                  inInbox={state.unattended}
                  {...itemActions}
                />
              ))}
              {retryCheckFailure !== null ? (
                <div className="notice error" role="alert" data-testid="retry-check-failure">
                  <span className="notice-text">{presentFailure(RETRY_CHECK_FAILED, retryCheckFailure, t)}</span>
                </div>
              ) : null}
              {rereadFailure !== null ? (
                <ReadFailure testId="reread-failure" text={presentFailure(REREAD_FAILED, rereadFailure, t)} action={t('Read again')} onAction={rereadAgain} />
              ) : null}
              <RecordingCards recordings={recordings} sessionId={props.sessionId} />
              {actionError ? <div className="notice error">{actionError}</div> : null}
            </div>
          )}
        </div>
        {scrolledUp ? (
          <button className="btn small jump-latest" onClick={() => setScrolledUp(false)}>
            {t('Jump to latest')}
          </button>
        ) : null}
        <div className="status-line" data-testid="round-status">
          {running || waiting || state.compacting ? <span className="boot-spinner" style={{ width: 14, height: 14 }} /> : null}
          <span>{status_ ? t(status_) : ''}</span>
          {running && state.progress ? <span className="muted" data-testid="round-progress">{state.progress}</span> : null}
          {!state.connected ? <span className="badge">{t('Connecting…')}</span> : null}
        </div>
        <div className="composer-wrap">
          {setAside ? (
            <div className="notice info" data-testid="refused-message">
              <span className="notice-text">
                {setAside.reason ? (
                  <>
                    {t('Your message was not sent:')} <ServiceMessage text={setAside.reason} />
                  </>
                ) : (
                  t('Your message was not sent. What you typed since is kept.')
                )}
              </span>
              <button className="btn small" onClick={restoreAside}>
                {t('Restore')}
              </button>
              <button className="btn small ghost" onClick={() => setSetAside(null)}>
                {t('Dismiss')}
              </button>
            </div>
          ) : null}
          <Composer
            composer={composer}
            dictation={dictation}
            inputRef={composerInput}
            chat={chat}
            agent={props.agent}
            guiding={guiding}
            stoppable={running || (state.round === 'waiting' && !waiting)}
            waiting={waiting}
            applying={applying}
            applyFailed={applyFailed}
            models={props.models}
            pricing={pricing}
            model={state.model}
            mode={state.mode}
            unattended={state.unattended}
            offerInbox={inboxOffered()}
            knowledge={knowledge}
            choices={choices}
            usageTokens={taskTokens}
            contextPercent={usage?.contextPercent ?? null}
            onModel={onModel}
            onMode={onMode}
            onUnattended={onUnattended}
            onSend={() => send(draft)}
            onStop={stop}
          />
        </div>
      </div>
      {props.panelOpen && !chat ? <SidePanel sessionId={props.sessionId} state={state} artifacts={artifacts} project={project} taskTokens={taskTokens} /> : null}
    </div>
  );
}
