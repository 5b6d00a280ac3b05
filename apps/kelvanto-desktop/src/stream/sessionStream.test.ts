import { describe, expect, it } from 'vitest';
import { SessionStreamClient, reconnectDelay, type StreamEvent } from './sessionStream';
import { EventsChannel } from './eventsChannel';
import { sessionStreamUrl, socketProtocols, type SocketLike, type Timers } from './socket';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Array<Record<string, unknown>> = [];
  closed = false;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(readonly url: string, readonly protocols: string[]) {}
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(value: unknown) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

class FakeTimers implements Timers {
  pending: Array<{ fn: () => void; ms: number; id: number }> = [];
  delays: number[] = [];
  private next = 0;
  set(fn: () => void, ms: number) {
    this.next += 1;
    this.pending.push({ fn, ms, id: this.next });
    this.delays.push(ms);
    return this.next;
  }
  clear(id: unknown) {
    this.pending = this.pending.filter((p) => p.id !== id);
  }
  fire() {
    const all = this.pending;
    this.pending = [];
    all.forEach((p) => p.fn());
  }
}

// The current socket opens and the service says it is ready, the round running or not.
function openReady(socket: FakeSocket, running: boolean) {
  socket.open();
  socket.frame({ type: 'ready', data: { session_id: 'abc123', running } });
}

function setup(session = 'abc123') {
  const sockets: FakeSocket[] = [];
  const timers = new FakeTimers();
  const events: StreamEvent[] = [];
  const client = new SessionStreamClient(
    session,
    'ws://svc/stream',
    { onEvent: (e) => events.push(e) },
    (url, protocols) => {
      const s = new FakeSocket(url, protocols);
      sockets.push(s);
      return s;
    },
    timers,
    ['kelvanto', 'tok'],
  );
  client.open();
  const socket = () => sockets[sockets.length - 1]!;
  const ready = () => {
    socket().open();
    socket().frame({ type: 'ready', data: { session_id: session } });
  };
  return { client, sockets, timers, events, socket, ready };
}

const userMessage = (id: string, text = id) => ({ type: 'user_message', request_id: id, text, auto_route: true });

