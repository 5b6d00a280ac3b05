// The conversation view's own decisions, kept out of the component so that the view and the model
// test of the conversation (conversationModel.test.ts) run the same ones: what Send does with what
// the composer holds, what Retry does on a round lost in a gap, and what the view asks again once
// the service has been silent for a while.
import { reconcile, retriedMessage, roundLost, storedRoundOver, type ConversationState, type Item } from './conversationState';
import { startsRound } from './reconcile';

// What Send does: the text goes as the instruction of a recording in the composer (also while a
// round runs: the service holds a recording message until the round ends), as guidance to the
// round that runs, or as a message of its own; or nothing is sent and the composer stays whole.
export type SendWay = 'recording' | 'guidance' | 'message' | 'nothing';

export interface Composed {
  chat: boolean;
  // The text, trimmed.
  text: string;
  recording: boolean;
  // Files still being read or uploaded.
  unready: boolean;
  // Sent for the user (a prepared start, or a message sent before the view was left again).
  given: boolean;
}

// Only a round that runs takes guidance; while one is being restored, a message starts a round.
// While the connection is down the round may have ended: a message then asks for a round of its
// own, which the service refuses (and hands back) if one still runs. A round the user asked to stop
// takes no guidance either: what is written then is for the round after it.
export function guiding(s: ConversationState): boolean {
  return s.round === 'running' && s.connected && !s.stopRequested;
}

export function sendWay(s: ConversationState, c: Composed, waiting: boolean): SendWay {
  if (c.recording && !c.given && !waiting) return 'recording';
  if (c.text === '' || waiting || c.unready) return 'nothing';
  return !c.chat && guiding(s) ? 'guidance' : 'message';
}

// Whether the last failure offers Retry (or a new chat): only while it ends the thread's last
// round. A message sent since that waits for its own round (the service may have taken it) is the
// last turn a retry would run again, not the round that failed.
export function retryOnOffer(s: ConversationState): boolean {
  // (A Retry already pressed waits for the connection.)
  if (s.retryHeld) return false;
  if (s.round !== 'failed' || s.awaiting.length === 0) return s.round === 'failed';
  const failure = s.items.map((i) => i.kind === 'notice' && i.level === 'warn').lastIndexOf(true);
  return !s.awaiting.some((a) => s.items.findIndex((i) => i.kind === 'user' && i.requestId === a.requestId) > failure);
}

// Retry on a round the page called lost in a gap reads the stored conversation first; any other
// runs the round again at once.
export function retryReadsFirst(s: ConversationState): boolean {
  return !s.streamBlocked && roundLost(s);
}

// After that read (`before`: the state when it answered): the round runs again only when the read
// found no answer and the connection is up; the read's items are joined with the thread either way.
export function retryAfterRead(before: ConversationState, stored: Item[]): 'run' | 'answered' | 'unknown' {
  if (!before.connected) return 'unknown';
  return roundLost(before) && roundLost(reconcile(before, stored)) ? 'run' : 'answered';
}

// What waits for the service long enough (STOP_RECHECK_MS) to open the stream again and learn from
// its "ready" what runs: a Stop not answered, a retry not answered, or a message a "ready" said
// nothing of. Each is timed on its own; the keys are what restarts its wait.
export type Recheck = 'stop' | 'retry' | 'unsure';

export function rechecks(s: ConversationState): Recheck[] {
  return [...(s.stopRequested ? ['stop' as const] : []), ...(s.retryWaiting === 'sent' ? ['retry' as const] : []), ...(s.unsure > 0 ? ['unsure' as const] : [])];
}

export interface Rechecked {
  retry(kind: 'connection'): void;
  hasPendingTurnInput(): boolean;
}

// The wait for `which` ran out. While a message is still unacknowledged a new "ready" would say
// no more of its round, so none is asked for it.
export function recheck(which: Recheck, stream: Rechecked | null, patch: (p: Partial<ConversationState>) => void): void {
  if (which === 'retry') patch({ retryWaiting: 'rechecking' });
  if (which === 'unsure' && (!stream || stream.hasPendingTurnInput())) return;
  stream?.retry('connection');
}

