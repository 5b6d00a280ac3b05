// How conversation stream events change what the conversation view shows.
import type { StreamEvent } from './sessionStream';

export type RoundState = 'idle' | 'running' | 'waiting' | 'restoring' | 'completed' | 'partial' | 'failed' | 'stopped';

export type Item =
  | { kind: 'user'; id: string; text: string; requestId?: string }
  | { kind: 'assistant'; id: string; text: string; reasoning: string; streaming: boolean }
  | { kind: 'tool'; id: string; name: string; summary: string; done: boolean }
  | {
      kind: 'approval';
      id: string;
      itemId?: string;
      toolCallId?: string;
      name: string;
      target: string;
      reason: string;
      sessionScope: boolean;
      resolved: null | 'once' | 'session' | 'deny';
      stale: boolean;
    }
  | { kind: 'notice'; id: string; level: 'info' | 'warn'; text: string };

export interface ConversationState {
  items: Item[];
  round: RoundState;
  activity: string;
  model: string;
  mode: string;
  opening: boolean;
  connected: boolean;
  tokens: number;
}

export const initialConversation: ConversationState = {
  items: [], round: 'idle', activity: '', model: '', mode: 'interactive', opening: false, connected: false, tokens: 0,
};

let counter = 0;
function nextId(prefix: string): string {
  counter += 1;
  return `${prefix}-${counter}`;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

const ENDS_OPENING = new Set([
  'turn_start', 'question_answered', 'session_notice', 'chat_answers', 'assistant_delta', 'reasoning_delta', 'runtime_recovery',
  'assistant_message', 'tool_proposed', 'tool_finished', 'error', 'input_rejected', 'interrupted', 'model_changed', 'memory_saved', 'compacted',
]);

function describeTarget(args: unknown): string {
  if (!args || typeof args !== 'object') return text(args);
  const a = args as Record<string, unknown>;
  return text(a.command) || text(a.path) || text(a.file) || text(a.url) || JSON.stringify(a);
}

function lastStreaming(items: Item[]): number {
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i]!;
    if (item.kind === 'assistant' && item.streaming) return i;
    if (item.kind === 'user') return -1;
  }
  return -1;
}

function failNotice(state: ConversationState, message: string): ConversationState {
  if (state.items.some((i) => i.kind === 'notice' && i.text === message)) return state;
  return { ...state, items: [...state.items, { kind: 'notice', id: nextId('n'), level: 'warn', text: message }] };
}

