// The conversation against a small model of the service, through random interleavings of what the
// user does (send a message or guidance, send a recording with its instruction, answer a question,
// Stop, Retry), what the service does (stream a piece, ask a question, finish, fail, die, come
// back, take Stops and ignore them, hold a recording until its round ends, write an answer where a
// read finds it only some time after reporting it; each piece and end names its round) and what the connection
// does (drop, go silent, reconnect, the recheck, the read-back), in a task and in a chat. A second
// search also has the service re-send a round so far to a new connection and deliver an old
// round's piece and end late, and draws questions around reconnects more often.
// The page side is the real stream client, reducer and reconciliation, and the view's own Send,
// Retry and recheck decisions (viewRules.ts), wired as the view wires them; the model keeps the
// stored conversation and each round's outcome. Once the thread settles, it must show what the
// service stored, once and in order, and each round as it ended there; a Stop the user pressed
// must have reached the service while its round ran; a refused message must be handed back; a
// recording must reach the service with the instruction it was sent with.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { SessionStreamClient, type StreamEvent } from '../../stream/sessionStream';
import type { SocketLike, Timers } from '../../stream/socket';
import { conversationReducer, initialConversation, isPrompt, pendingPrompt, restoreItems, type ConversationState, type Item } from './conversationState';
import { keepGuidance, keepHeldRetry, keepRetry, keepStop, keepUnacknowledged, readGuidance, takeHeldRetry, takeRetry, takeStop, takeUnacknowledged, takeWentOut } from './drafts';
import { sendPromptAnswer } from './promptAnswers';
import { startsRound } from './reconcile';
import { holdRetryAtPress, holdStopAtPress, ownGuidance, recheck, rechecks, retryAfterRead, retryOnOffer, retryReadsFirst, retryToCarry, sendWay, settleHeldRetry, settleHeldStop, stopKeptAtPress, stopRoundAtPress, stopSpent, stopToName } from './viewRules';

type Outcome = 'running' | 'completed' | 'stopped' | 'failed' | 'lost';
// `late`: an answer the service has reported but not yet written where a read finds it.
type Stored = { role: string; text: string; request_id?: string; guidance?: boolean; item_id?: string; late?: boolean };

class Wire implements SocketLike {
  readyState = 1;
  state: 'open' | 'silent' | 'closed' = 'open';
  toService: Array<Record<string, unknown>> = [];
  held: Array<Record<string, unknown>> = [];
  toPage: StreamEvent[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  // The Stop presses whose Stop went out on this connection, and those of them after which the
  // page heard more on it (the service had the Stop).
  stops: number[] = [];
  heard = new Set<number>();
  // The round the service ran when it said "ready" here, and whether the page has heard that "ready".
  readyRound: number | null = null;
  readyHeard = false;
  constructor(private readonly press: () => number = () => 0) {}
  send(data: string) {
    const message = JSON.parse(data) as Record<string, unknown>;
    if (message.type === 'interrupt' && this.state !== 'closed') this.stops.push(this.press());
    if (this.state === 'open') this.toService.push(message);
    else if (this.state === 'silent') this.held.push(message);
  }
  close() {
    this.state = 'closed';
    this.readyState = 3;
  }
  // The connection goes: the page hears of it.
  drop() {
    if (this.state === 'closed') return;
    this.close();
    this.onclose?.({});
  }
}

class ManualTimers implements Timers {
  pending = new Map<number, () => void>();
  private next = 0;
  set(fn: () => void) {
    this.next += 1;
    this.pending.set(this.next, fn);
    return this.next;
  }
  clear(id: unknown) {
    this.pending.delete(id as number);
  }
  fire() {
    const all = [...this.pending.values()];
    this.pending.clear();
    all.forEach((fn) => fn());
  }
}

const PIECES = ['The bulletin ', 'opens with ', 'the weather.'];

class World {
  // The service.
  alive = true;
  // It takes Stops and runs on regardless.
  deaf = false;
  stored: Stored[] = [];
  outcomes = new Map<string, Outcome>();
  running: { requestId: string; id: string; round: number; streamed: number; stoppedBy: boolean; seq: number; asking: string | null } | null = null;
  // The rounds that got a Stop while they ran (taken, or ignored by a deaf service).
  stopsTaken = new Set<number>();
  // Recording messages as the service got them (their instruction, and the one they were sent
  // with), and those it holds until no round runs.
  recordingsIn: Array<{ text: string; want: string }> = [];
  heldRecordings: Array<{ id: string; text: string }> = [];
  questions = 0;
  // Messages the service refused, and those the page handed back to the composer.
  refused = new Set<string>();
  handedBack = new Set<string>();
  // Rounds run again by a retry although the service had completed them (their answer stored).
  rerunCompleted: string[] = [];
  lastState = 'idle';
  rounds = 0;
  ids = 0;
  guided = new Set<string>();
  // The messages whose round the service stopped.
  stoppedIds = new Set<string>();
  // The messages whose round was run again by a retry.
  retriedRounds = new Set<string>();
  wires: Wire[] = [];
  unheard: StreamEvent[] = [];
  // The page.
  state: ConversationState = { ...initialConversation, kind: 'task' };
  timers = new ManualTimers();
  client: SessionStreamClient;
  sent = 0;
  // The rounds the user pressed Stop on, and how often Stop was pressed; the service's round that
  // ran at each press.
  stopAsked = new Set<string>();
  presses = 0;
  pressedOn = new Map<number, number>();
  // A recording left in the composer after its instruction went without it.
  recordingLeft: string | null = null;
  recorded = 0;
  // The rounds whose start the page heard, by request id and by the service's round number.
  startsHeard = new Set<string>();
  roundsHeard = new Set<number>();
  // The messages whose round's start or end the view shown now heard, and how often the user
  // came back to the conversation.
  heardHere = new Set<string>();
  returns = 0;
  messageOfId = new Map<string, string>();
  // The service's round number of each id a round ran under.
  roundOfId = new Map<string, number>();
  // The questions the user answered here, the answers the service took, and those it refused.
  answered = new Set<string>();
  answersTaken = new Set<string>();
  answersRefused = new Set<string>();
  // How often the service started a round for each message (retries included), the numbers of
  // those rounds, and how many of them failed or were lost.
  runs = new Map<string, number>();
  roundsOf = new Map<string, Set<number>>();
  failures = new Map<string, number>();
  // The service takes a message and says so at once, but tells its round's start only at its
  // next step (the third search): what else it delivers late can come between the two.
  slowStarts = false;
  // (The third search keeps a Stop and a held recording apart: the user records only with no Stop
  // asked, and stops only with no recording held. A Stop for a round that ends unheard while a held
  // recording's round starts must not move to that round; the page does so today, the first two
  // searches and the failing case below catch it, and this keeps the third search on its own faults.)
  apart = false;
  unannounced: { id: string; input: string } | null = null;
  log: string[] = [];
  // The conversation's id: the kept messages and Stop of one run are not another's.
  private static sessions = 0;
  readonly session = `s${(World.sessions += 1)}`;

  constructor(readonly mode: 'task' | 'chat' = 'task') {
    this.state = { ...initialConversation, kind: mode };
    this.client = this.openClient();
  }

  // The view's stream client, wired as the view wires it.
  openClient(): SessionStreamClient {
    const client: SessionStreamClient = new SessionStreamClient(this.session, 'ws://model', {
      onEvent: (event) => {
        const named = this.messageOfId.get(String(event.data.request_id ?? ''));
        if (named !== undefined && ['turn_start', 'turn_end', 'turn_done', 'interrupted', 'error'].includes(event.type)) this.heardHere.add(named);
        if (event.type === 'turn_start') {
          this.startsHeard.add(String(event.data.request_id ?? ''));
          const round = this.roundOfId.get(String(event.data.request_id ?? ''));
          if (round !== undefined) this.roundsHeard.add(round);
        }
        if (event.type === 'prompt_response_rejected' && event.item_id) this.answersRefused.add(event.item_id);
        const refused = event.type === 'input_rejected' ? String(event.data.request_id ?? '') : '';
        const foreign = refused !== '' && !client.sentHere(refused);
        this.dispatch({
          type: 'event', event, pending: client.hasPendingTurnInput(), session: this.session, queued: client.queuedPromptAnswers(), stopOutstanding: client.stopOutstanding(), stopUnheeded: client.stopUnheeded(),
          ...(foreign ? { foreign } : {}),
        });
      },
      onClose: () => this.dispatch({ type: 'disconnected' }),
    }, () => this.connect(), this.timers, []);
    client.rememberGuidance(readGuidance(this.session));
    client.open();
    return client;
  }

