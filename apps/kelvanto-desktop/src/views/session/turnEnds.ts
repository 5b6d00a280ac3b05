// What waits for a conversation's turn to end (an automation run's finish report), by session, for
// the page's lifetime: the run's conversation left before its turn ends still reports it, opened
// again by any way or listed at rest in the session list. Each report is made once, however often
// its conversation is opened with it.
import type { SessionSummary } from '../../api/endpoints';
import type { StreamEvent } from '../../stream/sessionStream';
import { CANCELLED_STATES, ENDED as ROUND_ENDED } from './roundState';

interface Waiting {
  ended: () => void;
  // The request of the run's first message; its turn seen started, a conversation found at rest
  // when opened again has ended it (before that, the rest is an earlier run's). Empty for a run
  // whose conversation was opened empty with its prompt left to send: its first turn is the run's.
  requestId: string;
  started: boolean;
}

const waiting = new Map<string, Waiting[]>();
const taken = new WeakSet<() => void>();
const ENDED = new Set<string>([...ROUND_ENDED, ...CANCELLED_STATES]);

export function awaitTurnEnd(session: string, ended: () => void, requestId = ''): void {
  const list = waiting.get(session) ?? [];
  if (taken.has(ended) || list.some((w) => w.ended === ended)) return;
  waiting.set(session, [...list, { ended, requestId, started: false }]);
}

function report(session: string, which: (w: Waiting) => boolean): void {
  const list = waiting.get(session) ?? [];
  const w = list.find(which);
  if (!w) return;
  const rest = list.filter((other) => other !== w);
  if (rest.length > 0) waiting.set(session, rest);
  else waiting.delete(session);
  taken.add(w.ended);
  w.ended();
}

// What the session's stream says of its turns: a run's message taken starts its turn; a turn that
// ends without waiting for the user ends the oldest run waiting; a conversation found at rest when
// opened again has ended a run whose turn was seen started.
export function followTurnEnds(session: string, event: StreamEvent): void {
  const d = event.data;
  if (event.type === 'turn_start' || event.type === 'input_ack') {
    const request = typeof d.request_id === 'string' ? d.request_id : '';
    for (const w of waiting.get(session) ?? []) if (w.requestId === '' || (request !== '' && w.requestId === request)) w.started = true;
  } else if (event.type === 'turn_done') {
    if (d.status !== 'waiting') report(session, () => true);
  } else if (event.type === 'ready') {
    const execution = typeof d.execution === 'object' && d.execution !== null ? (d.execution as Record<string, unknown>) : {};
    if (d.running !== true && typeof execution.state === 'string' && ENDED.has(execution.state)) report(session, (w) => w.started);
  }
}

// Whether a run of the session waits for its turn's end: the session list is then worth reading.
export function awaitsTurnEnd(session: string): boolean {
  return waiting.has(session);
}

// The session list names a conversation no longer open at rest: a run whose turn was seen started
// there has ended.
export function followListedSessions(list: SessionSummary[]): void {
  for (const s of list) if (waiting.has(s.session_id) && s.execution && ENDED.has(s.execution.state)) report(s.session_id, (w) => w.started);
}
