// The stream's effects on the open conversation: the stream client for its id, the events it
// hands to the conversation state, the stored messages read back on opening, and whether the
// session sends its approvals to the Inbox.
import { useCallback, useEffect, useReducer, useRef, useState, type Dispatch, type MutableRefObject } from 'react';
import { getSessionMessages } from '../../api/endpoints';
import { ProductRequestError } from '../../api/errors';
import type { ConversationStart } from '../../frame/FrameContext';
import type { PageEvents } from '../../frame/pageEvents';
import { SessionStreamClient, type CarriedStop } from '../../stream/sessionStream';
import { sessionStreamUrl } from '../../stream/socket';
import { conversationReducer, initialConversation, restoreItems, type ConversationAction, type ConversationState, type Item } from './conversationState';
import { keepGuidance, keepHeldRetry, keepRetry, keepStop, keepUnacknowledged, keepWaiting, markWentOut, readGuidance, startSent, takeHeldRetry, takeRetry, takeStop, takeUnacknowledged, takeWentOut, type UserMessage } from './drafts';
import { getUnattended } from './sessionApi';
import { ENDED } from './roundState';
import { holdRetryAtPress, holdStopAtPress, ownGuidance, retryToCarry, settleHeldRetry, settleHeldStop as settleHeld } from './viewRules';
import { awaitTurnEnd, followTurnEnds } from './turnEnds';

// How long a read of the stored thread that something waits on (events held aside, a kept Stop)
// may take before it counts as failed.
export const SETTLING_READ_LIMIT_MS = 5_000;

export interface StreamProps {
  sessionId: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  preferredModel: string;
  start?: ConversationStart;
  onTurnDone(): void;
  onTitle(): void;
}

export interface ConversationStream {
  state: ConversationState;
  dispatch: Dispatch<ConversationAction>;
  client: MutableRefObject<SessionStreamClient | null>;
  // Why the stored messages could not be read, until they are read again.
  loadFailure: unknown;
  reloadMessages(): void;
  // Why the rest of a round lost to a dropped connection could not be read back, until it is.
  rereadFailure: unknown;
  rereadAgain(): void;
  // Holds the Stop just pressed while the connection is not up for the word of the stored thread:
  // of a read still to come, or (when none is) of the read that last answered.
  holdStop(): void;
  // Holds the Retry just queued while the connection is not up (see `holdRetryAtPress`).
  holdRetry(): void;
}