  // The user looks at another conversation and comes back to this one: the view goes with its
  // state and stream, keeping the messages the service never acknowledged, a Stop it may not
  // have had and a Retry whose round has not started; the view shown again starts from the stored thread (read when the service answers)
  // and sends those again, as the view does.
  loading = false;
  away(anyway = false) {
    // (Only once every message sent here was acknowledged, so that the searches' draws stay as they
    // were; leaving with a message on its way, and a Stop pressed on return, is a case below.)
    if (!anyway && this.client.unacknowledgedUserMessages().length > 0) return;
    const before = this.client;
    keepUnacknowledged(this.session, before.unacknowledgedUserMessages(), (id) => before.sentHere(id));
    keepStop(this.session, this.client.unansweredStop());
    keepGuidance(this.session, before.guidanceSent());
    keepRetry(this.session, retryToCarry(this.state, this.client.retryUnsent()));
    if (this.client.retryIsHeld()) keepHeldRetry(this.session, { round: this.client.heldRetryRound() });
    this.client.close();
    this.retryRead = false;
    this.returns += 1;
    this.heardHere = new Set();
    this.state = { ...initialConversation, kind: this.mode, opening: true };
    this.stopNamed = null;
    this.client = this.openClient();
    this.loading = true;
    const carried = takeUnacknowledged(this.session);
    const wentOut = takeWentOut(this.session);
    const stop = takeStop(this.session);
    const retry = takeRetry(this.session);
    const heldRetry = takeHeldRetry(this.session);
    for (const m of carried) {
      if (!this.state.items.some((i) => i.kind === 'user' && i.requestId === m.request_id)) {
        this.dispatch({ type: 'send', text: String(m.text ?? ''), requestId: m.request_id, attachments: [], steering: m.steering === true });
      }
      this.client.userMessage(m, wentOut.has(m.request_id));
    }
    if (stop !== null) {
      this.stopNamed = typeof stop.message.request_id === 'string' ? stop.message.request_id : null;
      this.stopKept = true;
      this.client.resumeStop(stop);
      this.client.holdStop();
      this.dispatch({ type: 'local', patch: { stopRequested: true } });
    }
    if (retry !== null) this.dispatch({ type: 'local', patch: { retryAsked: true, retryCarried: retry } });
    if (heldRetry !== null) {
      this.client.retry('turn');
      this.client.holdRetry(heldRetry.round);
      this.dispatch({ type: 'local', patch: { retryHeld: true } });
    }
  }

  dispatch(action: Parameters<typeof conversationReducer>[1]) {
    this.state = conversationReducer(this.state, action);
    // A question the user answered, asked again while the stream still holds that answer to send.
    if (action.type === 'event') {
      const open = pendingPrompt(this.state.items);
      if (open?.kind === 'question' && open.itemId && this.answered.has(open.itemId) && (action.queued ?? []).some((q) => q.itemId === open.itemId)) this.violations.push(`question ${open.itemId} asked again while its answer waits to be sent`);
    }
    // The view hands a refused message back to the composer.
    const rejected = this.state.rejected;
    if (rejected) {
      this.handedBack.add(rejected.requestId);
      this.state = conversationReducer(this.state, { type: 'local', patch: { rejected: null } });
    }
    // The view spends a Stop whose round it learns is over (another runs), and sends one that
    // named no round again naming the round it learns runs.
    if (!this.state.connected) this.stopKept = true;
    if (stopSpent(this.state, this.stopNamed, this.stopKept)) {
      this.client.dropStop();
      this.state = conversationReducer(this.state, { type: 'local', patch: { stopRequested: false } });
    }
    const again = stopToName(this.state, this.stopNamed, this.stopKept);
    if (again !== null) {
      this.stopNamed = again;
      this.client.interrupt({}, again);
    }
  }

  // The round the last Stop named, and whether it was pressed while the connection was down or
  // before the user left.
  stopNamed: string | null = null;
  stopKept = false;
  // What was wrong with the thread as it passed, found between two steps.
  violations: string[] = [];
  // The named ends and a piece of each round that ended, as the service sent them.
  endsSent: StreamEvent[][] = [];

  answer(round: number) {
    return `${PIECES.join('')} (${round})`;
  }

  // A socket the page opens: the service, when up, says it is ready.
  connect(): Wire {
    const wire = new Wire(() => this.presses);
    this.wires.push(wire);
    if (!this.alive) {
      // Refused: the page hears the close once its handlers are in place.
      queueMicrotask(() => wire.drop());
      return wire;
    }
    wire.readyRound = this.running?.round ?? null;
    const asking = this.running?.asking ?? null;
    const prompts = asking ? [{ type: 'question_requested', item_id: asking, data: { question: 'Which tone?', options: ['Formal', 'Warm'] } }] : [];
    wire.toPage.push({
      type: 'ready',
      data: { running: this.running !== null, execution: { state: this.running ? (asking ? 'waiting' : 'running') : this.lastState }, conversation_mode: this.mode, pending_prompts: prompts },
    });
    // The end of a round that ended since the last "ready" is delivered again.
    wire.toPage.push(...this.unheard);
    this.unheard = [];
    return wire;
  }

  emit(type: string, data: Record<string, unknown> = {}, ending = false, ids: { item_id?: string } = {}) {
    for (const w of this.wires) if (w.state === 'open') w.toPage.push({ type, data, ...ids });
    if (ending) this.unheard.push({ type, data });
  }

  end(outcome: Outcome, state: string) {
    const run = this.running!;
    if (outcome === 'failed' || outcome === 'lost') this.failures.set(run.requestId, (this.failures.get(run.requestId) ?? 0) + 1);
    this.outcomes.set(run.requestId, outcome);
    this.lastState = state;
    this.running = null;
  }

  // What a read of the stored conversation finds now.
  readable(): Item[] {
    return restoreItems(this.stored.filter((m) => m.late !== true));
  }

  // The same as the view reads it back: the guidance it gave marked as guidance again.
  readBack(): Item[] {
    return ownGuidance(this.readable(), this.client.guidanceSent());
  }

  // What the last read that answered held, as the view keeps it for a Stop pressed while down; the
  // word on a held Stop once a read answered, the view's own (`before`: the thread as shown then).
  lastRead: Item[] | null = null;
  readAnswered(before: ConversationState, items: Item[]) {
    this.lastRead = items;
    if (settleHeldStop(this.client, before, items)) this.dispatch({ type: 'local', patch: { stopRequested: false } });
    const retried = settleHeldRetry(this.client, before, items);
    if (retried !== null) this.dispatch({ type: 'retryReleased', goes: retried === 'retried' });
  }

  // The service writes the answers it reported.
  write() {
    for (const m of this.stored) delete m.late;
  }

  // The service reads what the page sent (and writes what it reported since it last did).
  serviceReads() {
    this.announce();
    this.write();
    for (const w of this.wires) {
      const inbox = w.toService;
      w.toService = [];
      if (!this.alive) continue;
      for (const m of inbox) this.take(m);
    }
    this.deliverRecording();
  }

  // A held recording message becomes its conversation's next round once none runs.
  deliverRecording() {
    const next = this.heldRecordings[0];
    if (!this.alive || this.running || !next) return;
    this.heldRecordings.shift();
    this.stored.push({ role: 'user', text: next.text, request_id: next.id });
    this.start(next.id);
    this.emit('turn_start', { request_id: next.id, input: next.text });
  }

  // The start of the round of a message taken, told at the service's next step.
  announce() {
    const next = this.unannounced;
    this.unannounced = null;
    if (next && this.alive && this.running?.id === next.id) this.emit('turn_start', { request_id: next.id, input: next.input });
  }