describe('SessionStreamClient', () => {
  it('opens with the two subprotocols and delivers queued messages in order after ready', () => {
    const { client, socket, ready } = setup();
    expect(socket().protocols).toEqual(['kelvanto', 'tok']);
    client.setMode('auto');
    client.userMessage(userMessage('r1'));
    client.setModel('m2');
    client.userMessage(userMessage('r2'));
    client.userMessage(userMessage('r3'));
    expect(socket().sent).toEqual([]);
    ready();
    expect(socket().sent.map((m) => m.request_id ?? m.type)).toEqual(['set_mode', 'set_model', 'r1', 'r2', 'r3']);
  });

  it('re-sends unacknowledged messages after a reconnect, but not acknowledged ones', () => {
    const { client, socket, ready, timers } = setup();
    ready();
    client.userMessage(userMessage('r1'));
    client.userMessage(userMessage('r2'));
    socket().frame({ type: 'input_ack', data: { request_id: 'r1' } });
    expect(client.hasPendingTurnInput()).toBe(true);
    socket().drop();
    timers.fire();
    ready();
    expect(socket().sent.map((m) => m.request_id)).toEqual(['r2']);
    socket().frame({ type: 'turn_start', data: { request_id: 'r2' } });
    expect(client.hasPendingTurnInput()).toBe(false);
  });

  it('ignores frames of another thread, even a ready', () => {
    const { client, socket, events } = setup('mine');
    socket().open();
    socket().frame({ type: 'ready', data: { session_id: 'other' } });
    socket().frame({ type: 'assistant_delta', thread_id: 'other', data: { text: 'x' } });
    socket().frame({ type: 'assistant_delta', data: { thread_id: 'other', text: 'x' } });
    expect(events).toEqual([]);
    expect(client.isReady).toBe(false);
    socket().frame({ type: 'assistant_delta', thread_id: '', data: { text: 'ok' } });
    socket().frame({ type: 'ready', thread_id: 'mine', data: { session_id: 'mine' } });
    expect(events.map((e) => e.type)).toEqual(['assistant_delta', 'ready']);
    expect(client.isReady).toBe(true);
  });

  it('backs off 250 ms doubling to 5 s, and resets after ready', () => {
    const { socket, timers, ready } = setup();
    for (let i = 0; i < 7; i += 1) {
      socket().drop();
      timers.fire();
    }
    expect(timers.delays).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
    ready();
    socket().drop();
    expect(timers.pending[0]!.ms).toBe(250);
    expect([0, 1, 2, 3, 4, 5, 9].map(reconnectDelay)).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
  });

  it('does not send prompt answers without an item or tool-call id, or for another thread', () => {
    const { client, socket, ready } = setup('s1');
    ready();
    expect(client.approve({ item_id: ' ', tool_call_id: null }, 'once')).toBe(false);
    expect(client.approve({ item_id: 'i1', thread_id: 's2' }, 'once')).toBe(false);
    expect(client.approve({ item_id: 'i1' }, 'session')).toBe(true);
    expect(socket().sent).toEqual([{ type: 'approval', decision: 'session', protocol_version: 2, thread_id: 's1', prompt_kind: 'approval', item_id: 'i1' }]);
  });

  it.each([
    { by: 'item id', ref: { item_id: 'q1' }, confirm: { item_id: 'q1' } },
    { by: 'tool-call id alone', ref: { tool_call_id: 'c1' }, confirm: { tool_call_id: 'c1' } },
  ])('keeps question answers by $by until confirmed and re-sends them after ready', ({ ref, confirm }) => {
    const { client, socket, ready, timers } = setup('s1');
    ready();
    client.respondQuestion(ref, 'yes');
    socket().drop();
    timers.fire();
    expect(client.queuedPromptAnswers()).toEqual([ref.item_id ? { itemId: 'q1' } : { toolCallId: 'c1' }]);
    ready();
    expect(socket().sent).toEqual([{ type: 'question_response', answer: 'yes', protocol_version: 2, thread_id: 's1', prompt_kind: 'question', ...ref }]);
    socket().frame({ type: 'question_answered', ...confirm, data: {} });
    socket().drop();
    timers.fire();
    ready();
    expect(socket().sent).toEqual([]);
    expect(client.queuedPromptAnswers()).toEqual([]);
  });

  it('stops reconnecting after a stream failure until the next message', () => {
    const { client, sockets, socket, ready, timers } = setup();
    ready();
    socket().frame({ type: 'error', data: { code: 'KELVANTO_SESSION_STREAM_FAILURE' } });
    socket().drop();
    expect(timers.pending).toEqual([]);
    client.userMessage(userMessage('r9'));
    expect(sockets).toHaveLength(2);
    ready();
    expect(socket().sent.map((m) => m.request_id)).toEqual(['r9']);
  });

  // A Stop while the socket is down: a message that never left the page is kept back and
  // handed to the caller; one that went out before the drop (the service may have it) is sent
  // again first, and the stop after it.
  it.each([
    ['never sent', false, ['set_mode', 'interrupt'], ['r1']],
    ['sent before the drop', true, ['set_mode', 'r1', 'interrupt'], []],
  ] as const)('a Stop while disconnected, with a message %s', (_case, sentBefore, order, withheld) => {
    const { client, socket, ready, timers } = setup();
    if (sentBefore) ready();
    client.userMessage(userMessage('r1'));
    if (sentBefore) {
      socket().drop();
      timers.fire();
    }
    client.setMode('auto');
    const stopped = client.interrupt();
    expect(stopped.messages.map((m) => m.request_id)).toEqual(withheld);
    ready();
    expect(socket().sent.map((m) => m.request_id ?? m.type)).toEqual(order);
    expect(client.hasPendingTurnInput()).toBe(sentBefore);
  });

  // A message sent after the Stop, while still disconnected, is a new round: the stop queued
  // before it does not end it.
  it('a message sent after a Stop while disconnected goes after the stop', () => {
    const { client, socket, ready, timers } = setup();
    ready();
    client.userMessage(userMessage('r1'));
    socket().drop();
    timers.fire();
    client.interrupt();
    client.userMessage(userMessage('r2'));
    ready();
    expect(socket().sent.map((m) => m.request_id ?? m.type)).toEqual(['r1', 'interrupt', 'r2']);
  });

  // A Stop pressed while disconnected can be held for the view's word (what the stored thread
  // read back shows of its round): the messages sent before it go out at "ready", the Stop and
  // what was sent after it (also once ready) wait; the word sends them in the order sent, or
  // spends the Stop, which then never goes out, also on a later connection. A word given before
  // "ready" applies there. (A Stop the view finds spent otherwise, `dropStop`, is the same word.)
  it.each([
    ['after "ready", the Stop going', 'after', true, ['r1', 'r1:interrupt', 'r2', 'r3']],
    ['after "ready", the Stop spent', 'after', false, ['r1', 'r2', 'r3']],
    ['after "ready", the Stop found spent by the view', 'after', 'dropped', ['r1', 'r2', 'r3']],
    ['before "ready", the Stop going', 'before', true, ['r1', 'r1:interrupt', 'r2', 'r3']],
    ['before "ready", the Stop spent', 'before', false, ['r1', 'r2', 'r3']],
    ['before "ready", the Stop found spent by the view', 'before', 'dropped', ['r1', 'r2', 'r3']],
  ] as const)('a held Stop waits for the word, given %s', (_case, when, word, order) => {
    const goes = word === true;
    const { client, socket, ready, timers } = setup();
    ready();
    client.userMessage(userMessage('r1'));
    socket().drop();
    timers.fire();
    client.interrupt({}, 'r1');
    client.holdStop();
    expect(client.heldStopRound()).toBe('r1');
    client.userMessage(userMessage('r2'));
    const sent = () => socket().sent.map((m) => (m.type === 'interrupt' ? `${String(m.request_id)}:interrupt` : m.request_id));
    const give = () => (word === 'dropped' ? client.dropStop() : client.releaseStop(word));
    if (when === 'before') give();
    ready();
    if (when === 'after') {
      expect(sent()).toEqual(['r1']);
      client.userMessage(userMessage('r3'));
      expect(sent()).toEqual(['r1']);
      give();
    } else client.userMessage(userMessage('r3'));
    expect(sent()).toEqual(order);
    expect(client.stopIsHeld()).toBe(false);
    expect(client.stopOutstanding()).toBe(goes);
    socket().drop();
    timers.fire();
    openReady(socket(), true);
    expect(socket().sent.some((m) => m.type === 'interrupt')).toBe(goes);
  });

  it('a Stop while disconnected keeps back a retry waiting to be sent', () => {
    const { client, socket, ready } = setup();
    client.retry('turn');
    expect(client.interrupt().retry).toBe(true);
    ready();
    expect(socket().sent.map((m) => m.type)).toEqual(['interrupt']);
  });

  // A Stop sent into a connection that went (silently, then replaced) may never have reached the
  // service: while the new connection's "ready" says the round runs, it goes out again, once; an
  // answer to it, or a round over, leaves nothing to send again.
  it.each([
    ['the round still runs', [], true, ['interrupt']],
    ['nothing runs any more', [], false, []],
    ['the service answered the Stop', [{ type: 'interrupted', data: {} }], true, []],
    ['the round ended', [{ type: 'turn_done', data: { status: 'completed' } }], true, []],
  ] as const)('a Stop unanswered before a reconnect, when %s', (_case, heard, running, again) => {
    const { client, socket, timers } = setup();
    const readyWith = (runs: boolean) => openReady(socket(), runs);
    readyWith(true);
    client.interrupt();
    heard.forEach((e) => socket().frame(e));
    expect(client.stopOutstanding()).toBe(heard.length === 0);
    client.retry('connection');
    readyWith(running);
    expect(socket().sent.map((m) => m.type)).toEqual(again);
    // Once per connection: the next one sends it again only if it is still unanswered.
    socket().drop();
    timers.fire();
    readyWith(running);
    expect(socket().sent.map((m) => m.type)).toEqual(again);
  });

  // A Stop the service took (its connection went on carrying the round's frames after it) and
  // ignored: a new connection (the view's recheck, or a drop) finds the round running on and does
  // not send it again, on that connection or any later one; the view is told the Stop went unheeded.
  it.each([
    ['the view asks again what runs', false],
    ['the connection drops', true],
  ] as const)('a Stop the service took and ignored is not sent again when %s', (_case, drop) => {
    const { client, socket, timers } = setup();
    const readyWith = (runs: boolean) => openReady(socket(), runs);
    readyWith(true);
    client.interrupt();
    expect(socket().sent.map((m) => m.type)).toEqual(['interrupt']);
    socket().frame({ type: 'assistant_delta', data: { text: 'still going' } });
    for (let n = 0; n < 3; n += 1) {
      if (drop) {
        socket().drop();
        timers.fire();
      } else client.retry('connection');
      readyWith(true);
      expect(socket().sent).toEqual([]);
      expect(client.stopOutstanding()).toBe(false);
      expect(client.stopUnheeded()).toBe(n === 0);
      socket().frame({ type: 'assistant_delta', data: { text: 'still going' } });
    }
    // Pressed again, it goes out again.
    client.interrupt();
    expect(socket().sent.map((m) => m.type)).toEqual(['interrupt']);
    expect(client.stopUnheeded()).toBe(false);
  });

  // A Stop into a connection that said nothing more: the view's recheck sends it once on the new
  // connection, right after its "ready"; that connection still up when the next recheck replaces
  // it took the Stop, so it is not sent a third time. One dropped instead may not have taken it.
  it.each([
    ['the view asks again twice', false, ['interrupt'], []],
    ['the second connection drops', true, ['interrupt'], ['interrupt']],
  ] as const)('a Stop into a quiet connection while the round runs on, when %s', (_case, drop, second, third) => {
    const { client, socket, timers } = setup();
    const readyWith = (runs: boolean) => openReady(socket(), runs);
    readyWith(true);
    client.interrupt();
    client.retry('connection');
    readyWith(true);
    expect(socket().sent.map((m) => m.type)).toEqual(second);
    if (drop) {
      socket().drop();
      timers.fire();
    } else client.retry('connection');
    readyWith(true);
    expect(socket().sent.map((m) => m.type)).toEqual(third);
    expect(client.stopUnheeded()).toBe(!drop);
  });

  // Input sent before a Stop, neither acknowledged, both perhaps lost to a silent connection: when
  // the new connection says nothing runs, the input goes out again and the Stop after it, so that
  // it cannot start a round the user stopped and leave it running. Input answered goes no more.
  it.each([
    ['guidance sent before the Stop, nothing runs', true, false, false, ['user_message', 'interrupt']],
    ['a message sent before the Stop, nothing runs', false, false, false, ['user_message', 'interrupt']],
    ['guidance sent before the Stop, the round runs on', true, true, false, ['user_message', 'interrupt']],
    ['guidance acknowledged before the drop, nothing runs', true, false, true, []],
  ] as const)('input unanswered behind a Stop: %s', (_case, steering, running, acked, again) => {
    const { client, socket } = setup();
    const readyWith = (runs: boolean) => openReady(socket(), runs);
    readyWith(true);
    client.userMessage({ type: 'user_message', request_id: 'g1', text: 'Shorter', ...(steering ? { steering: true } : {}) });
    if (acked) socket().frame({ type: 'input_ack', data: { request_id: 'g1' } });
    client.interrupt();
    client.retry('connection');
    readyWith(running);
    expect(socket().sent.map((m) => m.type)).toEqual(again);
    // The Stop is answered: nothing of it goes out again.
    socket().frame({ type: 'turn_done', data: { status: 'interrupted' } });
    expect(client.stopOutstanding()).toBe(false);
  });

  // The stored thread keeps guidance as a plain message: the client knows which were guidance, also
  // those an earlier client sent, until the service runs one as a round of its own.
  it('knows the messages it sent as guidance until the service runs one as its own round', () => {
    const { client, socket, ready } = setup();
    ready();
    client.rememberGuidance(['g0']);
    client.userMessage(userMessage('r1'));
    client.userMessage({ ...userMessage('g1'), steering: true });
    client.userMessage({ ...userMessage('g2'), steering: true });
    socket().frame({ type: 'turn_start', data: { request_id: 'g1', steering: true } });
    socket().frame({ type: 'turn_start', data: { request_id: 'g2' } });
    expect([...client.guidanceSent()].sort()).toEqual(['g0', 'g1']);
  });

  it('ignores a replaced socket and everything after close', () => {
    const { client, sockets, socket, ready, events, timers } = setup();
    ready();
    const first = socket();
    client.retry('connection');
    expect(first.closed).toBe(true);
    first.frame({ type: 'session_notice', data: { text: 'late' } });
    expect(events.map((e) => e.type)).toEqual(['ready']);
    client.close();
    expect(sockets[1]!.closed).toBe(true);
    client.setMode('auto');
    expect(timers.pending).toEqual([]);
  });

  it('builds the stream address with every value encoded', () => {
    expect(sessionStreamUrl('a b', '/home/u/x&y', 'cowork', 'task', 'ws://h:1')).toBe(
      'ws://h:1/kelvanto/v1/session-stream?session=a%20b&workspace=%2Fhome%2Fu%2Fx%26y&agent=cowork&conversation_mode=task',
    );
    expect(socketProtocols('')).toEqual([]);
    expect(socketProtocols('t')).toEqual(['kelvanto', 't']);
  });
});

describe('EventsChannel', () => {
  it('passes typed frames, drops malformed ones and reconnects after 5 s until stopped', () => {
    const sockets: FakeSocket[] = [];
    const timers = new FakeTimers();
    const seen: unknown[] = [];
    const channel = new EventsChannel((e) => seen.push(e), 'ws://svc/ws/events', (u, p) => {
      const s = new FakeSocket(u, p);
      sockets.push(s);
      return s;
    }, timers, []);
    channel.start();
    sockets[0]!.frame('not json');
    sockets[0]!.frame({ data: {} });
    sockets[0]!.frame({ type: 'ready', data: [1] });
    expect(seen).toEqual([{ type: 'ready', data: {} }]);
    sockets[0]!.drop();
    expect(timers.delays).toEqual([5000]);
    timers.fire();
    expect(sockets).toHaveLength(2);
    channel.stop();
    expect(sockets[1]!.closed).toBe(true);
    expect(timers.pending).toEqual([]);
  });
});