// `sendStart` sends a message started for the user (an automation run) once the client exists;
// `resume` sends again the messages of an earlier client that the service never acknowledged, and
// the Stop it held that may never have reached the service, and the message a Retry that went out
// before it was closed runs again (its round not started yet); a Retry it still held for the
// connection is held again here.
export function useConversationStream(
  props: StreamProps,
  events: PageEvents,
  sendStart: (text: string, requestId: string) => void,
  resume: (messages: UserMessage[], stop: CarriedStop | null, wentOut: ReadonlySet<string>, retry: string | null) => void,
): ConversationStream {
  const [state, dispatch] = useReducer(conversationReducer, { ...initialConversation, model: props.preferredModel, opening: !props.isNew, kind: props.mode });
  const client = useRef<SessionStreamClient | null>(null);
  const callbacks = useRef(props);
  callbacks.current = props;
  const starter = useRef(sendStart);
  starter.current = sendStart;
  const resumer = useRef(resume);
  resumer.current = resume;

  useEffect(() => {
    const conversation = { id: props.sessionId, mode: props.mode, agent: props.agent, workspace: props.workspace };
    const url = sessionStreamUrl(props.sessionId, props.workspace, props.agent, props.mode);
    const stream = new SessionStreamClient(props.sessionId, url, {
      onEvent: (event) => {
        const refused = event.type === 'input_rejected' ? event.data.request_id : undefined;
        const foreign = typeof refused === 'string' && refused !== '' && !stream.sentHere(refused);
        dispatch({ type: 'event', event, pending: stream.hasPendingTurnInput(), session: props.sessionId, queued: stream.queuedPromptAnswers(), stopOutstanding: stream.stopOutstanding(), stopUnheeded: stream.stopUnheeded(), ...(foreign ? { foreign } : {}) });
        if (['input_ack', 'turn_start', 'input_rejected'].includes(event.type)) keepWaiting(conversation, stream.unacknowledgedUserMessages());
        followTurnEnds(props.sessionId, event);
        if (event.type === 'turn_done') callbacks.current.onTurnDone();
        if (event.type === 'session_title') callbacks.current.onTitle();
        if (event.type === 'memory_saved') events.emit('kelvanto:memory-changed');
      },
      onClose: () => dispatch({ type: 'disconnected' }),
      onSending: (message) => markWentOut(conversation, message),
    });
    client.current = stream;
    stream.rememberGuidance(readGuidance(props.sessionId));
    stream.open();
    const carried = takeUnacknowledged(props.sessionId);
    const wentOut = takeWentOut(props.sessionId);
    const stop = takeStop(props.sessionId);
    const retry = takeRetry(props.sessionId);
    const heldRetry = takeHeldRetry(props.sessionId);
    if (carried.length > 0 || stop !== null || retry !== null) resumer.current(carried, stop, wentOut, retry);
    // Behind what it was pressed after, it waits for the thread read on showing the conversation.
    if (heldRetry !== null) {
      stream.retry('turn');
      stream.holdRetry(heldRetry.round);
      dispatch({ type: 'local', patch: { retryHeld: true } });
    }
    const start = callbacks.current.start;
    if (start?.onTurnEnd) awaitTurnEnd(props.sessionId, start.onTurnEnd, start.requestId);
    // A run's first message goes out once, however often its conversation is shown.
    if (start?.requestId && !carried.some((m) => m.request_id === start.requestId) && !startSent(start.requestId)) starter.current(start.prompt, start.requestId);
    return () => {
      keepUnacknowledged(props.sessionId, stream.unacknowledgedUserMessages(), (id) => stream.sentHere(id));
      keepStop(props.sessionId, stream.unansweredStop());
      keepGuidance(props.sessionId, stream.guidanceSent());
      keepRetry(props.sessionId, retryToCarry(latest.current, stream.retryUnsent()));
      if (stream.retryIsHeld()) keepHeldRetry(props.sessionId, { round: stream.heldRetryRound() });
      stream.close();
      client.current = null;
    };
  }, [props.sessionId, props.workspace, props.agent, props.mode, props.isNew, events]);

  // The stored thread as the page shows it: guidance this page gave (here or before the
  // conversation was last left), which the service stores as a plain message, is guidance still, no
  // round of its own.
  const readBack = (messages: Parameters<typeof restoreItems>[0]) => ownGuidance(restoreItems(messages), client.current?.guidanceSent() ?? new Set());
  // What waits to be acknowledged is kept on this computer as it is sent (a message shows in the
  // thread as it goes) and dropped as the service takes it: a reload sends what it had not.
  useEffect(() => {
    const stream = client.current;
    if (stream) keepWaiting({ id: props.sessionId, mode: props.mode, agent: props.agent, workspace: props.workspace }, stream.unacknowledgedUserMessages());
  }, [state.items, props.sessionId, props.mode, props.agent, props.workspace]);

  // A Stop kept while the connection was down or the conversation not shown waits for the stored
  // thread read back: it goes out unless the thread shows its round over (then it is spent, and
  // the round that runs now offers Stop again). A read that fails or outlasts the time limit
  // cannot tell: the Stop goes out, naming its round.
  const latest = useRef(state);
  latest.current = state;
  // So does a Retry pressed while the connection was down: it goes only if the round it retries is
  // still the thread's last.
  const settleHeldStop = useCallback((stored: Item[] | null) => {
    if (settleHeld(client.current, latest.current, stored)) dispatch({ type: 'local', patch: { stopRequested: false } });
    const retried = settleHeldRetry(client.current, latest.current, stored);
    if (retried !== null) dispatch({ type: 'retryReleased', goes: retried === 'retried' });
  }, []);

  // The reads of the stored thread a held Stop can wait for: how many are under way (on opening),
  // and what the last one that answered held (null: it failed). A read-back of a gap is still to
  // come while the gap is (it is read at the next "ready").
  const reading = useRef(0);
  const lastRead = useRef<Item[] | null>(null);
  const readAnswered = useCallback((stored: Item[] | null) => {
    lastRead.current = stored;
    settleHeldStop(stored);
  }, [settleHeldStop]);
  // A Stop pressed while the connection is down waits for a read still to come, or none.
  const holdStop = useCallback(() => {
    if (holdStopAtPress(client.current, latest.current, reading.current, lastRead.current)) dispatch({ type: 'local', patch: { stopRequested: false } });
  }, []);
  const holdRetry = useCallback(() => {
    dispatch({ type: 'local', patch: { retryHeld: true } });
    const retried = holdRetryAtPress(client.current, latest.current, reading.current, lastRead.current);
    if (retried !== null) dispatch({ type: 'retryReleased', goes: retried === 'retried' });
  }, []);

  // A conversation still new here may be stored by now (its first message went out): for a kept
  // Stop or Retry, its thread is read all the same; one the service does not have cannot tell.
  useEffect(() => {
    if (!props.isNew || !(client.current?.stopIsHeld() || client.current?.retryIsHeld())) return;
    const controller = new AbortController();
    const late = setTimeout(() => settleHeldStop(null), SETTLING_READ_LIMIT_MS);
    reading.current += 1;
    let done = false;
    const finish = () => {
      if (!done) reading.current -= 1;
      done = true;
    };
    getSessionMessages(props.sessionId, controller.signal)
      .then((messages) => {
        if (controller.signal.aborted) return;
        finish();
        readAnswered(readBack(messages));
      })
      .catch(() => {
        if (controller.signal.aborted) return;
        finish();
        readAnswered(null);
      })
      .finally(() => clearTimeout(late));
    return () => {
      finish();
      controller.abort();
      clearTimeout(late);
    };
  }, [props.sessionId, props.isNew, settleHeldStop, readAnswered]);

  // The stored messages of a conversation that exists; a failed read says so and can be repeated.
  const [loadFailure, setLoadFailure] = useState<unknown>(null);
  const [loads, setLoads] = useState(0);
  const reloadMessages = useCallback(() => setLoads((n) => n + 1), []);
  useEffect(() => {
    if (props.isNew) return;
    let cancelled = false;
    setLoadFailure(null);
    if (loads > 0) dispatch({ type: 'local', patch: { opening: true } });
    const late = setTimeout(() => settleHeldStop(null), SETTLING_READ_LIMIT_MS);
    reading.current += 1;
    const finish = () => {
      if (!cancelled) reading.current -= 1;
      cancelled = true;
    };
    getSessionMessages(props.sessionId)
      .then((messages) => {
        if (cancelled) return;
        finish();
        const items = readBack(messages);
        dispatch({ type: 'reconcile', items, gap: null });
        readAnswered(items);
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        finish();
        setLoadFailure(error ?? new Error('unknown'));
        dispatch({ type: 'local', patch: { opening: false } });
        readAnswered(null);
      })
      .finally(() => clearTimeout(late));
    return () => {
      finish();
      clearTimeout(late);
    };
  }, [props.sessionId, props.isNew, loads, settleHeldStop, readAnswered]);

  // After any gap in the stream, once it is ready again, what it missed is read back from the
  // stored conversation (the list learns of a round that ended meanwhile). A failed read says so,
  // and can be repeated: what is shown may be cut off.
  const gap = state.connected ? state.gap : null;
  const [rereadFailure, setRereadFailure] = useState<unknown>(null);
  const [rereads, setRereads] = useState(0);
  const rereadAgain = useCallback(() => setRereads((n) => n + 1), []);
  const ended = ENDED.includes(state.round);
  useEffect(() => {
    if (gap !== null && ended) callbacks.current.onTurnDone();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [gap]);
  useEffect(() => {
    setRereadFailure(null);
    if (gap === null) return;
    const controller = new AbortController();
    const late = setTimeout(() => settleHeldStop(null), SETTLING_READ_LIMIT_MS);
    // A session the service has not stored yet (nothing was sent in a new conversation) has
    // nothing to read back.
    getSessionMessages(props.sessionId, controller.signal)
      .catch((error: unknown) => {
        if (error instanceof ProductRequestError && error.status === 404) return [];
        throw error;
      })
      .then((messages) => {
        if (controller.signal.aborted) return;
        const items = readBack(messages);
        dispatch({ type: 'reconcile', items, gap });
        readAnswered(items);
      })
      .catch((error: unknown) => {
        if (controller.signal.aborted) return;
        setRereadFailure(error ?? new Error('unknown'));
        readAnswered(null);
      })
      .finally(() => clearTimeout(late));
    return () => {
      controller.abort();
      clearTimeout(late);
    };
  }, [gap, props.sessionId, rereads, settleHeldStop, readAnswered]);

  // Pieces or ends of a round the page has no message for wait aside until the stored thread says
  // whether that round runs or is over: it is read once for those held since the last read.
  // A read that gets no answer in time (a busy service) fails like any: what was held is placed by
  // position, and its late answer is not heard.
  const heldFirst = state.connected ? state.aside[0] : undefined;
  useEffect(() => {
    if (heldFirst === undefined) return;
    const controller = new AbortController();
    const late = setTimeout(() => {
      controller.abort();
      dispatch({ type: 'unread' });
    }, SETTLING_READ_LIMIT_MS);
    getSessionMessages(props.sessionId, controller.signal)
      .then((messages) => !controller.signal.aborted && dispatch({ type: 'reconcile', items: readBack(messages), gap: null }))
      .catch(() => !controller.signal.aborted && dispatch({ type: 'unread' }))
      .finally(() => clearTimeout(late));
    return () => {
      controller.abort();
      clearTimeout(late);
    };
  }, [heldFirst, props.sessionId]);

  // Whether approvals go to the Inbox is the session's own setting, read back when it opens.
  const chat = props.mode === 'chat';
  useEffect(() => {
    if (chat || props.isNew) return;
    const controller = new AbortController();
    getUnattended(props.sessionId, controller.signal)
      .then((unattended) => dispatch({ type: 'local', patch: { unattended } }))
      .catch(() => undefined);
    return () => controller.abort();
  }, [props.sessionId, props.isNew, chat]);

  return { state, dispatch, client, loadFailure, reloadMessages, rereadFailure, rereadAgain, holdStop, holdRetry };
}