  take(m: Record<string, unknown>) {
    this.announce();
    if (m.type === 'user_message') {
      const id = String(m.request_id);
      if (this.outcomes.has(id) || this.guided.has(id)) return this.emit('input_ack', { request_id: id });
      // Refused once, refused again when it comes again.
      if (this.refused.has(id)) return this.emit('input_rejected', { request_id: id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
      if (this.running && m.steering === true) {
        // Guidance while a round runs: kept, the round goes on.
        this.guided.add(id);
        this.stored.push({ role: 'user', text: String(m.text), request_id: id, guidance: true });
        this.emit('input_ack', { request_id: id });
        return this.emit('turn_start', { request_id: id, input: String(m.text), steering: true });
      }
      if (this.running) {
        this.refused.add(id);
        return this.emit('input_rejected', { request_id: id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
      }
      this.stored.push({ role: 'user', text: String(m.text), request_id: id });
      this.start(id);
      this.emit('input_ack', { request_id: id });
      if (this.slowStarts) this.unannounced = { id, input: String(m.text) };
      else this.emit('turn_start', { request_id: id, input: String(m.text) });
    } else if (m.type === 'retry') {
      const last = [...this.stored].reverse().find((s) => s.role === 'user');
      if (this.running || !last?.request_id) return;
      this.retriedRounds.add(last.request_id);
      if (this.outcomes.get(last.request_id) === 'completed') this.rerunCompleted.push(last.request_id);
      this.ids += 1;
      this.start(last.request_id, `svc-${this.ids}`);
      this.emit('turn_start', { request_id: `svc-${this.ids}`, input: last.text });
    } else if (m.type === 'question_response') {
      const asked = this.running?.asking;
      if (!asked || m.item_id !== asked) return this.emit('prompt_response_rejected', { prompt_kind: 'question' }, false, { item_id: String(m.item_id) });
      this.running!.asking = null;
      this.answersTaken.add(asked);
      this.stored.push({ role: 'user', text: String(m.answer), item_id: asked });
      this.emit('question_answered', { text: String(m.answer) }, false, { item_id: asked });
    } else if (m.type === 'interrupt') {
      // A Stop that names a round stops that round only. A stopped round's answer is not stored.
      if (this.running && !this.named(m)) return;
      if (this.running) this.stopsTaken.add(this.running.round);
      if (!this.running || this.deaf) return;
      this.stoppedIds.add(this.running.requestId);
      const round = { request_id: this.running.id };
      this.end('stopped', 'stopped');
      this.emit('interrupted', round);
      this.emit('turn_done', { status: 'interrupted', ...round });
    }
  }

  // Whether a Stop names the round that runs, or none.
  named(m: Record<string, unknown>) {
    return m.request_id === undefined || m.request_id === this.running?.id;
  }

  start(requestId: string, id = requestId) {
    this.rounds += 1;
    this.roundOfId.set(id, this.rounds);
    this.messageOfId.set(id, requestId);
    this.runs.set(requestId, (this.runs.get(requestId) ?? 0) + 1);
    this.roundsOf.set(requestId, new Set([...(this.roundsOf.get(requestId) ?? []), this.rounds]));
    this.running = { requestId, id, round: this.rounds, streamed: 0, stoppedBy: false, seq: 0, asking: null };
    this.outcomes.set(requestId, 'running');
  }

  keepPartial() {
    const run = this.running!;
    if (run.streamed > 0) this.stored.push({ role: 'assistant', text: PIECES.slice(0, run.streamed).join('') });
  }

  piece() {
    this.announce();
    const run = this.running;
    if (!run || run.asking || run.streamed >= PIECES.length) return;
    // Each streamed piece of a round carries its number, from 0.
    if (run.streamed === 0) this.emit('reasoning_delta', { text: 'Reading the rundown.', seq: run.seq++, request_id: run.id });
    this.emit('assistant_delta', { text: PIECES[run.streamed], seq: run.seq++, request_id: run.id });
    run.streamed += 1;
  }

  // The round asks the user a question before it answers, and waits for the answer.
  ask() {
    this.announce();
    const run = this.running;
    if (!run || run.asking || run.streamed > 0) return;
    this.questions += 1;
    run.asking = `q${this.questions}`;
    this.emit('question_requested', { question: 'Which tone?', options: ['Formal', 'Warm'] }, false, { item_id: run.asking });
  }

  finish() {
    this.announce();
    if (!this.running || this.running.asking) return;
    const text = this.answer(this.running.round);
    const round = { request_id: this.running.id };
    // Written where a read finds it only when the service next gets round to it.
    this.stored.push({ role: 'assistant', text, late: true });
    this.end('completed', 'completed');
    this.unheard = [];
    this.emit('assistant_message', { text, ...round }, true);
    this.emit('turn_done', { status: 'completed', ...round }, true);
    this.endsSent.push([{ type: 'assistant_delta', data: { text: PIECES[0], seq: 1, ...round } }, { type: 'assistant_message', data: { text, ...round } }, { type: 'turn_done', data: { status: 'completed', ...round } }]);
  }

  // The round ends with a status the page does not know, part of its answer stored.
  abort() {
    this.announce();
    if (!this.running) return;
    this.keepPartial();
    const round = { request_id: this.running.id };
    this.end('failed', 'failed');
    this.unheard = [];
    this.emit('turn_end', { status: 'aborted', ...round }, true);
    this.endsSent.push([{ type: 'assistant_delta', data: { text: PIECES[0], seq: 1, ...round } }, { type: 'turn_end', data: { status: 'aborted', ...round } }]);
  }

  // The service delivers again, late, a piece and the end of the first round that ended (a copy
  // of an old round's, as a service replaying its log to a new connection would).
  stale() {
    const w = this.wires.find((x) => x.state !== 'closed');
    const old = this.endsSent[0];
    if (w && old) w.toPage.push(...old);
  }

  // The same with the last round that ended (a retried round's end, under the service's own id,
  // or the round before the one the page waits for).
  staleLast() {
    const w = this.wires.find((x) => x.state !== 'closed');
    const old = this.endsSent.at(-1);
    if (w && old) w.toPage.push(...old);
  }

  die() {
    if (!this.alive) return;
    this.alive = false;
    // A round it was running is gone with it; how the last one ended is kept.
    if (this.running) this.end('lost', 'idle');
    // What the page had sent that the service had not read is gone with it.
    for (const w of this.wires) {
      w.toService = [];
      w.drop();
    }
  }

  restart() {
    this.alive = true;
  }

  pageReads(n = Infinity) {
    for (const w of this.wires) {
      while (w.toPage.length > 0 && n > 0 && w.state !== 'closed') {
        const event = w.toPage.shift()!;
        if (w.state === 'silent') continue;
        n -= 1;
        for (const press of w.stops) w.heard.add(press);
        if (event.type === 'ready') w.readyHeard = true;
        w.onmessage?.({ data: JSON.stringify(event) });
      }
    }
  }

  // The view's read-back after a gap, once the stream is ready again.
  // A read that Retry asked for is slow: it is answered here, later, after the service wrote what
  // it had reported (as a read of the real service, answered well after the round's end).
  read() {
    this.answerRetryRead();
    if (this.loading) {
      this.loading = false;
      const items = this.readBack();
      const before = this.state;
      this.dispatch({ type: 'reconcile', items, gap: null });
      this.readAnswered(before, items);
    }
    // (Also what the view reads for pieces held aside, of a round it has no message for.)
    if (this.state.connected && (this.state.gap !== null || this.state.aside.length > 0)) {
      const items = this.readBack();
      const before = this.state;
      const gap = this.state.gap;
      this.dispatch({ type: 'reconcile', items, gap });
      // A Stop pressed while the connection was down goes out once the read-back of the gap shows
      // its round still running, as the view has it; otherwise it is spent.
      if (gap !== null) this.readAnswered(before, items);
    }
  }

  // The user's actions, offered as the view offers them: Send does what the view's own rule says
  // with what the composer holds (in a task, text sent while the round runs is guidance; in a chat,
  // a message of its own, which the service refuses while a round runs).
  // (In a task a message while the round runs is guidance, sent by `guide`.)
  send(text?: string, steer = false) {
    const underWay = ['running', 'waiting', 'restoring'].includes(this.state.round);
    if (!steer && underWay && this.mode === 'task' && this.state.connected) return;
    const waiting = pendingPrompt(this.state.items) !== undefined;
    const body = text ?? `Message ${this.sent + 1}`;
    const way = sendWay(this.state, { chat: this.mode === 'chat', text: body, recording: false, unready: false, given: false }, waiting);
    if (way === 'nothing' || way === 'recording') return;
    this.sent += 1;
    const steering = way === 'guidance';
    // Text typed while Stop is being carried out is no guidance for the round being stopped: it
    // goes as a message of its own, or stays in the composer.
    expect(steering && this.state.stopRequested, 'guidance sent to a round being stopped').toBe(false);
    const requestId = `${steering ? 'g' : 'r'}${this.sent}`;
    this.dispatch({ type: 'send', text: body, requestId, attachments: [], steering });
    this.client.userMessage({ type: 'user_message', request_id: requestId, text: body, ...(steering ? { steering: true } : {}) });
  }

  // Text typed while the round runs.
  guide() {
    if (this.mode === 'chat' || !this.state.connected || this.state.round !== 'running') return;
    this.send(`Guidance ${this.sent + 1}`, true);
  }

  // A recording dropped into the composer and its instruction typed, then Send. A recording left
  // behind by an instruction that went without it goes the next time, with what is typed then.
  record() {
    if (this.apart && this.state.stopRequested) return;
    const waiting = pendingPrompt(this.state.items) !== undefined;
    this.recorded += 1;
    const want = this.recordingLeft ?? `Recording ${this.recorded}`;
    const text = this.recordingLeft === null ? want : '';
    const way = sendWay(this.state, { chat: this.mode === 'chat', text, recording: true, unready: false, given: false }, waiting);
    if (way === 'recording') {
      // Refused while another waits, or while the service is down: it stays in the composer.
      if (this.heldRecordings.length > 0 || !this.alive) return;
      this.recordingLeft = null;
      this.recordingsIn.push({ text, want });
      this.heldRecordings.push({ id: `recording-${this.recorded}`, text: text || 'Transcribe this recording.' });
      return;
    }
    if (way === 'nothing') return;
    // The text went on the stream without its recording, which stays in the composer.
    this.recordingLeft = want;
    this.send(text, true);
  }

  // The user answers the question the page shows.
  reply() {
    const prompt = pendingPrompt(this.state.items);
    if (!prompt || prompt.kind !== 'question') return;
    const done = sendPromptAnswer(this.client, this.session, prompt, { kind: 'question', answer: { selected: [['Warm']], text: '' } });
    if (done && prompt.itemId) this.answered.add(prompt.itemId);
    if (done) this.dispatch({ type: 'resolve', id: prompt.id, answer: done.label, approved: done.approved });
  }

  stop() {
    if (this.state.round !== 'running' || this.state.stopRequested) return;
    if (this.apart && this.heldRecordings.length > 0) return;
    this.presses += 1;
    // The Stop names the round the page shows running, when it knows its id: a round of the
    // service's it names not is not the one the user stopped.
    const round = this.state.roundRequest;
    if (this.running && (round === null || round === this.running.id)) this.pressedOn.set(this.presses, this.running.round);
    // Pressed on a connection whose "ready" the page heard, while the round that ran then (or one
    // whose start it heard since) runs on: the round shown running is that one, whatever the page
    // took its id to be. (A Stop pressed while the connection is down is for the round the user saw
    // then, and is spent if that round turns out over.)
    const wire = this.wires.at(-1);
    const informed = this.running !== null && wire?.state === 'open' && wire.readyHeard && this.state.connected && (wire.readyRound === this.running.round || this.roundsHeard.has(this.running.round));
    if (informed) {
      this.pressedOn.set(this.presses, this.running!.round);
      this.stopAsked.add(this.running!.requestId);
    }
    this.stopNamed = round;
    this.stopKept = stopKeptAtPress(this.state);
    const withheld = this.client.interrupt({}, stopRoundAtPress(this.state));
    if (holdStopAtPress(this.client, this.state, this.loading ? 1 : 0, this.lastRead)) this.dispatch({ type: 'local', patch: { stopRequested: false } });
    // The Stop is for whatever round the page still shows under way (a message on its way among them).
    const open = ['running', 'lost', 'failed', undefined];
    for (const i of this.state.items) if (i.kind === 'user' && i.requestId && open.includes(this.outcomes.get(i.requestId))) this.stopAsked.add(i.requestId);
    this.dispatch({ type: 'local', patch: { stopRequested: true, retryWaiting: null, retryHeld: false } });
    if (withheld.messages.length > 0 || withheld.retry) this.dispatch({ type: 'withheld', requestIds: withheld.messages.map((m) => m.request_id), retry: withheld.retry });
  }

  // Retry as the view offers it: a round lost in a gap is first looked up in the stored
  // conversation, and run again only when it is still lost and the connection is up.
  retry() {
    const last = [...this.state.items].reverse().find((i) => i.kind === 'notice' && i.level === 'warn');
    if (!retryOnOffer(this.state) || last?.kind !== 'notice' || !last.retriable) return;
    if (this.retryRead) return;
    if (retryReadsFirst(this.state)) {
      this.retryRead = true;
      return;
    }
    this.retryNow();
  }

  retryRead = false;

  // The read Retry asked for answers: joined with the thread, and the round run again only when
  // it is still lost, as the view does.
  answerRetryRead() {
    if (!this.retryRead) return;
    this.retryRead = false;
    this.write();
    const now = this.state;
    const stored = this.readable();
    this.dispatch({ type: 'reconcile', items: stored, gap: null });
    if (retryAfterRead(now, stored) === 'run') this.retryNow();
  }

  retryNow() {
    // Pressed while the connection is down, held for the stored thread read back, as the view holds it.
    if (!this.state.connected) {
      this.client.retry('turn');
      this.dispatch({ type: 'local', patch: { retryHeld: true } });
      const retried = holdRetryAtPress(this.client, this.state, this.loading ? 1 : 0, this.lastRead);
      if (retried !== null) this.dispatch({ type: 'retryReleased', goes: retried === 'retried' });
      return;
    }
    this.dispatch({ type: 'local', patch: { failureNotice: null } });
    this.dispatch({ type: 'retried' });
    this.client.retry('turn');
  }

  // The view's 15 s rechecks, as its timers run them: of a Stop, a retry nothing answered, or a
  // message whose round a "ready" said nothing of.
  recheck() {
    for (const which of rechecks(this.state)) recheck(which, this.client, (patch) => this.dispatch({ type: 'local', patch }));
  }

  // What the page sent into a silent connection reaches the service after all, late.
  late() {
    for (const w of this.wires) {
      const held = w.held;
      w.held = [];
      if (this.alive) held.forEach((m) => this.take(m));
    }
  }

  // The service delivers the last event it sent once more (a streamed piece with its number).
  echo() {
    const w = this.wires.find((x) => x.state !== 'closed');
    const last = w?.toPage.at(-1);
    if (w && last) w.toPage.push(last);
  }

  // The service re-sends what it streamed of the round under way, from its first piece, as a
  // service that replays a round to a new connection would.
  replay() {
    const run = this.running;
    const w = this.wires.find((x) => x.state !== 'closed');
    if (!run || !w) return;
    let seq = 0;
    for (let n = 0; n < run.streamed; n += 1) {
      if (n === 0) w.toPage.push({ type: 'reasoning_delta', data: { text: 'Reading the rundown.', seq: seq++, request_id: run.id } });
      w.toPage.push({ type: 'assistant_delta', data: { text: PIECES[n], seq: seq++, request_id: run.id } });
    }
  }

  // What an answer shows while it streams, or once cut off, is the start of the answer, in order:
  // no piece twice, none joined across a gap.
  answersInOrder(): string[] {
    const whole = PIECES.join('');
    return this.state.items
      .filter((i) => i.kind === 'assistant' && !whole.startsWith(i.text) && !/^The bulletin opens with the weather\. \(\d+\)$/.test(i.text))
      .map((i) => (i as { text: string }).text);
  }

  ignoreStops() {
    this.deaf = true;
  }

  // What the thread shows at every step, however far behind the page is: under each message, no
  // more answers than the service ran rounds for it (an answer of another round, over or whose
  // start was missed, is never shown under it); and a question the user answered is never asked
  // again while the stream still holds that answer to send, nor once the service took it.
  passing(): string[] {
    const wrong: string[] = [];
    // (Answers above every message are counted as under one that ran no round.)
    let message = '';
    let answers = 0;
    let notices = 0;
    const cut = new Set(this.state.gap?.cut ?? []);
    const close = () => {
      if (answers > (this.runs.get(message) ?? 0)) wrong.push(`${answers} answers under ${message}, which ran ${this.runs.get(message) ?? 0} rounds`);
      // (A round the page called lost may have been stopped, its Stop unheard: one notice more.)
      if (notices > (this.failures.get(message) ?? 0) + 1) wrong.push(`${notices} failure notices under ${message}, whose rounds failed ${this.failures.get(message) ?? 0} times`);
    };
    for (const i of this.state.items) {
      // (Guidance opens a round of its own only once the page heard the service start it as one.)
      const ranAlone = i.kind === 'user' && i.requestId?.startsWith('g') === true && !this.guided.has(i.requestId) && this.startsHeard.has(i.requestId);
      if (ranAlone || startsRound(i)) {
        close();
        message = (i as Extract<Item, { kind: 'user' }>).requestId ?? '';
        answers = 0;
        notices = 0;
      } else if (i.kind === 'notice' && i.level === 'warn' && i.retriable === true) {
        notices += 1;
        // (An answer that streamed when the connection went is cut off once the thread is read back.)
      } else if (i.kind === 'assistant' && !i.cutOff && !cut.has(i.id)) {
        answers += 1;
        // A whole answer names the round that wrote it: one of this message's.
        const n = /\((\d+)\)$/.exec(i.text)?.[1];
        if (n !== undefined && !this.roundsOf.get(message)?.has(Number(n))) wrong.push(`the answer of round ${n} under ${message}`);
      }
    }
    close();
    wrong.push(...this.violations);
    this.violations = [];
    const queued = new Set(this.client.queuedPromptAnswers().map((q) => q.itemId));
    for (const i of this.state.items) {
      if (!isPrompt(i) || i.kind !== 'question' || i.resolved !== null || !i.itemId || !this.answered.has(i.itemId) || this.answersRefused.has(i.itemId)) continue;
      if (queued.has(i.itemId) || this.answersTaken.has(i.itemId)) wrong.push(`question ${i.itemId} asked again after the user answered it`);
    }
    return wrong;
  }

  // A Stop goes out again only on a connection after those that carried it were never heard from
  // after it: once the service had it, it is not sent again, whatever the rechecks and reconnects.
  stopsSentAfterHeard(): string[] {
    const wrong: string[] = [];
    for (let press = 1; press <= this.presses; press += 1) {
      let heard = false;
      this.wires.forEach((w, n) => {
        if (heard && w.stops.includes(press)) wrong.push(`Stop ${press} sent again on connection ${n}`);
        if (w.heard.has(press)) heard = true;
      });
    }
    return wrong;
  }

  // A Stop pressed while the service ran a round reaches the service while that round runs:
  // a round still running once everything settled had its Stop.
  stopsNotDelivered(): string[] {
    const wrong: string[] = [];
    for (const [press, round] of this.pressedOn) {
      if (this.running?.round === round && !this.stopsTaken.has(round)) wrong.push(`Stop ${press} never reached round ${round}, which runs on`);
    }
    return wrong;
  }

  silence() {
    const w = this.wires.find((x) => x.state === 'open');
    if (w) w.state = 'silent';
  }

  drop() {
    this.wires.find((x) => x.state !== 'closed')?.drop();
  }

  // Everything calms down: the service is up, a silent connection is found out, every round ends
  // as the service runs it, and the page hears all of it and reads back what it missed.
  // First with the rounds left running, then with every round ended.
  async settle(ended: boolean) {
    this.restart();
    for (let n = 0; n < 15; n += 1) {
      await Promise.resolve();
      for (const w of this.wires) if (w.state === 'silent') w.drop();
      this.timers.fire();
      await Promise.resolve();
      this.serviceReads();
      this.pageReads();
      this.read();
      if (n > 3 && n < 10) this.recheck();
      // The user answers a question still open, and the round ends.
      if (ended && n === 8) this.reply();
      if (ended && n === 10) this.finish();
    }
  }
}

const ACTIONS = [
  'send', 'piece', 'finish', 'abort', 'stop', 'retry', 'drop', 'silence', 'die', 'restart', 'reconnect', 'serviceReads', 'pageReads', 'read', 'recheck', 'echo', 'late', 'guide', 'ignoreStops',
  'ask', 'reply', 'record',
] as const;
// What the random search draws: the steps that move a round along (the user sending, the service
// reading and streaming, the page reading) come up more often than the rarer turns of fortune, so
// that a round is under way when the connection drops or the user writes again.
const DRAWN: Array<(typeof ACTIONS)[number]> = [...ACTIONS, 'send', 'send', 'serviceReads', 'serviceReads', 'serviceReads', 'pageReads', 'pageReads', 'pageReads', 'piece', 'piece'];
// The second search also draws a service that delivers a round so far again to a new connection
// ('replay') or an old round's piece and end late ('stale'), and questions asked and answered
// around reconnects more often.
const DRAWN_WIDER: Action[] = [...DRAWN, 'replay', 'stale', 'stale', 'stale', 'stale', 'finish', 'ask', 'ask', 'reply', 'reply', 'drop', 'reconnect', 'pageReads'];
// The third search has a service that tells a round's start only at its next step, and also draws
// the user leaving the conversation and coming back, and the last round that ended delivered again
// late (a retried round's end under the service's own id, the round before a message just taken),
// with more failures, retries and recordings around them. ('flush': the service reads what the
// page sent, and the page reads all the service sent and reads back what it waits to read.)
const DRAWN_THIRD: Action[] = [
  'send', 'send', 'flush', 'flush', 'flush', 'flush', 'serviceReads', 'pageReads', 'pageReads', 'piece', 'finish', 'abort', 'abort', 'stop', 'stop',
  'retry', 'retry', 'drop', 'reconnect', 'reconnect', 'read', 'die', 'restart', 'record', 'record', 'staleLast', 'staleLast', 'away',
];
// The fourth draws whole episodes rather than single steps, so that the longer stories some faults
// need (a round fails and its retry completes, then the next round streams) come up in its runs.
const EPISODES: Action[][] = [
  ['send'], ['send', 'flush'], ['flush'], ['serviceReads'], ['pageReads'], ['piece', 'pageReads'], ['finish', 'flush'], ['abort'], ['abort', 'flush'],
  ['stop'], ['stop', 'flush'], ['retry'], ['retry', 'flush'], ['record'], ['drop'], ['reconnect', 'pageReads', 'pageReads'], ['read'], ['die', 'restart'], ['away'],
  // A round fails and its retry, under the service's own id, completes.
  ['abort', 'flush', 'retry', 'flush', 'finish', 'flush'],
  // The round the page knows ends unheard, and a held recording's round starts.
  ['drop', 'abort', 'serviceReads'], ['drop', 'die', 'restart', 'serviceReads'],
  // The last round that ended delivered again, also between a message's acknowledgement and its start.
  ['staleLast', 'pageReads', 'pageReads'], ['serviceReads', 'staleLast', 'pageReads', 'pageReads', 'pageReads'],
];
type Action = (typeof ACTIONS)[number] | 'replay' | 'stale' | 'staleLast' | 'away' | 'flush' | 'leaveAnyway';

async function play(w: World, action: Action) {
  w.log.push(action);
  switch (action) {
    case 'reconnect':
      w.timers.fire();
      await Promise.resolve();
      return;
    case 'pageReads':
      return w.pageReads(2);
    case 'send':
      return w.send();
    case 'leaveAnyway':
      return w.away(true);
    case 'flush':
      w.serviceReads();
      w.pageReads();
      return w.read();
    default:
      return w[action]();
  }
}

// The messages and answers shown, but for answers marked cut off and what a stopped round streamed
// (the service keeps no answer of a stopped round).
function texts(w: World, items: Item[]): string[] {
  let stopped = false;
  const shown: string[] = [];
  for (const i of items) {
    if (startsRound(i)) stopped = w.outcomes.get(i.requestId ?? '') === 'stopped';
    // Guidance shows where it was written, the service keeps it where it took it: left out here.
    if (i.kind === 'user' && w.guided.has(i.requestId ?? '')) continue;
    if (i.kind === 'user' || (i.kind === 'assistant' && !i.cutOff && !stopped)) shown.push(i.text);
  }
  return shown;
}

// What the settled thread must show.
function check(w: World) {
  const s = w.state;
  // Every stored message and answer, once, in order; nothing else but answers marked cut off.
  expect(texts(w, s.items)).toEqual(w.stored.filter((m) => !m.guidance).map((m) => m.text));
  expect(s.items.some((i) => i.kind === 'assistant' && i.streaming)).toBe(false);
  // No Stop is claimed once the service has nothing left to stop.
  expect(s.stopRequested).toBe(false);
  // Each round as the service ended it: completed only with its end stored, a notice with Retry
  // only for a round that did not complete, and the last round's state as the service left it.
  const rounds: Item[][] = [];
  s.items.forEach((i) => {
    // (Guidance the service ran as a round of its own, never heard starting, still looks like
    // guidance after the read-back: its round is the service's.)
    const ranAlone = i.kind === 'user' && i.requestId?.startsWith('g') === true && !w.guided.has(i.requestId);
    if (ranAlone || startsRound(i)) rounds.push([]);
    rounds.at(-1)?.push(i);
  });
  rounds.forEach((round, n) => {
    const message = round[0] as Extract<Item, { kind: 'user' }>;
    const outcome = w.outcomes.get(message.requestId ?? '');
    const last = round.at(-1)!;
    const noticed = last.kind === 'notice' && last.level === 'warn';
    if (outcome === 'completed') expect(noticed, `round ${n} completed`).toBe(false);
    // (A retry stopped before it showed anything leaves the failure of the run before it last.)
    if (outcome === 'stopped' && !w.retriedRounds.has(message.requestId ?? '')) expect(noticed, `round ${n} stopped`).toBe(false);
    if (n === rounds.length - 1) {
      // The notice ends its round: below any part of the answer read back later.
      const warned = last.kind === 'notice' && last.level === 'warn' && last.retriable === true;
      // A round the service lost while the user stopped it (the Stop never heard) may end as
      // stopped, or with nothing running, rather than offer Retry.
      const stoppedLost = outcome === 'lost' && w.stopAsked.has(message.requestId ?? '') && ['stopped', 'idle'].includes(s.round) && !warned;
      // A round of a recording the page never heard start, lost with the service, ended before the
      // page knew of it: read back, its message is history (the page has no round to fail).
      const unknownLost = outcome === 'lost' && message.requestId?.startsWith('recording-') === true && !w.startsHeard.has(message.requestId) && s.round === 'idle' && !warned;
      if (unknownLost) return;
      // So too a round that failed or was lost before the view shown now (the user came back since)
      // heard it start or end: the service's account of it is its stored message alone.
      // (In the third search, also a round the view never heard start or end for want of a
      // connection, the redelivery of its end lost too: the "ready" since said only how the last
      // round ended.)
      const unseen = (outcome === 'failed' || outcome === 'lost') && (w.returns > 0 || w.apart) && !w.heardHere.has(message.requestId ?? '') && ['idle', 'failed'].includes(s.round) && !warned;
      if (unseen) return;
      if ((outcome === 'failed' || outcome === 'lost') && !stoppedLost) expect(warned, `round ${n} ${outcome}`).toBe(true);
      const want = { completed: 'completed', stopped: 'stopped', failed: 'failed', lost: stoppedLost ? s.round : 'failed', running: w.running?.asking ? 'waiting' : 'running' }[outcome ?? 'running'];
      expect(s.round, `last round ${outcome}`).toBe(want);
    }
  });
}

async function scenario(actions: Action[], mode: 'task' | 'chat' = 'task', slowStarts = false) {
  const w = new World(mode);
  w.slowStarts = slowStarts;
  w.apart = slowStarts;
  await Promise.resolve();
  w.pageReads();
  try {
    for (const a of actions) {
      await play(w, a);
      expect(w.answersInOrder(), 'an answer shows a piece twice or across a gap').toEqual([]);
      expect(w.passing(), 'the thread as it passes').toEqual([]);
    }
    await w.settle(false);
    // No Stop is claimed while the round runs on: the service never heard it, or ignored it.
    if (w.running) expect(w.state.stopRequested, 'a Stop claimed while the round runs on').toBe(false);
    expect(w.stopsSentAfterHeard()).toEqual([]);
    expect(w.stopsNotDelivered()).toEqual([]);
    await w.settle(true);
    check(w);
    expect(w.stopsSentAfterHeard()).toEqual([]);
    // A Stop stops only a round the user pressed it on, never one started after it.
    expect([...w.stoppedIds].filter((id) => !w.stopAsked.has(id)), 'a round stopped by a Stop pressed before it').toEqual([]);
    // Every message the service refused is back with the user; every recording reached the
    // service with the instruction it was sent with.
    expect([...w.refused].filter((id) => !w.handedBack.has(id)), 'a refused message not handed back').toEqual([]);
    expect(w.recordingsIn.filter((r) => r.text !== r.want), 'a recording sent without its instruction').toEqual([]);
    expect(w.recordingLeft, 'an instruction sent without its recording').toBeNull();
    // Retry reads first: a round the service completed (its answer stored) is never run again.
    expect(w.rerunCompleted, 'a completed round run again by Retry').toEqual([]);
  } catch (error) {
    throw new Error(`${(error as Error).message}\nmode: ${mode} round: ${w.state.round} stopAsked: ${[...w.stopAsked]}\nsteps: ${w.log.join(' ')}\nstored: ${JSON.stringify(w.stored)}\nshown: ${JSON.stringify(w.state.items.map((i) => [i.kind, "text" in i ? i.text : "", "key" in i ? i.key : ""]))}`);
  }
}

// A search with a service slow to tell a round's start, over its committed seeds, each with its
// number of runs, or over the seed the variable `hunt` names (MODEL_RUNS runs).
async function slowSearch(hunt: string, seeds: Array<[number, number]>, drawn: fc.Arbitrary<Action[]>) {
  const chosen: Array<[number, number]> = process.env[hunt] ? [[Number(process.env[hunt]), Number(process.env.MODEL_RUNS ?? 10000)]] : seeds;
  for (const [seed, numRuns] of chosen) {
    await fc.assert(fc.asyncProperty(fc.constantFrom('task' as const, 'chat' as const), drawn, (mode, actions) => scenario(actions, mode, true)), { numRuns, seed });
  }
}

describe('the conversation against a model of the service', () => {
  it('settles every random interleaving to what the service stored', async () => {
    // Fixed seeds, each with its number of runs: the same interleavings on every run (the second
    // one reaches a Stop the service ignores); MODEL_SEED and MODEL_RUNS hunt wider. Each fault
    // below, put back alone, is found within these runs: a message sent behind a running round
    // splitting its answer, a recording's instruction sent as guidance, a Stop not sent again on a
    // new connection, a second message sent behind one still awaiting its start starting a round of
    // its own, a Stop that names no round stopping the next one, the end of a recording's round the
    // page never saw start shown twice after the read-back (4067, 4). The later seeds each find one
    // more, in fewer runs than the first two would: an answer cut off by a drop left whole behind a
    // chat message still on its way when the service died (18), the end of a recording's round whose
    // start was missed shown twice under a message sent meanwhile (32), guidance splitting the
    // answer of a recording's round (15), the end of the round before a message still awaiting its
    // start taken for word of that message's round, so nothing asks again what runs (16), a chat
    // message the service acknowledged and then died with, its start never heard, left without a
    // word once a new connection said nothing runs (35).
    const seeds: Array<[number, number]> = process.env.MODEL_SEED
      ? [[Number(process.env.MODEL_SEED), Number(process.env.MODEL_RUNS ?? 10000)]]
      : [[4067, 10000], [4, 10000], [18, 5000], [32, 300], [15, 200], [16, 2500], [35, 1000]];
    for (const [seed, numRuns] of seeds) {
      await fc.assert(
        fc.asyncProperty(fc.constantFrom('task' as const, 'chat' as const), fc.array(fc.constantFrom(...DRAWN), { maxLength: 60 }), (mode, actions) => scenario(actions, mode)),
        { numRuns, seed },
      );
    }
  });

  // The same, with old rounds' pieces and ends delivered late, rounds re-sent to a new connection,
  // and questions around reconnects drawn: MODEL_WIDER_SEED and MODEL_RUNS hunt wider.
  it('settles every random interleaving with late copies of other rounds to what the service stored', async () => {
    // A piece or end of a round that is over applied to the round that runs (an old round's end
    // delivered again opening another answer) is found at seed 2 within these runs.
    const seeds: Array<[number, number]> = process.env.MODEL_WIDER_SEED
      ? [[Number(process.env.MODEL_WIDER_SEED), Number(process.env.MODEL_RUNS ?? 10000)]]
      : [[2, 3500]];
    for (const [seed, numRuns] of seeds) {
      await fc.assert(
        fc.asyncProperty(fc.constantFrom('task' as const, 'chat' as const), fc.array(fc.constantFrom(...DRAWN_WIDER), { maxLength: 60 }), (mode, actions) => scenario(actions, mode)),
        { numRuns, seed },
      );
    }
  });

  // The same with a service slow to tell a round's start, the user leaving and coming back, and
  // the last round's end delivered again: MODEL_THIRD_SEED and MODEL_RUNS hunt wider. Each fault
  // below, put back alone, is found within these runs: a Stop pressed while connecting lost when
  // the user leaves and comes back (6), a failed round's end delivered again while its retry waits
  // failing it again (1).
  it('settles every random interleaving with the user away and late ends of retried and earlier rounds to what the service stored', async () => {
    await slowSearch('MODEL_THIRD_SEED', [[6, 4500], [1, 5200]], fc.array(fc.constantFrom(...DRAWN_THIRD), { maxLength: 60 }));
  });

  // The same in episodes: MODEL_EPISODE_SEED and MODEL_RUNS hunt wider. Found within these runs,
  // each put back alone: a retried round's end delivered again taken for the next round's (2), the
  // round before delivered again between a message's acknowledgement and its start taken for its
  // round (2), events of a round the page has no message for placed by position instead of held
  // aside until the stored thread is read (2), a Stop after a drop naming a round that ended with no
  // answer instead of the held recording's round that runs (40), and a Stop still asked not sent
  // again naming the round the page learns runs (40); a held recording's answer heard after the
  // service came back taken for the answer of a message it took before it died, or a message still
  // waiting read back above that recording (9, at run 463), a notice the read-back keeps moved above
  // the message it followed (9, 509; 40, 2126), and an old round's end heard between rounds taken
  // for an answer (9, 924), a Stop pressed once "ready" said a round runs naming the page's own
  // message still waiting instead of reaching that round (9, 1610), a Retry pressed while the
  // connection is down sent at "ready" though a held recording's round ran meanwhile (11, 173), a
  // retried round lost with the service read back as completed (3, 197), and an answer cut off by a
  // drop above a held recording's round left unmarked (40, 2593).
  it('settles every random story of retries, recordings, late ends and returns to what the service stored', async () => {
    await slowSearch('MODEL_EPISODE_SEED', [[2, 1300], [40, 3300], [9, 4000], [11, 3500], [3, 3700]], fc.array(fc.constantFrom(...EPISODES), { maxLength: 16 }).map((e) => e.flat()));
  });

  // A handful of fixed interleavings for each way a round's end was misjudged.
  const send = ['send', 'serviceReads', 'pageReads', 'pageReads'] as Action[];
  const table: Array<[string, Action[]]> = [
    ['the service dies while the answer streams, and comes back idle', [...send, 'piece', 'piece', 'pageReads', 'pageReads', 'pageReads', 'die', 'restart', 'reconnect', 'pageReads', 'read']],
    ['the service dies before any text streamed', [...send, 'die', 'restart', 'reconnect', 'pageReads', 'read']],
    ['the connection drops while the answer streams and the service dies after', [...send, 'piece', 'pageReads', 'pageReads', 'drop', 'die', 'restart', 'reconnect', 'pageReads', 'read']],
    ['a round ends with an unknown status, then a later drop', [...send, 'piece', 'abort', 'pageReads', 'pageReads', 'pageReads', 'pageReads', 'drop', 'reconnect', 'pageReads', 'read']],
    ['a round ends with an unknown status during a drop, part of its answer unseen', [...send, 'drop', 'piece', 'abort', 'reconnect', 'pageReads', 'pageReads', 'read']],
    ['a round ends with an unknown status, then a drop and a recheck', [...send, 'piece', 'abort', 'pageReads', 'pageReads', 'pageReads', 'pageReads', 'drop', 'reconnect', 'pageReads', 'read', 'drop', 'reconnect', 'pageReads', 'read']],
    ['a Stop into a silent connection, rechecked while the round runs', [...send, 'piece', 'pageReads', 'silence', 'stop', 'serviceReads', 'recheck', 'pageReads', 'serviceReads', 'pageReads']],
    ['a Stop into a silent connection, then a drop', [...send, 'silence', 'stop', 'serviceReads', 'drop', 'reconnect', 'pageReads', 'serviceReads', 'pageReads']],
    ['a lost round retried, the retry started after a reconnect', [...send, 'piece', 'pageReads', 'pageReads', 'die', 'restart', 'reconnect', 'pageReads', 'read', 'retry', 'serviceReads', 'drop', 'reconnect', 'pageReads', 'pageReads', 'read']],
    ['a message sent while connecting after the earlier round ended unheard, its end replayed after the read', [...send, 'piece', 'pageReads', 'drop', 'finish', 'send', 'reconnect', 'pageReads', 'read', 'pageReads', 'pageReads', 'serviceReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a message sent while the service is down', ['die', 'reconnect', 'send']],
    ['a Stop the service took before it died', ['send', 'stop', 'serviceReads', 'die']],
    ['a Stop into a silent connection reaches the service late, after a recheck resent it', [...send, 'piece', 'pageReads', 'silence', 'stop', 'recheck', 'pageReads', 'late', 'serviceReads', 'pageReads', 'pageReads']],
    ['a Stop into a silent connection reaches the service late, after a recheck found nothing running', [...send, 'piece', 'pageReads', 'silence', 'stop', 'finish', 'recheck', 'pageReads', 'pageReads', 'read', 'late', 'send', 'late', 'serviceReads', 'pageReads', 'pageReads']],
    ['every event of a round delivered twice', [...send, 'echo', 'echo', 'piece', 'pageReads', 'finish', 'echo', 'pageReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a streamed piece delivered twice', [...send, 'piece', 'echo', 'pageReads', 'pageReads', 'pageReads', 'piece', 'pageReads']],
    ['the round streamed so far re-sent after a reconnect', [...send, 'piece', 'pageReads', 'pageReads', 'drop', 'reconnect', 'replay', 'piece', 'pageReads', 'pageReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a piece streamed while the connection was down, the next after it', [...send, 'piece', 'pageReads', 'pageReads', 'drop', 'piece', 'reconnect', 'piece', 'pageReads', 'pageReads', 'pageReads', 'read']],
    ['Retry pressed twice on a round lost in a gap', [...send, 'piece', 'pageReads', 'pageReads', 'die', 'restart', 'reconnect', 'pageReads', 'read', 'retry', 'retry', 'serviceReads', 'pageReads', 'pageReads']],
    ['guidance written as the round ends runs as a round of its own', [...send, 'guide', 'finish', 'serviceReads', 'pageReads', 'pageReads', 'pageReads', 'pageReads', 'pageReads', 'pageReads']],
    ['guidance and a Stop into a silent connection, the round over by the recheck', [...send, 'piece', 'pageReads', 'silence', 'guide', 'stop', 'finish', 'recheck', 'pageReads', 'serviceReads', 'pageReads', 'pageReads']],
    ['a Stop while the service is down, on a round it lost and a message that never left', ['send', 'serviceReads', 'die', 'send', 'stop']],
    ['a Stop the service ignores while the answer streams on, rechecked again and again', [...send, 'ignoreStops', 'stop', 'serviceReads', 'piece', 'pageReads', 'pageReads', 'recheck', 'pageReads', 'serviceReads', 'piece', 'pageReads', 'recheck', 'pageReads', 'serviceReads', 'recheck', 'pageReads', 'serviceReads']],
    ['guidance the service ran as a round of its own, stopped after the earlier round was lost in a drop', ['send', 'serviceReads', 'guide', 'drop', 'abort', 'serviceReads', 'stop']],
    ['guidance written before a Stop went out, then a message after the recheck', ['send', 'stop', 'guide', 'recheck', 'send']],
    // (The service writes an answer where a read finds it only after it reported it; a Retry that
    // does not read first runs the completed round again.)
    ['a round completed unheard and not yet readable, called lost, then Retry', [...send, 'piece', 'pageReads', 'pageReads', 'drop', 'finish', 'reconnect', 'silence', 'pageReads', 'drop', 'reconnect', 'pageReads', 'read', 'retry', 'serviceReads', 'pageReads', 'read', 'pageReads']],
    ['a Stop the service ignores in silence, rechecked again and again', [...send, 'ignoreStops', 'stop', 'serviceReads', 'recheck', 'pageReads', 'serviceReads', 'recheck', 'pageReads', 'serviceReads', 'recheck', 'pageReads', 'serviceReads']],
  ];
  it.each(table)('%s', async (_name, actions) => {
    await scenario(actions);
  });

  // The user's own sends meeting a running round, in a chat and in a task.
  const chatTable: Array<[string, 'task' | 'chat', Action[]]> = [
    ['a chat message sent while connecting mid-answer, the round re-sent and the message refused', 'chat', [...send, 'piece', 'pageReads', 'pageReads', 'drop', 'send', 'reconnect', 'replay', 'piece', 'pageReads', 'pageReads', 'serviceReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a chat message sent on Enter while the answer streams, refused', 'chat', [...send, 'piece', 'pageReads', 'pageReads', 'send', 'serviceReads', 'piece', 'pageReads', 'pageReads', 'pageReads']],
    ['a recording with its instruction sent while a task runs, held until the round ends', 'task', [...send, 'piece', 'pageReads', 'record', 'serviceReads', 'pageReads', 'finish', 'serviceReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a question answered after a reconnect, its prompt asked again by "ready"', 'task', [...send, 'ask', 'pageReads', 'drop', 'reconnect', 'pageReads', 'reply', 'serviceReads', 'pageReads', 'pageReads', 'pageReads']],
    ['a Stop while a question waits', 'task', [...send, 'ask', 'pageReads', 'stop', 'serviceReads', 'pageReads', 'pageReads']],
    ['a question answered while connecting, listed again by "ready" while the answer waits to be sent', 'task', [...send, 'ask', 'pageReads', 'drop', 'reply', 'reconnect', 'pageReads', 'pageReads']],
    // (The random search finds this one only after some 13,000 runs of seed 3.)
    ['a Stop pressed with a message waiting behind the answer, the service dying before it read either', 'chat', ['send', 'serviceReads', 'send', 'stop', 'pageReads', 'die']],
  ];
  it.each(chatTable)('%s (%s)', async (_name, mode, actions) => {
    await scenario(actions, mode);
  });

  // What the searches found wrong with the page as it is (the third and fourth searches keep clear
  // of them), each as the interleaving that shows it, with a service slow to tell a round's start
  // (but for the Stop, which the third and fourth searches keep apart from a held recording).
  const found: Array<[string, 'task' | 'chat', Action[]]> = [
    ['a message sent before the user left and sent again on return is not taken back by a Stop pressed while connecting, when the service had it', 'task', ['send', 'leaveAnyway', 'drop', 'stop']],
    ['a Stop for a round that ends unheard is spent, not moved to the held recording\'s round that starts after it', 'task', ['send', 'stop', 'drop', 'record', 'serviceReads']],
    ['a round retried just before the user left shows its message once on return', 'task', ['send', 'flush', 'abort', 'pageReads', 'retry', 'away']],
    ['a held recording\'s round that fails unheard after the round before was lost shows its own failure', 'task', ['send', 'flush', 'drop', 'die', 'restart', 'serviceReads', 'record', 'flush', 'abort']],
    ['in a chat, a held recording\'s round that ends after the service came back shows under the recording, and a message waiting behind the first follows it', 'chat', ['send', 'flush', 'send', 'record', 'die', 'restart', 'stop', 'flush', 'finish', 'flush']],
    ['in a chat, a failure heard after a drop stays under its own message once the thread is read back, below a refusal\'s notice', 'chat', ['send', 'send', 'flush', 'send', 'drop', 'abort', 'serviceReads', 'abort']],
    ['in a chat, a message sent while a Retry waits to start leaves the retried round under its own message', 'chat', ['send', 'flush', 'abort', 'flush', 'retry', 'send']],
    ['the end of the round before delivered again after a held recording\'s round was stopped adds nothing', 'task', ['send', 'record', 'abort', 'flush', 'finish', 'flush', 'stop', 'serviceReads', 'staleLast', 'pageReads', 'pageReads', 'pageReads']],
    ['a failure heard after a drop stays under its own message once the thread is read back, below the round before', 'task', ['send', 'flush', 'abort', 'reconnect', 'pageReads', 'pageReads', 'send', 'serviceReads', 'staleLast', 'pageReads', 'pageReads', 'pageReads', 'drop', 'abort', 'serviceReads']],
    ['a Stop kept for a round given guidance before the drop reaches that round after the user left and came back', 'task', ['send', 'flush', 'piece', 'flush', 'guide', 'flush', 'drop', 'stop', 'leaveAnyway', 'reconnect', 'flush', 'flush']],
    ['in a chat, a failure with a message sent since that the service took offers no Retry that would run that message again', 'chat', ['send', 'flush', 'send', 'abort', 'flush', 'abort', 'retry']],
    ['a retry\'s end heard after a drop, held for the stored thread, does not end the held recording\'s round that started after it', 'task', ['send', 'flush', 'abort', 'flush', 'retry', 'record', 'drop', 'abort', 'serviceReads']],
    ['a retry\'s end delivered to the view shown again adds no answer under the message sent since', 'task', ['send', 'flush', 'abort', 'flush', 'retry', 'flush', 'finish', 'flush', 'send', 'finish', 'flush', 'away', 'send']],
    ['a Stop pressed once "ready" said a round runs, while the page\'s own message waited and was then refused, reaches the round "ready" reported', 'task', ['record', 'drop', 'abort', 'serviceReads', 'send', 'reconnect', 'pageReads', 'pageReads', 'stop']],
    ['in a chat, a retried round lost with the service fails again, not read back as completed', 'chat', ['send', 'flush', 'abort', 'flush', 'retry', 'send', 'retry', 'flush', 'drop', 'die', 'restart', 'serviceReads']],
    ['an answer cut off by a drop above a held recording\'s round that ran once the service was back is marked cut off', 'task', ['send', 'flush', 'piece', 'pageReads', 'record', 'drop', 'die', 'restart', 'serviceReads']],
    ['a Retry pressed while the connection is down, a held recording\'s round completed meanwhile, does not run that round again', 'task', ['send', 'flush', 'abort', 'flush', 'die', 'restart', 'record', 'abort', 'flush', 'retry', 'flush', 'finish', 'flush']],
  ];
  it.each(found)('%s (%s)', async (name, mode, actions) => {
    await scenario(actions, mode, !name.startsWith('a Stop'));
  });
});
