// The round of a conversation in one place: its states, how a reload reads it back from the
// messages, and the status line each state shows.
import type { ConversationState, Item, Prompt } from './conversationState';

export type RoundState = 'idle' | 'running' | 'waiting' | 'restoring' | 'completed' | 'partial' | 'failed' | 'stopped';

// Execution states the service may report in "ready" that the page shows as they are.
export const SETTLED: RoundState[] = ['completed', 'partial', 'failed', 'stopped', 'waiting', 'idle', 'running'];
// The states of a round that is over.
export const ENDED: RoundState[] = ['stopped', 'completed', 'partial', 'failed'];
// Execution states that end a round without a user's stop.
export const CANCELLED_STATES = new Set(['cancelled', 'canceled']);

export const ROUND_FAILED = 'This round failed. Existing files remain available.';
const TASK_STOPPED = 'Task stopped. You can revise the request and run it again.';
export const ROUND_CANCELLED = 'This round was cancelled. Completed external actions are not undone.';

export function isPrompt(item: Item): item is Prompt {
  return item.kind === 'approval' || item.kind === 'question' || item.kind === 'plan' || item.kind === 'directory';
}

export function pendingPrompt(items: Item[]): Prompt | undefined {
  return items.find((i): i is Prompt => isPrompt(i) && i.resolved === null);
}

// The round as read back from the messages after a reload.
export function roundFromItems(items: Item[]): RoundState {
  if (pendingPrompt(items)) return 'waiting';
  const last = items[items.length - 1];
  if (!last) return 'idle';
  if (last.kind === 'notice' && last.level === 'warn') return last.retriable === false ? 'stopped' : 'failed';
  if (last.kind === 'user' || last.kind === 'tool') return 'restoring';
  return 'completed';
}

// The status line under the messages.
export function statusText(s: ConversationState, kind: 'task' | 'chat'): string {
  if (s.compacting) return 'Compacting context…';
  const prompt = pendingPrompt(s.items);
  if (kind === 'chat') {
    if (s.stopRequested) return 'Stopping the answer…';
    if (s.round === 'running' || s.round === 'restoring') return 'Waiting for the answer…';
    if (s.round === 'failed') {
      const last = [...s.items].reverse().find((i) => i.kind === 'notice' && i.level === 'warn');
      return last && last.kind === 'notice' && last.newChat ? 'Start a new chat to continue.' : 'The answer failed. You can retry or send another message.';
    }
    if (s.round === 'stopped') return 'Answer stopped. You can continue chatting.';
    return '';
  }
  if (s.stopRequested) return 'Cancellation requested. Waiting for execution to stop.';
  if (prompt || s.round === 'waiting') return prompt?.kind === 'question' ? 'Waiting for additional information' : 'Waiting for confirmation';
  switch (s.round) {
    case 'restoring':
      return 'Preparing this round';
    case 'running':
      return s.activity || 'Working on this round';
    case 'partial':
      return 'This round ended with unfinished steps. Review completed work and remaining items.';
    case 'failed':
      return ROUND_FAILED;
    case 'stopped':
      return s.cancelled ? ROUND_CANCELLED : TASK_STOPPED;
    default:
      return '';
  }
}

// A prompt the service no longer holds: the round ended, a "ready" did not list it, or it was
// answered elsewhere (the Inbox, another window). An open one no longer blocks the composer; an
// answered one keeps its answer; a late rejection of either offers nothing again.
export function settledPrompt<P extends Prompt>(p: P): P {
  return { ...p, resolved: p.resolved ?? '', settledByService: true, stale: false };
}

export function settlePrompts(s: ConversationState, keep: (p: Prompt) => boolean = () => false): ConversationState {
  const settles = (i: Item) => isPrompt(i) && !i.settledByService && !keep(i);
  if (!s.items.some(settles)) return s;
  return { ...s, items: s.items.map((i) => (settles(i) ? settledPrompt(i as Prompt) : i)) };
}

// An answer closed while it missed pieces (a gap in the numbered stream) is said to be cut off.
export function closeStreaming(items: Item[]): Item[] {
  return items.some((i) => i.kind === 'assistant' && i.streaming)
    ? items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false, ...(i.gap ? { cutOff: true } : {}) } : i))
    : items;
}

// A round starts (a message sent, or the service's "turn_start"): whatever the last one left
// behind (a refusal, a cancellation, its failure notice, a pending stop) belongs to that one.
export function startRound(s: ConversationState): ConversationState {
  return {
    ...s, round: 'running', activity: 'Thinking about the next step…', rejected: null, cancelled: false, stopRequested: false, failureNotice: null, retriedFailure: null,
    lostNotice: null, retryRuns: false, retryAsked: false, stopResent: 0, streamSeq: null, guidanceTaken: [], roundNo: s.roundNo + 1,
  };
}

// Every end of a round: nothing streams or compacts any more, a requested stop is done, and
// whatever the round still asked is settled with it.
export function endRound(s: ConversationState, round: RoundState): ConversationState {
  const settled = settlePrompts(s);
  return { ...settled, items: closeStreaming(settled.items), round, activity: '', compacting: false, stopRequested: false, retryRuns: false, streamSeq: null, roundRequest: null };
}

// The round waits for the user (a prompt here, or an approval in the Inbox): nothing streams.
export function waitForUser(s: ConversationState): ConversationState {
  return { ...s, items: closeStreaming(s.items), round: 'waiting', activity: '', compacting: false, stopRequested: false };
}

// An answer from anywhere, or work going on, runs a waiting round on once no prompt is open.
// Work going on also shows that a prompt whose answer the service refused is not held there any
// more (it was answered in another window); `working`: the round streams an answer or runs a
// step, which it does only once nothing waits for the user, so every prompt was answered.
export function runOn(s: ConversationState, activity = s.activity, working = false): ConversationState {
  const settled = settlePrompts(s, (p) => !working && !(p.stale && p.resolved === null));
  if (settled.round !== 'waiting' || pendingPrompt(settled.items) !== undefined) return settled;
  return { ...settled, round: 'running', activity };
}