// The round a Stop still asked for must now name (`named`: the round it last named; `kept`: it was
// pressed while the connection was down, or before the conversation was left): a Stop that named
// no round (pressed before the page knew the running round's id) goes out again naming the round
// the page learns runs. So does one pressed on a live connection whose "ready" said a round runs:
// the round shown running was that one, whatever the page took its id to be (its own message, lost
// with the service, while a held recording's round ran). Null when nothing is to be sent.
export function stopToName(s: ConversationState, named: string | null, kept: boolean): string | null {
  // (A Stop pressed otherwise, or whose connection went before it was answered, is kept.)
  if (!s.stopRequested || !s.connected || s.roundRequest === null) return null;
  return named === null || (!kept && s.roundRequest !== named) ? s.roundRequest : null;
}

// A Stop kept while the connection was down or the conversation not shown is for the round the
// user saw running when pressing it: once the page learns that round is over and another runs (a held recording's, another window's), the Stop still asked is spent,
// not moved to the round that runs now (the user never saw it running). That round shows running
// with Stop offered, and a new press names it.
export function stopSpent(s: ConversationState, named: string | null, kept: boolean): boolean {
  return kept && s.stopRequested && s.connected && s.roundRequest !== null && named !== null && s.roundRequest !== named;
}

// The word on a Stop kept while the connection was down or the conversation not shown (`named`:
// the round it names), once the stored thread is read back (`stored`; null when it could not be
// read in time): it goes out unless the thread shows its round over. A thread that does not hold
// the round's message, or a Stop that names no round, cannot be told: it goes out, naming its round.
// Guidance the page sent (`s`'s messages sent as guidance), stored as a plain message, is no round
// of its own.
export function keptStopGoes(s: ConversationState, stored: Item[] | null, named: string | null): boolean {
  if (stored === null || named === null) return true;
  return storedRoundOver(withoutGuidance(s, stored), named) !== true;
}

// The stored thread without the guidance the page gave (`s`'s messages sent as guidance).
function withoutGuidance(s: ConversationState, stored: Item[]): Item[] {
  const guidance = new Set(s.items.flatMap((i) => (i.kind === 'user' && i.steering === true && i.requestId !== undefined ? [i.requestId] : [])));
  return stored.filter((i) => !(i.kind === 'user' && i.requestId !== undefined && guidance.has(i.requestId)));
}

// The word on a Retry pressed while the connection was down (`round`: the message whose round it
// retries), once the stored thread is read back: the service runs its last round again, so the
// Retry goes only while that round is still the thread's last. A thread that could not be read
// cannot tell: the Retry is dropped (and offered again, the connection now up). Nor can a Retry of
// a round the page knows no message id of, or a last message stored without one: those go, as any
// Retry of such a round does.
export function heldRetryGoes(s: ConversationState, stored: Item[] | null, round: string | null): boolean {
  if (round === null) return true;
  if (stored === null) return false;
  const starts = withoutGuidance(s, stored).filter(startsRound);
  const last = starts[starts.length - 1];
  if (last === undefined) return false;
  if (last.requestId === round) return true;
  // A last round stored with no id (a held recording's, say) is the retried one only while the
  // retried message is not stored before it.
  return last.requestId === undefined && !starts.some((m) => m.requestId === round);
}

// The stream client's hold on a Retry pressed while the connection was down.
export interface HeldRetry {
  holdRetry(round: string | null): void;
  retryIsHeld(): boolean;
  heldRetryRound(): string | null;
  releaseRetry(goes: boolean): void;
}

// The word on a held Retry once a read of the stored thread answered (`stored`; null when it could
// not be read in time): whether it went out or was dropped (the view then says so), or null when no
// Retry was held.
export function settleHeldRetry(stream: HeldRetry | null, s: ConversationState, stored: Item[] | null): 'retried' | 'dropped' | null {
  if (!stream?.retryIsHeld()) return null;
  const goes = heldRetryGoes(s, stored, stream.heldRetryRound());
  stream.releaseRetry(goes);
  return goes ? 'retried' : 'dropped';
}

