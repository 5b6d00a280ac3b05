// The conversation stream client: one per open conversation. It keeps messages sent while the
// socket is down, re-sends unacknowledged input after every "ready" (the service deduplicates
// by request and item id), and reconnects with a capped back-off.
import { OPEN, browserSocket, realTimers, socketProtocols, type SocketFactory, type SocketLike, type Timers } from './socket';

export interface StreamEvent {
  type: string;
  data: Record<string, unknown>;
  thread_id?: string;
  item_id?: string;
  tool_call_id?: string;
}

export interface PromptRef {
  prompt_kind?: string;
  item_id?: string | null;
  tool_call_id?: string | null;
  thread_id?: string | null;
}

export interface StreamHandlers {
  onEvent(event: StreamEvent): void;
  onReady?(): void;
  onClose?(): void;
  // A user message about to go out on a socket: from then on the service may have it.
  onSending?(message: Outgoing & { request_id: string }): void;
}

export type Outgoing = Record<string, unknown> & { type: string };

// A Stop carried from one client of a conversation to the next, with the request ids of the
// messages it was sent behind.
export interface CarriedStop {
  message: Outgoing;
  behind: string[];
}

export function reconnectDelay(attempts: number): number {
  return Math.min(250 * 2 ** attempts, 5000);
}