export function applyStreamEvent(state: ConversationState, event: StreamEvent, pendingInput = false): ConversationState {
  let s = ENDS_OPENING.has(event.type) ? { ...state, opening: false } : state;
  const d = event.data;
  switch (event.type) {
    case 'ready': {
      const execution = d.execution as { state?: string } | undefined;
      s = { ...s, connected: true, model: text(d.model) || s.model, mode: text(d.mode) || s.mode };
      if (!pendingInput) {
        if (d.running === true) s.round = 'running';
        else if (execution?.state && ['completed', 'partial', 'failed', 'stopped', 'waiting'].includes(execution.state)) s.round = execution.state as RoundState;
      }
      const prompts = Array.isArray(d.pending_prompts) ? d.pending_prompts : [];
      for (const prompt of prompts) {
        if (prompt && typeof prompt === 'object' && (prompt as { type?: unknown }).type === 'permission_required') {
          s = applyStreamEvent(s, prompt as StreamEvent, pendingInput);
        }
      }
      return s;
    }
    case 'turn_start': {
      const requestId = text(d.request_id);
      const shown = requestId !== '' && s.items.some((i) => i.kind === 'user' && i.requestId === requestId);
      const input = text(d.display) || text(d.input);
      const items = shown || input === '' ? s.items : [...s.items, { kind: 'user' as const, id: nextId('u'), text: input, requestId }];
      if (d.steering === true) return { ...s, items };
      return { ...s, items, round: 'running', activity: 'Thinking about the next step…' };
    }
    case 'assistant_delta': {
      if (s.round === 'stopped') return s;
      const at = lastStreaming(s.items);
      const items = [...s.items];
      if (at >= 0) {
        const item = items[at] as Extract<Item, { kind: 'assistant' }>;
        items[at] = { ...item, text: item.text + text(d.text) };
      } else {
        items.push({ kind: 'assistant', id: nextId('a'), text: text(d.text), reasoning: '', streaming: true });
      }
      return { ...s, items, activity: 'Preparing the answer…' };
    }
    case 'reasoning_delta': {
      if (s.round === 'stopped') return s;
      const at = lastStreaming(s.items);
      const items = [...s.items];
      if (at >= 0) {
        const item = items[at] as Extract<Item, { kind: 'assistant' }>;
        items[at] = { ...item, reasoning: item.reasoning + text(d.text) };
      } else {
        items.push({ kind: 'assistant', id: nextId('a'), text: '', reasoning: text(d.text), streaming: true });
      }
      return { ...s, items, activity: 'Preparing the answer…' };
    }
    case 'assistant_message': {
      const at = lastStreaming(s.items);
      const items = [...s.items];
      const usage = d.usage as { total_tokens?: unknown } | undefined;
      const tokens = typeof usage?.total_tokens === 'number' ? usage.total_tokens : 0;
      if (at >= 0) {
        const item = items[at] as Extract<Item, { kind: 'assistant' }>;
        items[at] = { ...item, text: text(d.text) || item.text, reasoning: text(d.reasoning) || item.reasoning, streaming: false };
      } else {
        items.push({ kind: 'assistant', id: nextId('a'), text: text(d.text), reasoning: text(d.reasoning), streaming: false });
      }
      return { ...s, items, tokens: s.tokens + tokens };
    }
    case 'tool_proposed':
      return { ...s, items: [...s.items, { kind: 'tool', id: event.tool_call_id ?? nextId('t'), name: text(d.name), summary: describeTarget(d.arguments), done: false }] };
    case 'tool_started':
      return { ...s, activity: text(d.name) };
    case 'tool_finished':
      return {
        ...s,
        activity: 'Checking the result…',
        items: s.items.map((i) => (i.kind === 'tool' && (i.id === event.tool_call_id || (!event.tool_call_id && i.name === text(d.name))) ? { ...i, done: true } : i)),
      };
    case 'permission_required': {
      const itemId = event.item_id ?? (text(d.item_id) || undefined);
      const toolCallId = event.tool_call_id ?? (text(d.tool_call_id) || undefined);
      const items = s.items.filter(
        (i) => !(i.kind === 'approval' && i.resolved === null && ((itemId && i.itemId === itemId) || (toolCallId && i.toolCallId === toolCallId))),
      );
      items.push({
        kind: 'approval', id: nextId('p'), itemId, toolCallId, name: text(d.name), target: describeTarget(d.arguments),
        reason: text(d.reason), sessionScope: d.session_scope === true, resolved: null, stale: false,
      });
      return { ...s, items, round: 'waiting', activity: 'Waiting for your approval…' };
    }
    case 'prompt_response_rejected': {
      const items = s.items.map((i) =>
        i.kind === 'approval' && ((event.item_id && i.itemId === event.item_id) || (event.tool_call_id && i.toolCallId === event.tool_call_id))
          ? { ...i, resolved: null, stale: true }
          : i,
      );
      return { ...s, items, round: 'waiting' };
    }
    case 'mode_changed': {
      const resolved = Array.isArray(d.resolved_approval_ids) ? d.resolved_approval_ids.map(String) : [];
      const items = s.items.map((i) => (i.kind === 'approval' && i.resolved === null && resolved.includes(i.itemId ?? i.toolCallId ?? '') ? { ...i, resolved: 'session' as const } : i));
      return { ...s, mode: text(d.mode) || s.mode, items, ...(resolved.length > 0 ? { round: 'running' as const, activity: 'Continuing with the approved action…' } : {}) };
    }
    case 'model_changed':
      return { ...s, model: text(d.model) || s.model };
    case 'session_notice':
      return { ...s, items: [...s.items, { kind: 'notice', id: nextId('n'), level: 'info', text: text(d.text) }] };
    case 'runtime_recovery':
      return { ...s, round: 'running', activity: 'The Agent stopped responding. Recovering safely and continuing from completed results…' };
    case 'interrupted':
      return { ...closeStreaming(s), round: 'stopped', activity: '' };
    case 'error':
      return { ...failNotice(closeStreaming(s), text(d.message) || text(d.error) || 'This round failed. Existing files remain available.'), round: 'failed', activity: '' };
    case 'input_rejected': {
      if (text(d.code) === 'TURN_ALREADY_RUNNING') {
        return { ...s, items: [...s.items, { kind: 'notice', id: nextId('n'), level: 'info', text: text(d.message) || 'A round is already running.' }] };
      }
      return { ...failNotice(s, text(d.message) || 'Your message was not accepted.'), round: 'failed' };
    }
    case 'turn_done': {
      const status = text(d.status);
      const next = closeStreaming(s);
      if (status === '') return { ...next, activity: '' };
      const round: RoundState = status === 'interrupted' ? 'stopped' : status === 'partial' || status === 'failed' || status === 'waiting' ? status : 'completed';
      const withNotice = status === 'failed' ? failNotice(next, text(d.message) || 'This round failed. Existing files remain available.') : next;
      return { ...withNotice, round, activity: '' };
    }
    default:
      return s;
  }
}

function closeStreaming(s: ConversationState): ConversationState {
  return { ...s, items: s.items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i)) };
}

export function resolveApproval(s: ConversationState, id: string, decision: 'once' | 'session' | 'deny'): ConversationState {
  return {
    ...s,
    round: decision === 'deny' ? s.round : 'running',
    activity: decision === 'deny' ? s.activity : 'Continuing with the approved action…',
    items: s.items.map((i) => (i.kind === 'approval' && i.id === id ? { ...i, resolved: decision, stale: false } : i)),
  };
}

export function addUserMessage(s: ConversationState, message: string, requestId: string): ConversationState {
  return { ...s, round: 'running', activity: 'Thinking about the next step…', items: [...s.items, { kind: 'user', id: nextId('u'), text: message, requestId }] };
}

// A stored conversation, read back when it is opened again.
export function restoreItems(messages: Array<{ role: string; text: string; request_id?: string }>): Item[] {
  const items: Item[] = [];
  for (const m of messages) {
    if (m.role === 'user') items.push({ kind: 'user', id: nextId('u'), text: m.text, requestId: m.request_id });
    else if (m.role === 'assistant') items.push({ kind: 'assistant', id: nextId('a'), text: m.text, reasoning: '', streaming: false });
    else if (m.role === 'notice') items.push({ kind: 'notice', id: nextId('n'), level: 'info', text: m.text });
  }
  return items;
}

export const ROUND_STATUS: Record<RoundState, string> = {
  idle: '',
  running: 'Working on this round',
  waiting: 'Waiting for confirmation',
  restoring: 'Preparing this round',
  completed: '',
  partial: 'This round ended with unfinished steps. Review completed work and remaining items.',
  failed: 'This round failed. Existing files remain available.',
  stopped: 'Task stopped. You can revise the request and run it again.',
};