// A Retry pressed while the connection is down (queued on the stream client) is held as a Stop
// pressed then is, naming the round it retries: with no read to come, the last read that answered
// gives the word at once.
export function holdRetryAtPress(stream: HeldRetry | null, s: ConversationState, reads: number, lastRead: Item[] | null): 'retried' | 'dropped' | null {
  if (!stream) return null;
  stream.holdRetry(retriedMessage(s)?.requestId ?? null);
  return reads === 0 && s.gap === null ? settleHeldRetry(stream, s, lastRead) : null;
}

// The stream client's hold on a Stop kept while the connection was down or the conversation not
// shown (see `SessionStreamClient.holdStop`).
export interface HeldStop {
  holdStop(): void;
  stopIsHeld(): boolean;
  heldStopRound(): string | null;
  releaseStop(goes: boolean): void;
}

// The word on a held Stop once a read of the stored thread answered (`stored`; null when it could
// not be read in time), judged against the thread as shown (`s`): true when the Stop was spent, and
// the view no longer shows it asked.
export function settleHeldStop(stream: HeldStop | null, s: ConversationState, stored: Item[] | null): boolean {
  if (!stream?.stopIsHeld()) return false;
  const goes = keptStopGoes(s, stored, stream.heldStopRound());
  stream.releaseStop(goes);
  return !goes;
}

// A Stop pressed while the connection is down is held: its round may end meanwhile, and another
// start; it goes out once the stored thread, read back, shows its round still running. With no read
// to come (`reads` under way none, and no gap whose read-back is to come) the last read that
// answered (`lastRead`) gives the word at once, and a round that ended since is told by the "ready"
// the Stop waits for anyway. True when the Stop was spent at once.
export function holdStopAtPress(stream: HeldStop | null, s: ConversationState, reads: number, lastRead: Item[] | null): boolean {
  if (s.connected || !stream) return false;
  stream.holdStop();
  return reads === 0 && s.gap === null && settleHeldStop(stream, s, lastRead);
}

// The round a Stop pressed now names on the stream: the round the page shows running. Once a
// "ready" said a round runs, while the page's own message has been neither acknowledged nor heard
// starting, the round that runs is the one "ready" reported, whatever the page takes it to be (its
// message may be refused, or lost with the service): the Stop names none, so the service stops
// the round that runs. (The view still takes it to be for the page's round, so it does not send
// it again naming that round; a round it learns runs instead is named as any is.)
export function stopRoundAtPress(s: ConversationState): string | null {
  const own = s.roundRequest;
  if (own === null || !s.connected || !s.readyRunning || s.startedRequest === own) return own;
  return s.awaiting.some((a) => a.requestId === own && !a.taken) ? null : own;
}

// Whether a Stop pressed now is kept (see `stopToName`): only one pressed on a live connection whose
// "ready" said a round runs is for that round, whatever the page takes its id to be.
export function stopKeptAtPress(s: ConversationState): boolean {
  return !(s.connected && s.readyRunning);
}

// The stored thread read back, its messages the page sent as guidance (`given`, by request id)
// marked as guidance again: the service stores them as plain messages, and the page must not take
// one for a later round (and call the round it was given to over).
export function ownGuidance(stored: Item[], given: ReadonlySet<string>): Item[] {
  if (given.size === 0) return stored;
  return stored.map((i) => (i.kind === 'user' && i.requestId !== undefined && given.has(i.requestId) && i.steering !== true ? { ...i, steering: true } : i));
}

// The message a Retry asked here runs again, kept when the conversation is left before that round
// started (`unsent`: the Retry still waits for the connection, and goes with the client): null
// when there is none to carry.
export function retryToCarry(s: ConversationState, unsent: boolean): string | null {
  if (unsent || !s.retryAsked || s.roundRequest !== null) return null;
  const last = [...s.items].reverse().find(startsRound);
  return last?.kind === 'user' ? last.requestId ?? null : null;
}