function blank(value: unknown): boolean {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

function sameThread(value: unknown, session: string): boolean {
  return blank(value) || value === session;
}

export function acceptsEvent(event: StreamEvent, session: string): boolean {
  if (!sameThread(event.thread_id, session)) return false;
  if (!sameThread(event.data.thread_id, session)) return false;
  if (event.type === 'ready' && !sameThread(event.data.session_id, session)) return false;
  return true;
}

export function parseStreamFrame(text: string): StreamEvent {
  // A frame that is not an object (null among them) has no fields, like any other scalar.
  const parsed: unknown = JSON.parse(text);
  const raw: Record<string, unknown> = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  const data = raw.data && typeof raw.data === 'object' && !Array.isArray(raw.data) ? (raw.data as Record<string, unknown>) : {};
  const event: StreamEvent = { type: String(raw.type ?? ''), data };
  for (const key of ['thread_id', 'item_id', 'tool_call_id'] as const) if (typeof raw[key] === 'string') event[key] = raw[key] as string;
  return event;
}

export class SessionStreamClient {
  readonly sessionId: string;
  private socket: SocketLike | null = null;
  private outbox: Outgoing[] = [];
  private readonly pendingUserMessages = new Map<string, Outgoing>();
  private readonly pendingQuestionResponses = new Map<string, Outgoing>();
  // The user messages that went out on some socket: only those may have reached the service.
  private readonly transmitted = new Set<string>();
  // The user messages a stop waiting for the connection was queued behind, or null.
  private behindStop: Set<string> | null = null;
  private ready = false;
  private closed = false;
  private reconnectBlocked = false;
  private reconnectAttempts = 0;
  private timer: unknown = null;
  private lastTurn: Outgoing | null = null;
  // The last Stop, until the service answers it (the round ended) or says nothing runs.
  private stopUnanswered: Outgoing | null = null;
  // The user messages still unacknowledged when that Stop went out.
  private beforeStop = new Set<string>();
  // The socket the Stop last went out on, and whether the service took it there: that socket
  // carried more of the service's after it, or the Stop went out right after the socket's "ready"
  // and the socket was still up when the page replaced it. One gone quiet, or dropped, may not have.
  private stopSentOn: SocketLike | null = null;
  private stopHeard = false;
  private stopAfterReady = false;
  // The last new connection found the round running on after a Stop it had taken.
  private unheeded = false;
  // The Stop waits for the view's word (what the stored thread, read back, shows of its round)
  // before it goes out; so do the messages sent after it. `sentBeforeHeld`: the messages that went
  // out ahead of it on this connection.
  private stopHeld = false;
  private sentBeforeHeld: Set<string> | null = null;
  // A Retry pressed while the connection was down waits for the view's word too: the service runs
  // its last round again, which may no longer be the one that failed. `round`: the request id of
  // the message whose round it retries (null: not known).
  private heldRetry: { round: string | null } | null = null;
  // The request ids of the messages sent as guidance to a running round (here, or by an earlier
  // client of this conversation): stored, they read as plain messages.
  private readonly guidance = new Set<string>();

  constructor(
    sessionId: string,
    private readonly url: string,
    private readonly handlers: StreamHandlers,
    private readonly factory: SocketFactory = browserSocket,
    private readonly timers: Timers = realTimers,
    private readonly protocols: string[] = socketProtocols(),
  ) {
    this.sessionId = sessionId;
  }

  get isReady(): boolean {
    return this.ready;
  }

  open(): void {
    this.connect();
  }

  private connect(): void {
    if (this.closed) return;
    const socket = this.factory(this.url, this.protocols);
    this.socket = socket;
    this.ready = false;
    this.sentBeforeHeld = null;
    socket.onmessage = (message) => {
      if (this.socket !== socket || this.closed) return;
      if (this.stopSentOn === socket) this.stopHeard = true;
      if (typeof message.data !== 'string') return; // binary frames carry nothing for us
      let event: StreamEvent;
      try {
        event = parseStreamFrame(message.data);
      } catch (error) {
        console.error('Kelvanto received a conversation frame that is not JSON.', error);
        return;
      }
      this.receive(event);
    };
    socket.onclose = () => {
      if (this.socket !== socket || this.closed) return;
      this.socket = null;
      this.ready = false;
      this.handlers.onClose?.();
      if (!this.reconnectBlocked) this.scheduleReconnect();
    };
    socket.onerror = () => undefined;
  }

  private scheduleReconnect(): void {
    if (this.timer !== null) return;
    const delay = reconnectDelay(this.reconnectAttempts);
    this.reconnectAttempts += 1;
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.connect();
    }, delay);
  }

  private receive(event: StreamEvent): void {
    if (!acceptsEvent(event, this.sessionId)) return;
    const requestId = event.data.request_id;
    if (typeof requestId === 'string' && ['input_ack', 'turn_start', 'input_rejected'].includes(event.type)) {
      this.pendingUserMessages.delete(requestId);
    }
    // Guidance the service ran as a round of its own (the round it was for had ended) is guidance
    // no more.
    if (typeof requestId === 'string' && event.type === 'turn_start' && event.data.steering !== true) this.guidance.delete(requestId);
    if (event.type === 'question_answered' || event.type === 'prompt_response_rejected') {
      // An answer is kept under its item id, or its tool-call id when the question has no item id.
      for (const id of [event.item_id, event.tool_call_id]) if (id) this.pendingQuestionResponses.delete(id);
    }
    if (event.type === 'error' && event.data.code === 'KELVANTO_SESSION_STREAM_FAILURE') this.reconnectBlocked = true;
    this.followStop(event);
    this.handlers.onEvent(event);
    if (event.type === 'ready' && !this.ready) {
      this.ready = true;
      this.reconnectAttempts = 0;
      this.reconnectBlocked = false;
      this.flush();
      this.handlers.onReady?.();
    }
  }

  // A Stop that went into a connection since lost (a silent one among them) may never have reached
  // the service: while the round runs on, it goes out again once on each new connection. One the
  // service took (its connection carried more after it) is not sent again: the round running on
  // ignored it, and the view says so instead of waiting on it.
  private followStop(event: StreamEvent): void {
    if (event.type === 'ready' && !this.ready) this.unheeded = false;
    const stop = this.stopUnanswered;
    if (stop === null) return;
    const status = event.data.status;
    const ends = ['interrupted', 'error'].includes(event.type) || ((event.type === 'turn_done' || event.type === 'turn_end') && status !== 'waiting');
    // Input sent before the Stop and never acknowledged may have been lost with it: with nothing
    // running now, it goes out again as any unacknowledged input does, and the Stop after it, so
    // that a round it starts is the round the user stopped. A Stop naming its round stops no round
    // another message starts: sent again behind that one, it would stop nothing.
    const named = typeof stop.request_id === 'string' ? stop.request_id : null;
    const before = [...this.beforeStop].filter((id) => this.pendingUserMessages.has(id) && (named === null || id === named));
    if (event.type === 'ready' && !this.ready && event.data.running !== true && !ends && before.length > 0) {
      if (!this.outbox.includes(stop)) this.outbox.push(stop);
      this.behindStop = new Set(before);
    } else if (ends || (event.type === 'ready' && event.data.running !== true)) {
      this.stopUnanswered = null;
      this.beforeStop = new Set();
    } else if (event.type === 'ready' && !this.ready && this.stopHeard) {
      this.stopUnanswered = null;
      this.beforeStop = new Set();
      this.unheeded = true;
    } else if (event.type === 'ready' && !this.ready && !this.outbox.includes(stop)) this.outbox.push(stop);
  }

  // Whether a Stop is still unanswered: the stream sends it again after a reconnect.
  stopOutstanding(): boolean {
    return this.stopUnanswered !== null;
  }

  // A Stop not answered yet that may never have reached the service (it waited for the connection,
  // or went into one that carried nothing after it), with the messages it was sent behind: what a
  // client that takes over after this one is closed sends again, as it does unacknowledged messages.
  unansweredStop(): CarriedStop | null {
    const stop = this.stopUnanswered;
    if (stop === null || (this.stopSentOn !== null && this.stopHeard)) return null;
    return { message: stop, behind: [...this.beforeStop].filter((id) => this.pendingUserMessages.has(id)) };
  }

  // A Stop an earlier client of this conversation held unanswered: it goes out as that one would
  // have sent it, behind the messages it was sent behind (resumed first), before any sent later.
  resumeStop(carried: CarriedStop): void {
    if (this.closed) return;
    const behind = carried.behind.filter((id) => this.pendingUserMessages.has(id));
    if (!this.canSend()) this.behindStop = new Set(behind);
    this.stopUnanswered = carried.message;
    this.stopSentOn = null;
    this.stopHeard = false;
    this.unheeded = false;
    this.beforeStop = new Set(behind);
    this.sendOrQueue(carried.message);
  }

  // Whether this connection's "ready" found the round running on after a Stop the service took.
  stopUnheeded(): boolean {
    return this.unheeded;
  }

  private canSend(): boolean {
    return this.ready && this.socket !== null && this.socket.readyState === OPEN;
  }

  private transmit(message: Outgoing): void {
    if (!this.socket) return;
    const user = message.type === 'user_message' && typeof message.request_id === 'string';
    if (user) this.handlers.onSending?.(message as Outgoing & { request_id: string });
    this.socket.send(JSON.stringify(message));
    if (message === this.stopUnanswered) {
      this.stopSentOn = this.socket;
      this.stopHeard = false;
      this.stopAfterReady = false;
    }
    if (user) this.transmitted.add(message.request_id as string);
  }

  // A stop queued while the socket was down goes last: a message the service may have taken
  // already (sent before the drop) reaches it first, so the stop ends that message's round
  // rather than arriving when nothing runs.
  private flush(): void {
    if (!this.canSend()) return;
    // A message sent after the stop starts a round of its own, which the stop must not end.
    const keep = this.heldRetry !== null ? this.outbox.filter((m) => m.type === 'retry') : [];
    const queued = this.outbox.filter((m) => !keep.includes(m));
    const behindStop = this.behindStop;
    this.outbox = keep;
    this.behindStop = null;
    const pending = [...this.pendingUserMessages];
    const before = behindStop === null ? pending : pending.filter(([id]) => behindStop.has(id));
    for (const message of queued) if (message.type !== 'interrupt') this.transmit(message);
    for (const answer of this.pendingQuestionResponses.values()) this.transmit(answer);
    for (const [, message] of before) this.transmit(message);
    // A held Stop, and what was sent after it, wait for the view's word.
    if (this.stopHeld && this.stopUnanswered !== null && queued.includes(this.stopUnanswered)) {
      this.outbox = [...queued.filter((m) => m.type === 'interrupt'), ...this.outbox];
      this.sentBeforeHeld = new Set(before.map(([id]) => id));
      return;
    }
    this.stopHeld = false;
    for (const message of queued) if (message.type === 'interrupt') this.transmit(message);
    for (const [id, message] of pending) if (behindStop !== null && !behindStop.has(id)) this.transmit(message);
    if (this.stopSentOn === this.socket) this.stopAfterReady = true;
  }

  private sendOrQueue(message: Outgoing): void {
    if (this.closed) return;
    if (this.canSend()) this.transmit(message);
    else this.outbox.push(message);
  }

  // `sentBefore`: an earlier client of this conversation put it on the wire already, so the
  // service may have it: a Stop does not withhold it as never sent.
  userMessage(message: Outgoing & { request_id: string }, sentBefore = false): void {
    if (this.closed) return;
    this.pendingUserMessages.set(message.request_id, message);
    if (sentBefore) this.transmitted.add(message.request_id);
    if (message.steering === true) this.guidance.add(message.request_id);
    this.lastTurn = message;
    if (this.reconnectBlocked) {
      this.retryConnection();
      return;
    }
    if (this.canSend() && !this.stopHeld) this.transmit(message);
  }

  // The Stop not answered yet (pressed while the connection was down, or carried over from an
  // earlier client) waits for `releaseStop` before it goes out on a connection: whether its round
  // still runs is for the stored thread, read back, to say.
  holdStop(): void {
    if (this.stopUnanswered !== null && !this.closed) this.stopHeld = true;
  }

  // The round a held Stop names, or null when none is held (or it names none).
  heldStopRound(): string | null {
    const stop = this.stopHeld ? this.stopUnanswered : null;
    return typeof stop?.request_id === 'string' ? stop.request_id : null;
  }

  stopIsHeld(): boolean {
    return this.stopHeld;
  }

  // The messages this conversation sent as guidance, by request id; `rememberGuidance` takes those
  // an earlier client sent.
  guidanceSent(): ReadonlySet<string> {
    return this.guidance;
  }

  rememberGuidance(requestIds: Iterable<string>): void {
    for (const id of requestIds) this.guidance.add(id);
  }

  // The word on a held Stop: it goes out (behind what went ahead of it, before what was sent
  // after it), or it is spent and never sent.
  releaseStop(goes: boolean): void {
    if (!this.stopHeld) return;
    this.stopHeld = false;
    if (!goes) this.spendStop();
    const sentBefore = this.sentBeforeHeld;
    this.sentBeforeHeld = null;
    // Not yet flushed on this connection: its "ready" sends it as usual.
    if (sentBefore === null || !this.canSend()) return;
    const stops = this.outbox.filter((m) => m.type === 'interrupt');
    this.outbox = this.outbox.filter((m) => m.type !== 'interrupt');
    for (const message of stops) this.transmit(message);
    for (const [id, message] of this.pendingUserMessages) if (!sentBefore.has(id)) this.transmit(message);
    if (this.stopSentOn === this.socket) this.stopAfterReady = true;
  }

  // The Retry waiting for the connection waits for `releaseRetry` too (`round`: the message whose
  // round it retries).
  holdRetry(round: string | null): void {
    if (this.retryUnsent() && !this.closed) this.heldRetry = { round };
  }

  retryIsHeld(): boolean {
    return this.heldRetry !== null;
  }

  heldRetryRound(): string | null {
    return this.heldRetry?.round ?? null;
  }

  // The word on a held Retry: it goes out (now, or at the next "ready"), or it is dropped unsent.
  releaseRetry(goes: boolean): void {
    if (this.heldRetry === null) return;
    this.heldRetry = null;
    const retries = this.outbox.filter((m) => m.type === 'retry');
    if (!goes) this.outbox = this.outbox.filter((m) => m.type !== 'retry');
    else if (this.canSend()) {
      this.outbox = this.outbox.filter((m) => m.type !== 'retry');
      for (const message of retries) this.transmit(message);
    }
  }

  // A Stop whose round is over (another runs now) is spent: it is not sent, nor sent again (what
  // waited behind it, held, goes out).
  dropStop(): void {
    if (this.stopHeld) this.releaseStop(false);
    else this.spendStop();
  }

  private spendStop(): void {
    const stop = this.stopUnanswered;
    if (stop === null) return;
    this.outbox = this.outbox.filter((m) => m !== stop);
    this.stopUnanswered = null;
    this.beforeStop = new Set();
    this.behindStop = null;
  }

  private envelope(kind: string, prompt: PromptRef): Record<string, unknown> | null {
    if (!sameThread(prompt.thread_id, this.sessionId)) return null;
    if (blank(prompt.item_id) && blank(prompt.tool_call_id)) return null;
    const out: Record<string, unknown> = { protocol_version: 2, thread_id: this.sessionId, prompt_kind: kind };
    if (!blank(prompt.item_id)) out.item_id = prompt.item_id;
    if (!blank(prompt.tool_call_id)) out.tool_call_id = prompt.tool_call_id;
    return out;
  }

  approve(prompt: PromptRef, decision: 'once' | 'session' | 'deny'): boolean {
    const envelope = this.envelope('approval', prompt);
    if (!envelope) return false;
    this.sendOrQueue({ type: 'approval', decision, ...envelope });
    return true;
  }

  respondDirectory(prompt: PromptRef, answer: { granted: boolean; path?: string; writable: boolean }): boolean {
    const envelope = this.envelope('directory', prompt);
    if (!envelope) return false;
    this.sendOrQueue({ type: 'directory_response', ...answer, ...envelope });
    return true;
  }

  respondPlan(prompt: PromptRef, answer: { approved: boolean; mode?: string; feedback?: string }): boolean {
    const envelope = this.envelope('plan', prompt);
    if (!envelope) return false;
    this.sendOrQueue({ type: 'plan_response', ...answer, ...envelope });
    return true;
  }

  respondQuestion(prompt: PromptRef, answer: unknown): boolean {
    const envelope = this.envelope('question', prompt);
    if (!envelope) return false;
    const message: Outgoing = { type: 'question_response', answer, ...envelope };
    const key = String(envelope.item_id ?? envelope.tool_call_id);
    this.pendingQuestionResponses.set(key, message);
    if (this.canSend()) this.transmit(message);
    return true;
  }

  // Stops the round: `round`, the request id it runs under when known, so that the Stop sent again
  // on a new connection stops that round only, never one started after it. Input that never left
  // the page (a message or retry waiting for the connection) is withheld rather than run and
  // stopped: the withheld messages are returned, for their text to go back to the composer.
  interrupt(prompt: PromptRef = {}, round: string | null = null): { messages: Array<Outgoing & { request_id: string }>; retry: boolean } {
    // A new press is the user's word now: a Stop still held for an earlier one is spent.
    this.releaseStop(false);
    // So is a Retry held for the stored thread: it never went out, and started nothing shown.
    this.releaseRetry(false);
    const message: Outgoing = { type: 'interrupt', protocol_version: 2, thread_id: this.sessionId, prompt_kind: 'interrupt' };
    if (round) message.request_id = round;
    if (!blank(prompt.item_id)) message.item_id = prompt.item_id;
    if (!blank(prompt.tool_call_id)) message.tool_call_id = prompt.tool_call_id;
    const withheld: Array<Outgoing & { request_id: string }> = [];
    const retry = !this.canSend() && this.outbox.some((m) => m.type === 'retry');
    if (!this.canSend()) {
      for (const [id, pending] of this.pendingUserMessages) {
        if (this.transmitted.has(id)) continue;
        this.pendingUserMessages.delete(id);
        withheld.push(pending as Outgoing & { request_id: string });
      }
      this.outbox = this.outbox.filter((m) => m.type !== 'retry');
    }
    if (!this.canSend() && this.behindStop === null) this.behindStop = new Set(this.pendingUserMessages.keys());
    this.stopUnanswered = message;
    this.stopSentOn = null;
    this.stopHeard = false;
    this.unheeded = false;
    this.beforeStop = new Set(this.pendingUserMessages.keys());
    this.sendOrQueue(message);
    return { messages: withheld, retry };
  }

  retry(kind: 'turn' | 'connection', requiredConnector?: string | null): void {
    if (kind === 'connection') {
      this.retryConnection();
      return;
    }
    const message: Outgoing = { type: 'retry' };
    if (requiredConnector !== undefined) message.required_connector = requiredConnector;
    this.sendOrQueue(message);
  }

  // Whether a Retry still waits for the connection (it never went out).
  retryUnsent(): boolean {
    return this.outbox.some((m) => m.type === 'retry');
  }

  private retryConnection(): void {
    if (this.closed) return;
    this.reconnectBlocked = false;
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    const old = this.socket;
    this.socket = null;
    this.ready = false;
    if (old !== null && old === this.stopSentOn && this.stopAfterReady) this.stopHeard = true;
    if (old) {
      old.onmessage = null;
      old.onclose = null;
      old.close();
      // What the old socket would have said from here on is missed, as on any close.
      this.handlers.onClose?.();
    }
    this.connect();
  }

  setMode(mode: 'discuss' | 'interactive' | 'auto'): void {
    this.sendOrQueue({ type: 'set_mode', mode });
  }

  setModel(model: string): void {
    this.sendOrQueue({ type: 'set_model', model });
  }

  // The prompts whose answers wait to be sent (or re-sent) once the stream is ready.
  queuedPromptAnswers(): Array<{ itemId?: string; toolCallId?: string }> {
    const answers = [...this.outbox.filter((m) => typeof m.prompt_kind === 'string' && m.type !== 'interrupt'), ...this.pendingQuestionResponses.values()];
    return answers.map((m) => ({
      ...(typeof m.item_id === 'string' ? { itemId: m.item_id } : {}),
      ...(typeof m.tool_call_id === 'string' ? { toolCallId: m.tool_call_id } : {}),
    }));
  }

  // Whether this client put a user message with that request id on the wire: a refusal of any
  // other message is of input the service took from elsewhere (a transcribed recording).
  sentHere(requestId: string): boolean {
    return this.transmitted.has(requestId);
  }

  hasPendingTurnInput(): boolean {
    // (A held Retry is not on its way: the view has not let it go.)
    return this.pendingUserMessages.size > 0 || this.outbox.some((m) => m.type === 'user_message' || (m.type === 'retry' && this.heldRetry === null));
  }

  // The user messages the service has not acknowledged, in the order sent: what a client that
  // takes over after this one is closed sends again (the service knows them by `request_id`).
  unacknowledgedUserMessages(): Array<Outgoing & { request_id: string }> {
    return [...this.pendingUserMessages.values()] as Array<Outgoing & { request_id: string }>;
  }

  lastUserMessage(): Outgoing | null {
    return this.lastTurn;
  }

  close(): void {
    this.closed = true;
    this.ready = false;
    this.outbox = [];
    this.behindStop = null;
    this.stopUnanswered = null;
    this.stopSentOn = null;
    this.stopHeld = false;
    this.sentBeforeHeld = null;
    this.heldRetry = null;
    this.beforeStop = new Set();
    this.pendingUserMessages.clear();
    this.pendingQuestionResponses.clear();
    this.transmitted.clear();
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onmessage = null;
      socket.onclose = null;
      socket.onopen = null;
      socket.onerror = null;
      socket.close();
    }
  }
}
