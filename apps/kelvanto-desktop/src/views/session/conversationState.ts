// How conversation stream events change what the conversation view shows.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { scrubServiceMessage } from '../../api/errors';
import type { StreamEvent } from '../../stream/sessionStream';
import { activityLine, refreshesArtifacts } from './activity';
import { officeSaveAs, type SaveAs } from './officeEdit';
import {
  CANCELLED_STATES, closeStreaming, ENDED, endRound, isPrompt, pendingPrompt, ROUND_FAILED, roundFromItems, runOn, SETTLED, settledPrompt, settlePrompts, startRound, waitForUser, type RoundState,
} from './roundState';
import { isListed, reconcileItems, samePrompt, startsRound } from './reconcile';

export { isPrompt, pendingPrompt, roundFromItems, statusText, ROUND_CANCELLED, type RoundState } from './roundState';

export type Decision = 'once' | 'session' | 'deny';

interface PromptBase {
  id: string;
  itemId?: string;
  toolCallId?: string;
  // What the user answered (or how the service settled it); null while the prompt waits.
  resolved: string | null;
  // The service settled it (a mode change released it): a late rejection no longer re-offers it.
  settledByService?: boolean;
  stale: boolean;
}

// A permission an approval would grant, and how it may be used afterwards.
export interface Grant {
  name: string;
  readOnly: boolean;
  approvalEachRun: boolean;
}

export interface QuestionSpec {
  question: string;
  header: string;
  options: string[];
  multi: boolean;
}

export type Prompt =
  | (PromptBase & {
      kind: 'approval'; name: string; target: string; reason: ServiceText | ''; category: string; sessionScope: boolean; standingTarget: string; grants: Grant[]; saveAs?: SaveAs | null;
    })
  | (PromptBase & { kind: 'question'; questions: QuestionSpec[]; allowText: boolean })
  | (PromptBase & { kind: 'plan'; plan: string })
  | (PromptBase & { kind: 'directory'; reason: ServiceText | ''; path: string; writable: boolean });

// A notice says the page's own sentence (a key the dictionary translates) or the service's words,
// which reach the screen only scrubbed, through `ServiceMessage`; with `fallback`, the page's
// sentence where the page's language cannot show them (English words in Chinese).
export type NoticeWords = { key: string; text?: undefined; fallback?: undefined } | { text: ServiceText | ''; key?: undefined; fallback?: string };

export type Item =
  | { kind: 'user'; id: string; text: string; requestId?: string; attachments?: string[]; references?: string[]; clarification?: boolean; connector?: string; steering?: boolean; answers?: string; notReceived?: boolean; filesLeft?: boolean }
  | { kind: 'assistant'; id: string; text: string; reasoning: string; streaming: boolean; answerIndex?: number; answerCount?: number; cutOff?: boolean; gap?: boolean; round?: number }
  | { kind: 'tool'; id: string; name: string; summary: string; target: string; done: boolean; status: string; preview: ServiceText | ''; hidden: boolean; standingRule?: string }
  | ({ kind: 'notice'; id: string; level: 'info' | 'warn'; retriable?: boolean; newChat?: boolean } & NoticeWords)
  | { kind: 'memory'; id: string; text: string; previous?: string }
  | Prompt;

export interface Todo {
  content: string;
  status: string;
}

export interface TaskNode {
  id: string;
  title: string;
  status: string;
  [key: string]: unknown;
}

export interface TaskTree {
  id: string;
  nodes: TaskNode[];
}

export interface RejectedInput {
  requestId: string;
  steering: boolean;
}

export interface ConversationState {
  items: Item[];
  round: RoundState;
  activity: string;
  progress: string;
  model: string;
  mode: string;
  workspace: string;
  kind: 'task' | 'chat' | '';
  opening: boolean;
  connected: boolean;
  compacting: boolean;
  // Approvals go to the Inbox: open ones are answered there.
  unattended: boolean;
  todos: Todo[];
  tree: TaskTree | null;
  roundTokens: number;
  tokens: number;
  // Bumped when a finished step may have produced files; the side panel reloads on change.
  artifactsTick: number;
  // The workspace whose commands the service asks the user to trust, or empty.
  trustRequired: boolean;
  trustPath: string;
  stopRequested: boolean;
  // A refused user message: the view puts it back into the composer.
  rejected: RejectedInput | null;
  // The request ids already refused: a refusal delivered again says nothing new.
  refusedRequests: string[];
  // The request whose round start was last shown: its start delivered again starts nothing anew.
  startedRequest: string | null;
  // The messages sent here whose round start has not come yet, in the order sent, each known by
  // its own request id: whatever ended meanwhile (a lost round's end replayed), each one's start is
  // its own round's, and a refusal takes only its own message away.
  awaiting: Awaiting[];
  // The request id the service runs the page's round under (a message sent here, or the id its
  // start named), null when the page does not know it (a round it found running): a Stop names it,
  // so that a Stop sent again on a new connection cannot stop a later round.
  roundRequest: string | null;
  // The "ready" of this connection said a round runs: a Stop pressed now is for that round, whatever
  // the page takes its id to be.
  readyRunning: boolean;
  // The round the page takes to be running, by number: an answer streams into its own round's
  // answer wherever later messages stand, and never into another's.
  roundNo: number;
  // The stream missed something (it closed, or was opened again) and the stored conversation is
  // to be read back once it is ready; `underWay`: a round was under way when it began; `cut`: the
  // answers that were still streaming then; `over`: those of them whose round a "ready" since said
  // was over (nothing ran), whatever a message still on its way starts next.
  gap: { underWay: boolean; cut?: string[]; over?: string[] } | null;
  streamBlocked: boolean;
  // The service reported the round cancelled rather than stopped by the user.
  cancelled: boolean;
  // The prompts the last "ready" listed as still open (of every kind, replayed or not).
  listedPrompts: PromptRef[];
  // This round's failure notice: a round has one, however many ways the service reports it.
  failureNotice: string | null;
  // A retry that the service has not answered yet: 'sent', then 'rechecking' once the stream was
  // opened again to learn what runs; 'unanswered' once judged not taken up (it may still start).
  retryWaiting: 'sent' | 'rechecking' | 'unanswered' | null;
  // How many "ready"s in a row said nothing runs while this page's input was still on its way,
  // so said nothing of the round it starts (0 once the round is heard of): the view asks again.
  unsure: number;
  // The failure notice of a round started again without a retry asked here (retried in another
  // window, or its start delivered again): while it is still the last word, the round failing the
  // same way, or found not running, is that failure still, not a second one.
  retriedFailure: string | null;
  // The notice this page added for a round lost in a gap: the one notice an answer stored late
  // may withdraw.
  lostNotice: string | null;
  // A retry the service was found running (a "ready" said so) whose start has not come yet: that
  // start, under the service's own id, is the retried round's.
  retryRuns: boolean;
  // A retry was asked for here since the last round started (a Stop that ends the wait for its
  // answer leaves this): its late start, under the service's own id, is still the retried round.
  retryAsked: boolean;
  // The Stop was sent again on a new connection while its round ran on: the recheck waits again.
  stopResent: number;
  // The number the next streamed piece of this round carries, when the service numbers them
  // (`seq`); null until the page has seen the round start or a numbered piece of it.
  streamSeq: number | null;
  // The guidance of the round under way the service took while that round ran (acknowledged, or
  // started as guidance): guidance it had not taken when the round ended may have run on its own.
  guidanceTaken: string[];
  // The last "ready" said nothing runs and no round has ended there since it last said so (its
  // state idle), while nothing of this page's was on its way, and no round started since: the
  // service's whole account of a message it acknowledged is then the stored thread.
  idleSaid: boolean;
  // Pieces and ends naming a round the page has no message for, held aside until the stored
  // thread read back says whether that round runs (they are then shown, its start missed) or is
  // over (they are dropped: a late copy of an old round's). The view reads the thread while any
  // wait here.
  aside: HeldEvent[];
  // The rounds a retry ran under an id of the service's own, each with the request id of the
  // message it ran again: a Stop, a piece or an end naming such a round is known by that message.
  retries: Array<{ round: string; message: string }>;
  // The message a Retry pressed before the conversation was last left runs again, its round's start
  // not heard yet: that start, under the service's own id, is the retried round's, and waits aside
  // until the stored thread read on showing the conversation again shows that message.
  retryCarried: string | null;
  // A Retry pressed while the connection was down waits for the stored thread read back: it runs
  // only if the round it retries is still the last (see `settleHeldRetry` in viewRules.ts).
  retryHeld: boolean;
}

// An event held aside, with the number of the round the page had when it was held (`roundNo`).
export type HeldEvent = StreamEvent & { heldIn?: number };

// A message sent here that waits for its round's start. `behind`: it was sent while a round was
// under way (a chat, a task while connecting, or behind another such message): what streams before
// its start is that round's, and joins that round's answer above it. `taken`: the service
// acknowledged it, so a round started after that is not ahead of it.
export interface Awaiting {
  requestId: string;
  behind: boolean;
  taken: boolean;
}

// The ids a prompt is known by.
export interface PromptIds {
  itemId?: string;
  toolCallId?: string;
}

export interface PromptRef {
  kind: string;
  itemId?: string;
  toolCallId?: string;
}

export const initialConversation: ConversationState = {
  items: [], round: 'idle', activity: '', progress: '', model: '', mode: 'interactive', workspace: '', kind: '', opening: false,
  connected: false, compacting: false, unattended: false, todos: [], tree: null, roundTokens: 0, tokens: 0, artifactsTick: 0,
  trustRequired: false, trustPath: '', stopRequested: false, rejected: null, refusedRequests: [], startedRequest: null, awaiting: [], roundRequest: null, readyRunning: false, roundNo: 0, gap: null, streamBlocked: false, cancelled: false, listedPrompts: [],
  failureNotice: null, retryWaiting: null, unsure: 0, retriedFailure: null, lostNotice: null, retryRuns: false, retryAsked: false, stopResent: 0, streamSeq: null, guidanceTaken: [], idleSaid: false, aside: [], retries: [], retryCarried: null, retryHeld: false,
};

let counter = 0;
function nextId(prefix: string): string {
  counter += 1;
  return `${prefix}-${counter}`;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// The service's own words about a failure, with credentials, addresses and opaque data removed.
function serviceWords(...values: unknown[]): string {
  const found = values.map(text).find((v) => v !== '') ?? '';
  return found === '' ? '' : scrubServiceMessage(found);
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

// Names of attachments or references: plain texts or objects naming a file or a source.
function names(value: unknown): string[] {
  return list(value)
    .map((a) => (typeof a === 'string' ? a : text(record(a).name) || text(record(a).title) || text(record(a).path)))
    .filter((a) => a !== '');
}

// Token use of one answer: its total, else the parts it reports.
function usageTokens(usage: Record<string, unknown>): number {
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  if (typeof usage.total_tokens === 'number') return n(usage.total_tokens);
  return n(usage.input_tokens) + n(usage.output_tokens) + n(usage.prompt_tokens) + n(usage.completion_tokens);
}

// The progress of a round as the service words it; a retry's message tells of a failure, and is
// scrubbed like any.
function describeProgress(execution: Record<string, unknown>): string {
  return serviceWords(execution.phase, record(execution.retry).message);
}

function readStandingRule(value: unknown): string {
  if (typeof value === 'string') return value;
  const r = record(value);
  return text(r.description) || text(r.label) || text(r.pattern) || text(r.target) || text(r.name);
}

const ENDS_OPENING = new Set([
  'turn_start', 'question_answered', 'session_notice', 'chat_answers', 'assistant_delta', 'reasoning_delta', 'runtime_recovery',
  'assistant_message', 'tool_proposed', 'tool_finished', 'error', 'input_rejected', 'interrupted', 'model_changed', 'memory_saved', 'compacted',
]);


export const STALE_PROMPT =
  'This response was rejected because the request is stale or belongs to another task. Please respond from the current task.';
export const RETRY_UNANSWERED = 'The service did not take up the retry. Retry again, or send another message.';
export const ALREADY_RUNNING = 'A round is already running.';
const NOT_ACCEPTED = 'Your message was not accepted.';
export const GUIDANCE_REFUSED = 'Guidance was not received. Your draft is retained; retry when ready.';
export const RETRY_DROPPED = 'The retry was not sent: the last round changed while the connection was down, or could not be checked. Nothing was run again.';
export const STOP_UNHEEDED = 'This round is still running after the Stop. Press Stop again to ask once more.';
export const REFUSED_ELSEWHERE_RUNNING =
  'A message not sent from this window (such as a recording) was refused because a round was already running. Send it again once the round ends.';
export const REFUSED_ELSEWHERE = 'A message not sent from this window (such as a recording) was refused.';
export const CONTEXT_EXCEEDED =
  'This conversation exceeds the model context limit. Your history is saved. Start a new chat with only the information needed to continue.';
const ROUND_INCOMPLETE = 'This round did not complete. Review the notices and existing results before retrying.';
export const TASK_CAPABILITIES_ONLY = 'Task capabilities require a task conversation.';
export const MESSAGE_NOT_RECEIVED = 'This message was not received: the service stopped before it took it. Send it again, or remove it.';
export const FILES_NOT_KEPT = 'Its files could not be kept on this computer: remove it, attach them again and send it.';

// The target an approval names: the command, file, message, delivery, skill, schedule or grant.
export function describeTarget(args: unknown): string {
  if (typeof args === 'string') return args;
  const a = record(args);
  const first = ['command', 'path', 'file_path', 'file', 'text', 'message', 'url', 'skill', 'name', 'schedule']
    .map((k) => a[k])
    .find((v) => typeof v === 'string' && v !== '');
  if (typeof first === 'string') return first;
  if (Array.isArray(a.command)) return a.command.map(String).join(' ');
  return Object.keys(a).length === 0 ? '' : JSON.stringify(a);
}

// The special cases come first; otherwise the service's own message.
export function streamErrorText(data: Record<string, unknown>): string {
  const code = text(data.code);
  const message = serviceWords(data.message, data.error, data.reason, data.text);
  if (code === 'CONTEXT_WINDOW_EXCEEDED') return CONTEXT_EXCEEDED;
  if (/MODEL_SERVICE_CONFIG|MODEL_CONFIG_INVALID/i.test(code)) {
    return 'The company model service configuration is invalid. Contact your administrator to restore it, then continue this task. This generation request was not submitted.';
  }
  if (/CREDIT_WALLET_UNAVAILABLE|QUOTA_CHECK_UNAVAILABLE/i.test(code)) {
    return 'The company model service quota check is unavailable. Contact your administrator. This generation request was not submitted.';
  }
  const diagnostic = /诊断(?:编号|号|代码)[:：]?\s*([0-9a-fA-F]{32})(?![0-9a-fA-F])/.exec(message);
  const base = message || ROUND_FAILED;
  return diagnostic ? `${base}\nDiagnostic code: ${diagnostic[1]}` : base;
}

// A failed round has one notice, on that round, however many ways the service reports it.
// `ran`: the failure is of a round the service ran, which a retry runs again.
function warn(s: ConversationState, message: string | NoticeWords, code = '', ran = true, reported = false): ConversationState {
  if (s.failureNotice !== null) return s;
  const words: NoticeWords = typeof message === 'string' ? { key: message } : message;
  if (s.retriedFailure !== null && lastWordIs(s, s.retriedFailure, words)) return { ...s, failureNotice: s.retriedFailure };
  const exceeded = code === 'CONTEXT_WINDOW_EXCEEDED';
  const notice: Item = { kind: 'notice', id: nextId('n'), level: 'warn', ...words, retriable: ran && !exceeded, newChat: exceeded };
  // A failure the service reported ends the round it is of: above a message still waiting behind
  // that round.
  return { ...s, items: reported ? placeAnswer(s, notice) : [...s.items, notice], failureNotice: notice.id };
}

// Whether the notice `id` (with the words `message`, when given) is the last item shown.
function lastWordIs(s: ConversationState, id: string, message?: NoticeWords): boolean {
  const last = s.items.at(-1);
  if (last?.kind !== 'notice' || last.id !== id) return false;
  // The page's sentence and the service's words compare alike: a failure read back is stored as words.
  const m = message;
  return m === undefined || (m.key !== undefined && (last.key === m.key || last.text === m.key)) || (m.text !== undefined && (m.text === last.key || m.text === last.text));
}

function info(s: ConversationState, message: string | NoticeWords): ConversationState {
  const words: NoticeWords = typeof message === 'string' ? { key: message } : message;
  return { ...s, items: [...s.items, { kind: 'notice', id: nextId('n'), level: 'info', ...words }] };
}

// A notice of the service delivered again (a reconnect, a repeated frame) is shown once: known by
// its item id when it has one, else by its text among the notices since the last message.
function serviceNotice(s: ConversationState, words: NoticeWords, event: StreamEvent): ConversationState {
  const itemId = promptIds(event).itemId;
  const id = itemId ? `notice-${itemId}` : nextId('n');
  const lastUser = s.items.map((i) => i.kind).lastIndexOf('user');
  const shown = itemId
    ? s.items.some((i) => i.id === id)
    : s.items.slice(lastUser + 1).some((i) => i.kind === 'notice' && i.level === 'info' && i.key === words.key && i.text === words.text);
  return shown ? s : { ...s, items: [...s.items, { kind: 'notice', id, level: 'info', ...words }] };
}

// Whether the message of `requestId` was sent here and waits for its round's start.
export function awaits(s: ConversationState, requestId: string | undefined): boolean {
  return requestId !== undefined && requestId !== '' && s.awaiting.some((a) => a.requestId === requestId);
}

// The message `started` starts its round: it waits no more, and those sent after it now wait
// behind a round under way.
function startedAwaiting(awaiting: Awaiting[], started: string | null): Awaiting[] {
  return awaiting.filter((a) => a.requestId !== started).map((a) => (a.behind ? a : { ...a, behind: true }));
}

// A message with an answer below it had its round (the answers of a round before it go above
// it): it waits for no start any more.
function ranAwaiting(s: ConversationState): ConversationState {
  const ran = s.awaiting.filter((a) => {
    const at = s.items.findIndex((i) => i.kind === 'user' && i.requestId === a.requestId);
    return at >= 0 && s.items.slice(at + 1).some((i) => i.kind === 'assistant');
  });
  return ran.length === 0 ? s : { ...s, awaiting: s.awaiting.filter((a) => !ran.includes(a)) };
}

// The answer the running round streams into: its own answer still streaming, even with a message
// written since below it (that message waits for its round) or guidance (the round's answer goes
// on as one answer, the guidance shows where it was written), unless the user answered a question
// of this round after it (what follows is shown below that).
function roundAnswer(s: ConversationState): number {
  for (let i = s.items.length - 1; i >= 0; i -= 1) {
    const item = s.items[i]!;
    if (item.kind === 'assistant' && item.streaming && (item.round ?? s.roundNo) === s.roundNo) return i;
    if (item.kind === 'user' && item.steering !== true && !awaits(s, item.requestId)) return -1;
  }
  return -1;
}

// Where a new answer goes: above the first message sent here behind a round under way that the
// service has not taken yet (it takes a message as its round starts): the answer is of a round
// before it.
function answerPlace(s: ConversationState): number {
  const first = s.awaiting.find((a) => a.behind && !a.taken);
  const at = first === undefined ? -1 : s.items.findIndex((i) => i.kind === 'user' && i.requestId === first.requestId);
  // A round shown below it (read back in the service's order) ran after it: it is not waiting.
  return at < 0 || s.items.slice(at + 1).some((i) => startsRound(i) && !(i.kind === 'user' && awaits(s, i.requestId))) ? s.items.length : at;
}

function placeAnswer(s: ConversationState, answer: Item): Item[] {
  const at = answerPlace(s);
  return [...s.items.slice(0, at), answer, ...s.items.slice(at)];
}

// Text streamed after its round ended (stopped, or done) has no answer to join: the round's answer
// is final.

// A numbered piece (`seq`) the page holds already (delivered again after a reconnect, or twice) is
// not applied again. One after a gap is not joined to what came before it: the answer shows what it
// holds in order and takes no more pieces (`gap`) until its final text comes, or the stored
// conversation read back replaces it; closed without either, it is marked cut off.
function stream(s: ConversationState, field: 'text' | 'reasoning', piece: string, seq: number | null): ConversationState {
  if (ENDED.includes(s.round)) return s;
  if (seq !== null && s.streamSeq !== null && seq < s.streamSeq) return s;
  const gap = seq !== null && s.streamSeq !== null && seq > s.streamSeq;
  const next = seq === null ? s.streamSeq : seq + 1;
  const at = roundAnswer(s);
  let items = [...s.items];
  if (at >= 0) {
    const item = items[at] as Extract<Item, { kind: 'assistant' }>;
    if (item.gap) return { ...s, streamSeq: next };
    items[at] = gap ? { ...item, gap: true } : { ...item, [field]: item[field] + piece };
  } else {
    items = placeAnswer(s, { kind: 'assistant', id: nextId('a'), text: '', reasoning: '', streaming: true, round: s.roundNo, ...(gap ? { gap: true } : { [field]: piece }) });
  }
  return { ...s, items, activity: 'Preparing the answer…', streamSeq: next };
}

// The number of a streamed piece, when the service gives one.
function pieceSeq(d: Record<string, unknown>): number | null {
  return typeof d.seq === 'number' && Number.isSafeInteger(d.seq) && d.seq >= 0 ? d.seq : null;
}

function promptIds(event: StreamEvent): { itemId?: string; toolCallId?: string } {
  const itemId = (event.item_id ?? text(event.data.item_id)).trim();
  const toolCallId = (event.tool_call_id ?? text(event.data.tool_call_id)).trim();
  return { itemId: itemId || undefined, toolCallId: toolCallId || undefined };
}

function promptKey(type: string): Prompt['kind'] | '' {
  return type === 'permission_required'
    ? 'approval'
    : type === 'question_requested'
      ? 'question'
      : type === 'plan_proposed'
        ? 'plan'
        : type === 'directory_requested'
          ? 'directory'
          : '';
}

// The step an approval asked about has started, so it was answered elsewhere.
function settleAnsweredElsewhere(s: ConversationState, event: StreamEvent): ConversationState {
  const call = (event.tool_call_id ?? text(event.data.tool_call_id)).trim();
  // In a session that sends its approvals to the Inbox, work going on is the Inbox's answer also
  // for an approval the service named no call for.
  const answered = (i: Item) =>
    i.kind === 'approval' && i.resolved === null && ((call !== '' && i.toolCallId === call) || (s.unattended && !i.toolCallId));
  if (!s.items.some(answered)) return s;
  const items = s.items.map((i) => (answered(i) ? settledPrompt(i as Prompt) : i));
  return { ...s, items, round: pendingPrompt(items) ? 'waiting' : 'running' };
}

// A prompt already on the page (answered or open) that arrives again, replayed by "ready", is the
// same prompt: an answer of this page still on its way keeps it answered; otherwise it is open
// again in its place.
function addPrompt(s: ConversationState, prompt: Prompt, activity: string, queued: PromptIds[]): ConversationState {
  const at = s.items.findIndex((i) => isPrompt(i) && i.kind === prompt.kind && samePrompt(i, prompt));
  if (at < 0) return { ...s, items: [...s.items, prompt], round: 'waiting', activity };
  const shown = s.items[at] as Prompt;
  if (shown.resolved !== null && !shown.settledByService && queued.some((q) => samePrompt(shown, q))) {
    return pendingPrompt(s.items) ? { ...s, round: 'waiting' } : { ...s, round: 'running', activity: '' };
  }
  const items = [...s.items];
  items[at] = { ...prompt, id: shown.id };
  return { ...s, items, round: 'waiting', activity };
}

function readQuestions(d: Record<string, unknown>): QuestionSpec[] {
  const one = (q: Record<string, unknown>): QuestionSpec => ({
    question: text(q.question),
    header: text(q.header),
    options: list(q.options).map((o) => (typeof o === 'string' ? o : text(record(o).label) || text(record(o).value))).filter((o) => o !== ''),
    multi: q.multi === true || q.multiSelect === true,
  });
  const many = list(d.questions).map(record).map(one).filter((q) => q.question !== '');
  return many.length > 0 ? many : [one(d)];
}

function readTree(value: unknown): TaskTree | null {
  const t = record(value);
  if (t.schema !== 'kelvanto.task-tree') return null;
  const nodes = list(t.nodes).map(record).filter((n) => text(n.id) !== '').map((n) => ({ ...n, id: text(n.id), title: text(n.title), status: text(n.status) }));
  return { id: text(t.id), nodes };
}

function readTodos(value: unknown): Todo[] {
  return list(value).map(record).map((t) => ({ content: text(t.content), status: text(t.status) })).filter((t) => t.content !== '');
}

// A stored conversation's messages, as items.
export function restoreItems(messages: Array<{ role: string; text: string; request_id?: string; [key: string]: unknown }>): Item[] {
  const items: Item[] = [];
  for (const m of messages) {
    if (m.role === 'user') {
      const attachments = names(m.attachments);
      const references = names(m.references);
      // A stored answer to a question names the question it answers.
      const answers = text(m.item_id);
      items.push({
        kind: 'user', id: nextId('u'), text: m.text, requestId: m.request_id, ...(attachments.length ? { attachments } : {}), ...(references.length ? { references } : {}),
        ...(answers ? { answers } : {}),
      });
    } else if (m.role === 'assistant') {
      const count = typeof m.answer_count === 'number' ? m.answer_count : undefined;
      const index = typeof m.answer_index === 'number' ? m.answer_index : undefined;
      items.push({ kind: 'assistant', id: nextId('a'), text: m.text, reasoning: text(m.reasoning), streaming: false, answerIndex: index, answerCount: count });
    } else if (m.role === 'tool') {
      const name = text(m.name);
      // The stored result is what a restored card (and the contract drafts box) shows again.
      const preview = serviceTextOf(m.result_preview) || serviceTextOf(m.reason);
      items.push({ kind: 'tool', id: text(m.tool_call_id) || nextId('t'), name, summary: activityLine(name, m.arguments), target: describeTarget(m.arguments), done: m.status !== undefined, status: text(m.status), preview, hidden: false });
    } else if (m.role === 'notice' || m.role === 'warning') {
      const level = m.role === 'warning' || m.level === 'warn' ? 'warn' : 'info';
      items.push({ kind: 'notice', id: text(m.item_id) ? `notice-${text(m.item_id)}` : nextId('n'), level, text: serviceTextOf(m.text), ...(level === 'warn' ? { retriable: m.retriable !== false } : {}) });
    } else if (m.role === 'prompt') {
      const prompt = record(m.prompt);
      const restored = promptItem({ type: text(prompt.type), data: record(prompt.data), item_id: text(prompt.item_id) || undefined, tool_call_id: text(prompt.tool_call_id) || undefined });
      if (restored) items.push(m.resolved ? { ...restored, resolved: text(m.resolved) || 'answered' } : restored);
    }
  }
  return items;
}

function readGrants(args: unknown): Grant[] {
  const a = record(args);
  return list(a.grants ?? a.permissions)
    .map((g) => (typeof g === 'string' ? { name: g } : record(g)))
    .map((g) => {
      const r = g as Record<string, unknown>;
      const access = text(r.access) || text(r.mode);
      return {
        name: text(r.name) || text(r.label) || text(r.id) || text(r.scope),
        readOnly: r.read_only === true || r.readonly === true || access === 'read' || access === 'read_only' || access === 'read-only',
        approvalEachRun: r.approval_required === true || r.require_approval === true || r.approval === 'each_run' || r.approval === 'every_run',
      };
    })
    .filter((g) => g.name !== '');
}

function promptItem(event: StreamEvent): Prompt | null {
  const d = event.data;
  const base = { id: nextId('p'), ...promptIds(event), resolved: null, stale: false };
  switch (event.type) {
    case 'permission_required':
      return {
        ...base, kind: 'approval', name: text(d.name), target: describeTarget(d.arguments), reason: serviceTextOf(d.reason), category: text(d.category),
        sessionScope: d.session_scope === true, standingTarget: describeTarget(d.standing_target), grants: readGrants(d.arguments),
        saveAs: officeSaveAs(text(d.name), d.arguments),
      };
    case 'question_requested':
      return { ...base, kind: 'question', questions: readQuestions(d), allowText: d.allow_text !== false };
    case 'plan_proposed':
      return { ...base, kind: 'plan', plan: typeof d.plan === 'string' ? d.plan : JSON.stringify(d.plan ?? '', null, 2) };
    case 'directory_requested':
      return { ...base, kind: 'directory', reason: serviceTextOf(d.reason), path: text(d.path), writable: d.writable === true };
    default:
      return null;
  }
}

// The prompts a "ready" asks again; a directory request too, since the service waits for its folder.
const REPLAYED = new Set(['permission_required', 'question_requested', 'plan_proposed', 'directory_requested']);

function turnEnd(s: ConversationState, d: Record<string, unknown>): ConversationState {
  const status = text(d.status);
  const code = text(d.code);
  if (status === 'waiting') return waitForUser(s);
  if (status === 'completed') return endRound(s, 'completed');
  if (status === 'interrupted') return endRound(s, 'stopped');
  const next = endRound(s, 'failed');
  if (status === 'error') return warn(next, streamErrorText(d), code, true, true);
  const reason =
    status === 'max_iterations_exceeded' || code === 'max_iterations_exceeded'
      ? 'Failed: maximum iterations reached.'
      : status === 'no_progress' || code === 'no_progress'
        ? 'Failed: the same action repeated without progress.'
        : ROUND_INCOMPLETE;
  return warn(next, reason, code, true, true);
}

function turnDone(s: ConversationState, d: Record<string, unknown>): ConversationState {
  const status = text(d.status);
  if (status === 'waiting' || (status === '' && s.round === 'waiting')) return waitForUser(s);
  if (status === '') {
    // No status: a round that failed or stopped stays so; anything else is done.
    return endRound(s, s.round === 'failed' || s.round === 'stopped' ? s.round : 'completed');
  }
  if (status === 'interrupted') return endRound(ranAlone(s), 'stopped');
  if (status === 'failed') return warn(endRound(s, 'failed'), serviceWords(d.message) || ROUND_FAILED, text(d.reason_code), true, true);
  if (status === 'partial') return endRound(s, 'partial');
  return endRound(s, 'completed');
}

function taken(s: ConversationState, requestId: string): string[] {
  return requestId === '' || s.guidanceTaken.includes(requestId) ? s.guidanceTaken : [...s.guidanceTaken.slice(-49), requestId];
}

// A round stopped after the round shown had failed, with no start heard between: the failure was
// the end of the round before (delivered after a reconnect), and what was stopped is the guidance
// written in it that the service had not taken by then, run as a round of its own. That guidance
// opens the stopped round below the failure. Were the failure and the stop both that round's,
// the guidance runs as a round of its own after them: its start, when it comes, starts it here.
function ranAlone(s: ConversationState): ConversationState {
  if (s.round !== 'failed') return s;
  const notice = s.items.findIndex((i) => i.id === s.failureNotice);
  const start = s.items.map(startsRound).lastIndexOf(true);
  const at = s.items.findIndex((i, n) => n > start && n < notice && i.kind === 'user' && i.steering === true && i.requestId !== undefined && !s.guidanceTaken.includes(i.requestId));
  if (notice < 0 || at < 0) return s;
  const guidance = s.items[at] as Extract<Item, { kind: 'user' }>;
  const failure = s.items[notice] as Item;
  const items = [...s.items.slice(0, at), failure, { ...guidance, steering: false }, ...s.items.slice(at + 1).filter((i) => i !== failure)];
  const first = s.awaiting[0];
  const awaiting = [{ requestId: guidance.requestId ?? '', behind: first?.behind ?? false, taken: first?.taken ?? false }, ...s.awaiting.filter((a) => a.requestId !== guidance.requestId)];
  return { ...s, items, startedRequest: guidance.requestId ?? null, awaiting, failureNotice: null, lostNotice: null, retriedFailure: null, guidanceTaken: [] };
}

// Whether a round start naming a message already shown is that message's round (again): the
// round is under way, a retry (asked here, or in another window: a failed round is the one a
// retry runs again) may run the last message again, or the round is idle and its start was not
// shown here yet (a start shown already ran, and is over).
function startsAgain(s: ConversationState, requestId: string): boolean {
  // A message sent here whose start has not come starts its round, whatever was sent after it.
  if (awaits(s, requestId)) return true;
  if (lastRequest(s.items) !== requestId) return false;
  if (s.retryWaiting !== null || retryOffered(s)) return true;
  return s.round === 'idle' ? s.startedRequest !== requestId : !ENDED.includes(s.round);
}

// The round failed in a way a retry runs again: its failure is the last word since the last message.
function retryOffered(s: ConversationState): boolean {
  if (s.round !== 'failed') return false;
  const last = [...s.items].reverse().find((i) => i.kind === 'user' || (i.kind === 'notice' && i.level === 'warn'));
  return last?.kind === 'notice' && last.retriable === true;
}

// Whether the round before the message `requestId` shows an answer with the words `answer`.
function answeredBefore(items: Item[], requestId: string, answer: string): boolean {
  const at = items.findIndex((i) => i.kind === 'user' && i.requestId === requestId);
  if (at < 0 || items.slice(at + 1).some((i) => i.kind === 'assistant')) return false;
  const before = items.slice(0, at);
  const start = before.map(startsRound).lastIndexOf(true);
  const same = (a: string) => a.replace(/\s+/g, ' ').trim() === answer.replace(/\s+/g, ' ').trim();
  return before.slice(start + 1).some((i) => i.kind === 'assistant' && same(i.text));
}

// The id of the last warning notice shown.
function lastWarning(items: Item[]): string | null {
  return [...items].reverse().find((i) => i.kind === 'notice' && i.level === 'warn')?.id ?? null;
}

// The request id of the last message that began a round (guidance joins the round it steers).
function lastRequest(items: Item[]): string | undefined {
  const last = [...items].reverse().find((i) => i.kind === 'user' && i.requestId !== undefined && i.steering !== true);
  return last?.kind === 'user' ? last.requestId : undefined;
}

// The message a Retry runs again: the last that began a round, not counting those sent behind
// it that the service has not taken (in a chat, a message sent while the retry waits to start).
export function retriedMessage(s: ConversationState): Extract<Item, { kind: 'user' }> | undefined {
  const behind = (i: Item) => i.kind === 'user' && s.awaiting.some((a) => a.behind && !a.taken && a.requestId === i.requestId);
  return [...s.items].reverse().find((i): i is Extract<Item, { kind: 'user' }> => startsRound(i) && !behind(i));
}

// The events of a round that may name it (`request_id`, the id it runs under); an error that names
// a round is that round's failure, judged as its end is.
const ROUND_EVENTS = new Set(['assistant_delta', 'reasoning_delta', 'assistant_message', 'turn_done', 'turn_end', 'interrupted', 'error']);

// Which round an event of a round is of, when it names one: the round the page takes to be running
// (or it cannot tell: the event names none, or the page does not know its round's id), a message
// sent here whose start the page missed, or another round. The service runs one round at a time:
// another round ending while the page's round is a message the service has not taken yet ran
// before it. (Once taken, that round may have ended unheard and the other run after it: the page
// cannot tell, and the read-back after the gap puts them in order.) Once the page's round started
// under the id it knows, another named round is either over (its message stands above the
// running round's: its end or piece delivered again) or runs now, its start missed ('next'): the
// page's round ended unheard.
// A round the page has no message for may be an old one delivered late or one whose start was
// missed: its pieces and ends wait aside ('aside') until the stored thread says which, unless
// `judged` (the thread could not tell: they go by position as before). So too while the page's
// message was taken and its start not heard: its round names that message, and another (a held
// recording's, run after it ended unheard) is not its answer.
function roundOf(s: ConversationState, event: StreamEvent, judged = false): 'own' | 'missed' | 'other' | 'over' | 'next' | 'aside' {
  const named = ROUND_EVENTS.has(event.type) ? text(event.data.request_id) : '';
  if (named === '' || named === s.roundRequest) return 'own';
  if (awaits(s, named)) return 'missed';
  // A retry asked here has not started yet: the round it runs again said all it had to say, and
  // its end delivered again fails nothing (the retry runs under an id of its own). So too the round
  // a Retry carried from the view left before runs again, whether or not its message is shown yet.
  if (s.roundRequest === null && (s.retryWaiting !== null || s.retryAsked) && [retriedMessage(s)?.requestId, s.retryCarried].includes(messageOf(s, named))) return 'over';
  const at = (id: string) => s.items.findIndex((i) => i.kind === 'user' && i.requestId === messageOf(s, id));
  const its = at(named);
  const mine = s.awaiting.find((a) => a.requestId === s.roundRequest);
  // The page's message went out with nothing running and the service took it: a round whose
  // message stands above it had ended before it (its piece or end delivered again).
  if (mine?.taken === true && its >= 0 && s.roundRequest !== null && its < at(s.roundRequest)) return 'over';
  // Once the page's round has ended (a "ready" said nothing runs), a round it has no message for is
  // not its own: its end waits for the stored thread, so that it fails its own round, not the one
  // the page already called lost.
  if (its < 0 && !judged && ENDED.includes(s.round)) return 'aside';
  if (its < 0 && !judged) return 'aside';
  if (mine?.taken === true) return 'own';
  if (mine !== undefined) return 'other';
  // Between rounds, a round whose message stands above the last round heard starting is over (its
  // end delivered again after that round ended).
  if (s.roundRequest === null && its >= 0 && s.startedRequest !== null && its < at(s.startedRequest)) return 'over';
  if (s.roundRequest === null) return 'own';
  const running = at(s.roundRequest);
  // (A round of the running round's own message is the one a retry ran again, or an earlier retry.)
  return its >= 0 && (running < 0 || its <= running) ? 'over' : 'next';
}

// The request id of the message the round `round` ran: a retry's own id names the message it ran
// again.
function messageOf(s: ConversationState, round: string): string {
  return s.retries.find((r) => r.round === round)?.message ?? round;
}

// The events held aside, once the stored thread is read back: a round whose message the thread
// holds with nothing of its round after it runs, its start missed (it starts, and what was held
// streams into it); one with an answer, a failure or a later round after it is over (its pieces are
// dropped: the thread shows what it stored). A round the thread does not hold (a retry run under
// the service's own id) goes by position, as does everything held when the thread could not be read.
function settleAside(s: ConversationState, stored: Item[] | null): ConversationState {
  if (s.aside.length === 0) return s;
  let next: ConversationState = { ...s, aside: [] };
  const rounds = [...new Set(s.aside.map((e) => text(e.data.request_id)))];
  for (const round of rounds) {
    const held = s.aside.filter((e) => text(e.data.request_id) === round);
    const over = stored === null ? undefined : storedRoundOver(stored, round);
    if (over !== undefined) {
      // Its pieces are an old answer's; its end, delivered again, goes by position as before (a
      // failure the thread did not keep is still told, once) while it is the thread's last round.
      // A round the thread shows another after ended before that one: its end adds nothing, in its
      // place or below the last message, and ends nothing of the round after it.
      if (over) {
        if (!storedLater(stored!, round)) for (const e of held) if (e.type !== 'assistant_delta' && e.type !== 'reasoning_delta') next = applyStreamEvent(next, e, false, '', [], true);
        continue;
      }
      // It runs: its start was missed, as a message of this page's whose start never came (unless
      // it was heard meanwhile).
      const shown = next.items.some((i) => i.kind === 'user' && i.requestId === round);
      // A Stop pressed while the page took the round that had ended unheard to run was meant for
      // this one: it stays asked, and the view names this round in it.
      const stopping = next.stopRequested && next.roundRequest !== round;
      if (shown && next.roundRequest !== round) next = { ...next, awaiting: [{ requestId: round, behind: false, taken: true }, ...next.awaiting] };
      for (const e of held) next = applyStreamEvent(next, e, false, '', [], true);
      if (stopping && !ENDED.includes(next.round)) next = { ...next, stopRequested: true };
      continue;
    }
    // Held before the round the page knows runs started (a round the page heard start since), it
    // ran before that one: its answer, unless shown already, goes above that round's message, and
    // its end ends nothing here.
    const earlier = stored !== null && next.roundRequest !== null && next.roundRequest !== round && held.every((e) => (e.heldIn ?? next.roundNo) < next.roundNo);
    for (const e of held) next = earlier ? otherRound(next, e) : applyStreamEvent(next, e, false, '', [], true);
  }
  return next;
}

// Whether the stored thread shows the round of the message `round` over: an answer, a failure or a
// later round after its message (the service keeps a message as its round starts, and runs one
// round at a time); undefined when the thread does not hold that message.
export function storedRoundOver(stored: Item[], round: string): boolean | undefined {
  const at = stored.findIndex((i) => i.kind === 'user' && i.requestId === round);
  if (at < 0) return undefined;
  return stored.slice(at + 1).some((i) => startsRound(i) || i.kind === 'assistant' || (i.kind === 'notice' && i.level === 'warn'));
}

// Whether the stored thread shows a round after that of the message `round`.
function storedLater(stored: Item[], round: string): boolean {
  const at = stored.findIndex((i) => i.kind === 'user' && i.requestId === round);
  return at >= 0 && stored.slice(at + 1).some(startsRound);
}

// The end of a round that ran before the page's own (its start missed: a held recording, a message
// from another window): its answer, unless shown already, goes above the page's round's message,
// or above a message sent here that the service has not taken; its end ends nothing here (what it
// stored, a failure among it, is read back after the gap that hid its start).
function otherRound(s: ConversationState, event: StreamEvent): ConversationState {
  if (event.type !== 'assistant_message') return s;
  const answer = text(event.data.text);
  const same = (i: Item) => i.kind === 'assistant' && !i.streaming && i.text.replace(/\s+/g, ' ').trim() === answer.replace(/\s+/g, ' ').trim();
  if (answer === '' || s.items.some(same)) return s;
  const own = s.items.findIndex((i) => i.kind === 'user' && i.requestId !== undefined && i.requestId === s.roundRequest);
  const first = s.awaiting.find((a) => !a.taken);
  const waiting = first === undefined ? -1 : s.items.findIndex((i) => i.kind === 'user' && i.requestId === first.requestId);
  const at = own >= 0 ? own : waiting >= 0 ? waiting : s.items.length;
  const item: Item = { kind: 'assistant', id: nextId('a'), text: answer, reasoning: text(event.data.reasoning), streaming: false };
  const tokens = usageTokens(record(event.data.usage));
  return { ...s, items: [...s.items.slice(0, at), item, ...s.items.slice(at)], tokens: s.tokens + tokens };
}

// `queued` names the prompts whose answers the stream client holds to send (after a reconnect,
// they go out right after "ready").
export function applyStreamEvent(state: ConversationState, event: StreamEvent, pendingInput = false, session = '', queued: PromptIds[] = [], judged = false): ConversationState {
  let s = ENDS_OPENING.has(event.type) ? { ...state, opening: false } : state;
  const of = roundOf(s, event, judged);
  if (of === 'aside') return { ...s, aside: [...s.aside.slice(-199), { ...event, heldIn: s.roundNo }] };
  if (of === 'other') return otherRound(s, event);
  // A round that is over says nothing more of the one that runs.
  if (of === 'over') return s;
  // A piece or end of a round whose start was missed (a message sent here, or another round run
  // after the page's ended unheard): that round started.
  if (of === 'missed' || of === 'next') {
    const message = s.items.find((i) => i.kind === 'user' && i.requestId === text(event.data.request_id));
    const stopping = of === 'next' && s.stopRequested;
    s = applyStreamEvent(s, { type: 'turn_start', data: { request_id: text(event.data.request_id), input: message?.kind === 'user' ? message.text : '' } }, pendingInput, session, queued);
    // A Stop pressed while the page took the round that had ended unheard to run was meant for
    // the round that runs: it stays asked, and the view names this round in it.
    if (stopping) s = { ...s, stopRequested: true };
  }
  if (s.compacting && event.type !== 'compacting') s = { ...s, compacting: false };
  const d = event.data;
  switch (event.type) {
    case 'ready': {
      const execution = record(d.execution);
      const kind = text(d.conversation_mode);
      s = {
        ...s, connected: true, streamBlocked: false, model: text(d.model) || s.model, mode: text(d.mode) || s.mode,
        workspace: typeof d.workspace === 'string' ? d.workspace : s.workspace, kind: kind === 'chat' || kind === 'task' ? kind : s.kind,
        trustRequired: record(d.command_trust).required === true,
        trustPath: text(record(d.command_trust).path) || text(record(d.command_trust).workspace) || text(d.workspace),
      };
      s.idleSaid = !pendingInput && d.running !== true && ['', 'idle'].includes(text(execution.state));
      if (!pendingInput) {
        const executionState = text(execution.state);
        s.cancelled = false;
        // A round that waits for an answer (here, or in the Inbox) is waiting, not working.
        if (d.running === true) s.round = executionState === 'waiting' ? 'waiting' : 'running';
        else if (CANCELLED_STATES.has(executionState)) s = { ...s, round: 'stopped', cancelled: true };
        else if ((SETTLED as string[]).includes(executionState)) s.round = executionState as RoundState;
        // Nothing runs and the state says nothing known: the round is not being prepared any more.
        else if (s.round === 'restoring' || s.round === 'running' || s.round === 'waiting') s.round = 'idle';
        s.progress = describeProgress(execution) || s.progress;
        const tree = readTree(d.task_tree);
        s.tree = tree;
        s.todos = readTodos(d.todos);
        // The activity is the stream's again; a replayed prompt sets its own below.
        const tool = record(d.current_tool);
        s.activity = d.running === true && text(tool.name) ? activityLine(text(tool.name), tool.arguments) : '';
      }
      const listed: PromptRef[] = [];
      for (const raw of list(d.pending_prompts)) {
        const prompt = record(raw);
        const thread = text(prompt.thread_id) || text(record(prompt.data).thread_id);
        if (thread !== '' && session !== '' && thread !== session) continue;
        const replay: StreamEvent = { type: text(prompt.type), data: record(prompt.data) };
        if (typeof prompt.item_id === 'string') replay.item_id = prompt.item_id;
        if (typeof prompt.tool_call_id === 'string') replay.tool_call_id = prompt.tool_call_id;
        // Every prompt still listed stays open and is asked again.
        listed.push({ kind: promptKey(replay.type), ...promptIds(replay) });
        if (REPLAYED.has(replay.type)) s = applyStreamEvent(s, replay, pendingInput, session, queued);
      }
      // Prompts the service no longer lists were settled while this page was away; with nothing
      // running, an answer cut off by a lost connection streams no more.
      if (d.running !== true) {
        const gap = s.gap && s.gap.cut?.length ? { ...s.gap, over: [...new Set([...(s.gap.over ?? []), ...s.gap.cut])] } : s.gap;
        s = { ...s, stopRequested: false, items: closeStreaming(s.items), gap };
      }
      return { ...settlePrompts(s, (p) => isListed(p, listed)), listedPrompts: listed };
    }
    case 'execution_progress':
      return { ...s, progress: describeProgress(record(d.execution)) || s.progress };
    case 'task_tree_snapshot':
      return { ...s, tree: readTree(d) ?? readTree(d.tree) ?? s.tree };
    case 'task_node_status':
    case 'task_node_settled': {
      const node = record(d.node);
      const id = text(node.id);
      if (!s.tree || id === '' || (text(d.tree_id) !== '' && s.tree.id !== '' && text(d.tree_id) !== s.tree.id)) return s;
      const nodes = s.tree.nodes.map((n) => (n.id === id ? { ...n, ...node, id, title: text(node.title) || n.title, status: text(node.status) || n.status } : n));
      return { ...s, tree: { ...s.tree, nodes } };
    }
    case 'mode_changed': {
      const resolved = list(d.resolved_approval_ids).map(String);
      const items = s.items.map((i) =>
        i.kind === 'approval' && i.resolved === null && (resolved.includes(i.itemId ?? '') || resolved.includes(i.toolCallId ?? ''))
          ? { ...i, resolved: 'session', settledByService: true }
          : i,
      );
      // The round runs on only when one of the listed approvals was waiting here and no other
      // prompt still waits for an answer.
      const released = items.some((i, n) => i !== s.items[n]) && pendingPrompt(items) === undefined;
      return { ...s, mode: text(d.mode) || s.mode, items, ...(released ? { round: 'running' as const, activity: 'Continuing with the approved action…' } : {}) };
    }
    case 'session_title':
      return s;
    case 'chat_answers': {
      const messages = list(d.messages).map(record).map((m) => ({ ...m, role: text(m.role), text: text(m.text) }));
      const restored = restoreItems(messages);
      // The chat's answers sent again (another take of an earlier one) while a round streams: what
      // that round streamed so far (stored only at its end) and the messages sent here that still
      // wait for their start stay below what the service sent.
      const streaming = roundAnswer(s);
      const stored = (id: string | undefined) => restored.some((i) => i.kind === 'user' && i.requestId === id);
      const kept = s.items.filter((i, n) => n === streaming || (i.kind === 'user' && awaits(s, i.requestId) && !stored(i.requestId)));
      return { ...s, items: [...restored, ...kept] };
    }
    case 'turn_start': {
      const requestId = text(d.request_id);
      const shown = requestId !== '' && s.items.some((i) => i.kind === 'user' && i.requestId === requestId);
      const newRound = (items: Item[], started: string | null) => ({
        ...startRound({ ...s, items }), todos: [], progress: '', roundTokens: 0, startedRequest: started, awaiting: startedAwaiting(s.awaiting, started), roundRequest: text(d.request_id) || null, streamSeq: 0, idleSaid: false, retryCarried: null,
      });
      // The start of a round the page does not know while the message a carried Retry runs again
      // is not shown yet (the stored thread is still being read): it is that retry's, or another
      // round's, once the thread says where it stands.
      const carried = s.retryCarried;
      if (!judged && carried !== null && !shown && d.steering !== true && !awaits(s, requestId) && !s.items.some((i) => i.kind === 'user' && i.requestId === carried)) {
        return { ...s, aside: [...s.aside.slice(-199), { ...event, heldIn: s.roundNo }] };
      }
      if (d.steering !== true) {
        // Guidance the service ran as a round of its own (the round it was meant for had ended):
        // it opens that round below what the ended round showed after it was written, and above a
        // message written after it whose round has not started yet (the service runs that one next).
        const guidance = s.items.find((i): i is Extract<Item, { kind: 'user' }> => i.kind === 'user' && i.steering === true && requestId !== '' && i.requestId === requestId);
        if (guidance) {
          const rest = s.items.filter((i) => i !== guidance);
          const from = s.items.indexOf(guidance);
          const later = rest.findIndex((i, n) => n >= from && startsRound(i) && i.kind === 'user' && awaits(s, i.requestId));
          const at = later < 0 ? rest.length : later;
          return newRound([...rest.slice(0, at), { ...guidance, steering: false }, ...rest.slice(at)], requestId);
        }
        // A retry asked here, started under the service's own id: the round of the last message
        // (not one sent behind it since).
        const lastMessage = retriedMessage(s);
        const named = lastMessage !== undefined && lastMessage.kind === 'user' && carried !== null && lastMessage.requestId === carried;
        if (!shown && (s.retryWaiting !== null || s.retryRuns || s.retryAsked) && lastMessage !== undefined && (named || (text(d.display) || text(d.input)) === lastMessage.text)) {
          const retried = newRound(s.items, lastMessage.requestId ?? null);
          if (requestId === '' || lastMessage.requestId === undefined || requestId === lastMessage.requestId) return retried;
          return { ...retried, retries: [...s.retries.filter((r) => r.round !== requestId).slice(-49), { round: requestId, message: lastMessage.requestId }] };
        }
      }
      // The start of a round already over, delivered again, starts nothing: only a retry runs the
      // last message again (under its id), and only while one asked here is outstanding.
      if (shown && d.steering !== true && !startsAgain(s, requestId)) return s;
      // The same start again while its round is under way (no retry asked): only what it adds joins.
      const again = shown && d.steering !== true && s.startedRequest === requestId && (s.round === 'running' || s.round === 'waiting') && s.retryWaiting === null;
      const source = record(d.source);
      const connector = text(source.connector);
      const input = connector ? text(source.text) || text(d.input) : text(d.display) || text(d.input);
      const attachments = names(d.attachments);
      const references = names(d.references);
      const user: Item = {
        kind: 'user', id: nextId('u'), text: input, requestId: requestId || undefined, ...(connector ? { connector } : {}), ...(attachments.length ? { attachments } : {}),
        ...(references.length ? { references } : {}),
      };
      // A message typed here is shown already: what the service resolved for it (its references)
      // joins it.
      // A round of another message (a recording the service held, a message from another
      // window) starting while a message sent here awaits its own start runs first: it opens above
      // that message, which now waits behind it.
      const first = s.awaiting[0];
      const ahead = !shown && d.steering !== true && first !== undefined && !first.taken && !awaits(s, requestId);
      const at = ahead ? s.items.findIndex((i) => i.kind === 'user' && i.requestId === first.requestId) : -1;
      // A message called not received that starts after all was received.
      const items = shown
        ? s.items.map((i) => (i.kind === 'user' && i.requestId === requestId && ((references.length > 0 && !i.references?.length) || i.notReceived) ? { ...i, notReceived: undefined, ...(references.length > 0 && !i.references?.length ? { references } : {}) } : i))
        : input === ''
          ? s.items
          : at >= 0
            ? [...s.items.slice(0, at), user, ...s.items.slice(at)]
            : [...s.items, user];
      if (d.steering === true) return { ...s, items, guidanceTaken: taken(s, requestId) };
      if (again) return { ...s, items };
      return newRound(items, requestId || null);
    }
    case 'assistant_delta':
      return stream(runOn(s, s.activity, true), 'text', text(d.text), pieceSeq(d));
    case 'reasoning_delta':
      return stream(runOn(s, s.activity, true), 'reasoning', text(d.text), pieceSeq(d));
    case 'runtime_recovery':
      // The service picked the round up again: it may number what it streams from 0 again.
      return { ...s, streamSeq: null, round: 'running', activity: 'The Agent stopped responding. Recovering safely and continuing from completed results…' };
    case 'assistant_message': {
      const at = roundAnswer(s);
      let items = [...s.items];
      const usage = record(d.usage);
      const tokens = usageTokens(usage);
      // The final answer delivered again: it and its tokens count once.
      // Known by the round's own answer, not by what stands last (a notice may follow it).
      const last = s.items[s.items.length - 1];
      const shown = (i: Item | undefined) => i?.kind === 'assistant' && i.text === text(d.text);
      if (at < 0 && text(d.text) !== '' && (shown(last) || s.items.some((i) => shown(i) && i.kind === 'assistant' && i.round === s.roundNo))) return s;
      // The end of the round before a message whose start has not come, or was never heard here
      // (replayed after the stored conversation was read back), is that round's answer, shown already.
      const unstarted = s.awaiting[0]?.requestId ?? (lastRequest(s.items) !== s.startedRequest ? lastRequest(s.items) : undefined);
      if (at < 0 && unstarted !== undefined && text(d.text) !== '' && answeredBefore(s.items, unstarted, text(d.text))) return s;
      if (at >= 0) {
        const item = items[at] as Extract<Item, { kind: 'assistant' }>;
        items[at] = { ...item, text: text(d.text) || item.text, reasoning: text(d.reasoning) || item.reasoning, streaming: false, ...(text(d.text) ? { gap: false } : item.gap ? { cutOff: true } : {}) };
      } else {
        items = placeAnswer(s, { kind: 'assistant', id: nextId('a'), text: text(d.text), reasoning: text(d.reasoning), streaming: false, round: s.roundNo });
      }
      return ranAwaiting({ ...s, items, tokens: s.tokens + tokens, roundTokens: s.roundTokens + tokens });
    }
    case 'tool_proposed': {
      const name = text(d.name);
      const id = event.tool_call_id ?? nextId('t');
      const card: Item = { kind: 'tool', id, name, summary: activityLine(name, d.arguments), target: describeTarget(d.arguments), done: false, status: '', preview: '', hidden: false };
      const exists = s.items.some((i) => i.kind === 'tool' && i.id === id);
      return runOn({ ...s, items: exists ? s.items : [...s.items, card], activity: activityLine(name, d.arguments) });
    }
    case 'tool_started':
      return runOn({ ...settleAnsweredElsewhere(s, event), activity: activityLine(text(d.name), d.arguments) }, undefined, true);
    case 'tool_finished': {
      const name = text(d.name);
      const preview = serviceTextOf(d.result_preview) || serviceTextOf(d.reason);
      const hidden = record(d.display).hidden_by_filters === true;
      const standing = readStandingRule(d.standing_rule);
      const finished = { done: true, status: text(d.status), preview, hidden, ...(standing ? { standingRule: standing } : {}) };
      s = settleAnsweredElsewhere(s, event);
      let found = false;
      const items = s.items.map((i) => {
        if (i.kind !== 'tool' || i.done || !(event.tool_call_id ? i.id === event.tool_call_id : i.name === name)) return i;
        found = true;
        return { ...i, ...finished };
      });
      // A step finished again (the same event twice) keeps its one card.
      const known = event.tool_call_id !== undefined && s.items.some((i) => i.kind === 'tool' && i.id === event.tool_call_id);
      if (!found && !known && name !== '') {
        items.push({ kind: 'tool', id: event.tool_call_id ?? nextId('t'), name, summary: activityLine(name), target: '', ...finished });
      }
      return runOn({ ...s, items, activity: 'Checking the result…', artifactsTick: refreshesArtifacts(name) ? s.artifactsTick + 1 : s.artifactsTick }, 'Checking the result…', true);
    }
    case 'todo_updated':
      return { ...s, todos: readTodos(d.todos) };
    case 'permission_required': {
      // Also when the session sends approvals to the Inbox: the view then shows the way there, and
      // the card itself once the box is unticked.
      const prompt = promptItem(event);
      return prompt ? addPrompt(s, prompt, 'Waiting for your approval…', queued) : s;
    }
    case 'directory_requested':
    case 'plan_proposed': {
      const prompt = promptItem(event);
      return prompt ? addPrompt(s, prompt, 'Waiting for your approval…', queued) : s;
    }
    case 'question_requested': {
      const prompt = promptItem(event);
      return prompt ? addPrompt(s, prompt, 'Waiting for your answers…', queued) : s;
    }
    case 'question_answered': {
      const ids = promptIds(event);
      const answer = text(d.text);
      // The same answer confirmed again (a re-sent answer the service took once more) is shown once,
      // and so is an answer the service already stored as a user message (the conversation was
      // read again after a reload): the stored message names the question, or follows it with the
      // same text, or, when the question itself was not stored, is the last message with that text.
      // A message the user typed carries its request id and is never an answer, whatever its text.
      const asked = s.items.findIndex((i) => i.kind === 'question' && samePrompt(i, ids));
      const users = s.items.filter((i): i is Extract<Item, { kind: 'user' }> => i.kind === 'user');
      const answerLike = (i: Item) => i.kind === 'user' && !i.requestId && i.text === answer && (i.answers === undefined || i.answers === ids.itemId);
      const last = users.at(-1);
      // Only a message after its question is taken for the answer; without the question, the last
      // message with the same text may be one the user typed, so it is left as it is.
      const stored =
        (ids.itemId !== undefined ? users.find((i) => i.answers === ids.itemId) : undefined) ??
        (asked >= 0 ? s.items.slice(asked + 1).find(answerLike) : undefined);
      const known = stored !== undefined || (asked < 0 && answer !== '' && last !== undefined && answerLike(last));
      // The service holds the answer: a rejection of the same answer sent again offers nothing. A
      // message read back before this confirmation is the answer, shown as one and joining its round.
      const items = s.items.map((i) =>
        i.kind === 'question' && samePrompt(i, ids)
          ? { ...i, resolved: answer || i.resolved || 'answered', stale: false, settledByService: true }
          : i === stored && i.kind === 'user'
            ? { ...i, clarification: true, ...(ids.itemId && i.answers === undefined ? { answers: ids.itemId } : {}) }
            : i,
      );
      if (answer !== '' && !known) items.push({ kind: 'user', id: nextId('u'), text: answer, clarification: true, ...(ids.itemId ? { answers: ids.itemId } : {}) });
      return runOn({ ...s, items }, '');
    }
    case 'prompt_response_rejected': {
      const ids = promptIds(event);
      let reoffered = false;
      const items = s.items.map((i) => {
        if (!samePrompt(i, ids)) return i;
        const p = i as Prompt;
        // The service already settled it (the round ended, or it was answered elsewhere).
        if (p.settledByService) return i;
        reoffered = true;
        return { ...p, resolved: null, stale: true };
      });
      return reoffered ? { ...s, items, round: 'waiting' } : s;
    }
    case 'turn_end':
      return turnEnd(s, d);
    case 'session_notice':
    {
      const said = serviceTextOf(d.text);
      return said ? serviceNotice(s, { text: said }, event) : s;
    }
    case 'model_changed':
      return { ...s, model: text(d.model) || s.model };
    case 'memory_saved': {
      const summary = text(d.summary) || text(d.content);
      const previous = text(d.previous) || text(record(d.previous).summary) || text(record(d.previous).content);
      const note: Item = { kind: 'memory', id: text(d.id) || nextId('m'), text: summary, ...(previous && previous !== summary ? { previous } : {}) };
      return summary ? { ...s, items: [...s.items.filter((i) => !(i.kind === 'memory' && i.id === note.id)), note] } : s;
    }
    case 'compacting':
      return { ...s, compacting: true };
    case 'compacted':
    {
      const said = serviceTextOf(d.text);
      return serviceNotice(s, said ? { text: said } : { key: 'Context compacted' }, event);
    }
    case 'interrupted':
      return endRound(ranAlone(s), 'stopped');
    case 'input_ack': {
      const requestId = text(d.request_id);
      if (awaits(s, requestId)) s = { ...s, awaiting: s.awaiting.map((a) => (a.requestId === requestId ? { ...a, taken: true } : a)) };
      const guidance = s.items.some((i) => i.kind === 'user' && i.steering === true && requestId !== '' && i.requestId === requestId);
      return guidance && !ENDED.includes(s.round) ? { ...s, guidanceTaken: taken(s, requestId) } : s;
    }
    case 'error': {
      const code = text(d.code);
      const next = warn(endRound(s, 'failed'), streamErrorText(d), code, true, true);
      return { ...next, streamBlocked: code === 'KELVANTO_SESSION_STREAM_FAILURE' || s.streamBlocked };
    }
    case 'input_rejected': {
      const requestId = text(d.request_id);
      if (requestId !== '' && s.refusedRequests.includes(requestId)) return s;
      if (requestId !== '') s = { ...s, refusedRequests: [...s.refusedRequests.slice(-49), requestId] };
      const refused = s.items.find((i) => i.kind === 'user' && requestId !== '' && i.requestId === requestId);
      // Guidance sent while the round runs: the round goes on, only the guidance is handed back.
      const steering = refused ? refused.kind === 'user' && refused.steering === true : s.round === 'running';
      const items = s.items.filter((i) => i !== refused);
      const rejected = { requestId, steering };
      // The refused message waited for a round of its own: nothing waits any more, and a round it
      // was sent behind goes on as it was.
      const own = s.awaiting.find((a) => requestId !== '' && a.requestId === requestId);
      // Sent behind a round under way: that round refused it, also when its end was heard first.
      const behind = own?.behind === true;
      if (own) s = { ...s, awaiting: s.awaiting.filter((a) => a !== own) };
      // The round the page took to be this message's is not: whatever runs, the page knows not its id.
      if (requestId !== '' && s.roundRequest === requestId) s = { ...s, roundRequest: null };
      if (steering) return { ...info({ ...s, items }, GUIDANCE_REFUSED), rejected };
      // Once that round's end was heard, its end stays the last word: the message goes back alone.
      if (behind && ENDED.includes(s.round)) return { ...s, items, rejected };
      // A code the page knows is told in the page's own sentence, in the page's language; any
      // other in the service's words, or the page's sentence where the language cannot show them.
      const running = text(d.code) === 'TURN_ALREADY_RUNNING';
      const said = serviceTextOf(d.message);
      if (behind) return { ...info({ ...s, items }, running || said === '' ? ALREADY_RUNNING : { text: said, fallback: NOT_ACCEPTED }), rejected };
      if (running) return { ...info({ ...s, items }, ALREADY_RUNNING), round: 'running', rejected };
      // The refused message never ran: it goes back into the composer, and a retry would run the
      // round before it again.
      return { ...warn({ ...s, items }, said === '' ? NOT_ACCEPTED : { text: said, fallback: NOT_ACCEPTED }, text(d.code), false), round: 'failed', activity: '', rejected };
    }
    case 'turn_done':
      return turnDone(s, d);
    default:
      return s;
  }
}

// A refused message this page never sent: no draft to hand back, no guidance lost, and the
// round it did not join goes on as it was.
function refusedElsewhere(s: ConversationState, d: Record<string, unknown>): ConversationState {
  const requestId = text(d.request_id);
  if (s.refusedRequests.includes(requestId)) return s;
  const next = { ...s, opening: false, refusedRequests: [...s.refusedRequests.slice(-49), requestId] };
  return info(next, text(d.code) === 'TURN_ALREADY_RUNNING' ? REFUSED_ELSEWHERE_RUNNING : REFUSED_ELSEWHERE);
}

// An answer moves the round from waiting back to running, whatever was chosen: a refusal is
// the service's to act on. `approved` says whether the step asked about goes ahead.
export function resolvePrompt(s: ConversationState, id: string, answer: string, approved: boolean): ConversationState {
  const items = s.items.map((i) => (isPrompt(i) && i.id === id ? { ...i, resolved: answer, stale: false } : i));
  const stillWaiting = pendingPrompt(items) !== undefined;
  return {
    ...s,
    items,
    round: stillWaiting ? 'waiting' : 'running',
    activity: stillWaiting ? s.activity : approved ? 'Continuing with the approved action…' : '',
  };
}

// The stored conversation joined with what the stream delivered: on opening, and once after
// every gap (`gap` is the one it was read for).
export function reconcile(s: ConversationState, stored: Item[], gap: ConversationState['gap'] = null): ConversationState {
  const items = failureLast(reconcileItems(s.items, stored, s.listedPrompts, s.connected), s, stored);
  let round: RoundState;
  if (!s.connected) round = roundFromItems(items);
  else if (s.round !== 'idle') round = s.round;
  else {
    // The stream said nothing runs: a trailing step is history, not a round being prepared.
    const fromItems = roundFromItems(items);
    round = fromItems === 'restoring' ? 'idle' : fromItems;
  }
  let next: ConversationState = { ...s, items, round, opening: false, artifactsTick: gap ? s.artifactsTick + 1 : s.artifactsTick };
  // A round this page called lost in a gap that the service stored an answer for after all (stored
  // late) was answered: the notice that called it lost goes. Only that notice (a failure the
  // service reported stays), and only for an answer not shown before (reconciliation gives every
  // answer a new form, but an answer shown keeps its id).
  const lost = items.find((i) => i.id === s.lostNotice && i.id === s.failureNotice && i.kind === 'notice');
  if (lost && !underWay(s)) {
    const from = items.indexOf(lost);
    const opened = items.slice(0, from).map(startsRound).lastIndexOf(true);
    const shown = new Map(s.items.map((i) => [i.id, i]));
    const before = (i: Item) => shown.get(i.id);
    const answered = items.slice(opened + 1).some((i) => {
      const was = before(i);
      return i.kind === 'assistant' && !s.items.includes(i) && (was === undefined || (was.kind === 'assistant' && was.cutOff === true));
    });
    if (answered) next = { ...next, items: items.filter((i) => i !== lost).map((i) => (i.kind === 'assistant' && i.cutOff ? { ...i, cutOff: false } : i)), round: 'completed', failureNotice: null, lostNotice: null };
  }
  if (gap === null) return next;
  if (s.gap === gap) next = { ...next, gap: null };
  // The stored thread shows another message after the one whose round the page knew (the service
  // keeps a message as its round starts, and runs one round at a time): that round ended unheard,
  // however it ended (answered, failed, stopped, or without a word), and the round that runs now (a
  // held recording's, a message from another window) is the last such message's. A Stop names that
  // one, not the round that is over; a message stored with no id leaves the page not knowing it.
  if (next.roundRequest !== null) {
    const known = messageOf(next, next.roundRequest);
    const own = items.findIndex((i) => i.kind === 'user' && i.requestId === known);
    const later = own < 0 ? undefined : items.slice(own + 1).filter((i): i is Extract<Item, { kind: 'user' }> => startsRound(i) && !awaits(s, i.requestId)).at(-1);
    if (later !== undefined) next = lostBefore({ ...next, roundRequest: later.requestId ?? null }, s, known, gap);
  }
  // A failure the service stored is the round's one notice: reported again, it is not a second.
  // (A message still waiting behind that round for its own start is not a round of its own yet.)
  const start = items.map((i) => startsRound(i) && !(i.kind === 'user' && s.awaiting.some((a) => a.behind && !a.taken && a.requestId === i.requestId))).lastIndexOf(true);
  const failure = items.slice(start + 1).reverse().find((i) => i.kind === 'notice' && i.level === 'warn' && !s.items.includes(i));
  if (next.round === 'failed' && next.failureNotice === null && failure) next = { ...next, failureNotice: failure.id };
  // An answer cut off by the gap whose round was over by the next "ready", and that the service did
  // not store, stays cut off, also when a message sent behind that round now runs a round of its own.
  const over = (i: Item) => i.kind === 'assistant' && s.items.includes(i) && (gap.over ?? []).includes(i.id);
  if (next.items.some(over)) next = { ...next, items: next.items.map((i) => (over(i) && i.kind === 'assistant' ? { ...i, streaming: false, cutOff: true } : i)) };
  // So does one cut off above a later round's message the thread stored (a held recording's that
  // ran once the service was back): its round ended before that one started.
  const later = next.items.map((i) => startsRound(i) && !(i.kind === 'user' && s.awaiting.some((a) => a.behind && !a.taken && a.requestId === i.requestId))).lastIndexOf(true);
  const cutAbove = (i: Item, n: number) => n < later && i.kind === 'assistant' && i.cutOff !== true && s.items.includes(i) && (gap.cut ?? []).includes(i.id);
  if (next.items.some(cutAbove)) next = { ...next, items: next.items.map((i, n) => (cutAbove(i, n) && i.kind === 'assistant' ? { ...i, streaming: false, cutOff: true } : i)) };
  if (!s.connected || underWay(next)) return next;
  if (next.idleSaid) next = settleAcknowledged(next, stored);
  // A round whose message the service never received was not lost: the message says so itself.
  const opener = items[start];
  if (opener !== undefined && next.items.some((i) => i.id === opener.id && i.kind === 'user' && i.notReceived === true)) return next;
  // A retry asked for before the gap was taken up when the stored thread shows its round's work
  // after the failure it retried; otherwise it was not.
  if (s.retryWaiting === 'sent' || s.retryWaiting === 'rechecking') {
    const from = items.findIndex((i) => i.id === lastWarning(items));
    if (items.slice(from + 1).some((i) => i.kind === 'assistant' || i.kind === 'tool')) return { ...next, retryWaiting: null };
    if (next.retriedFailure !== null && lastWordIs(next, next.retriedFailure)) return { ...endRound(next, 'failed'), failureNotice: next.retriedFailure, retryWaiting: null };
    return { ...warn(endRound(next, 'failed'), RETRY_UNANSWERED), retryWaiting: 'unanswered' };
  }
  // A round under way when the gap began that ended with no answer, end or stop of its own (the
  // service went away with it): it did not complete, and can be run again. An answer still
  // streaming when the gap began that the service did not store is no end: it was cut off.
  const cut = (i: Item) => i.kind === 'assistant' && s.items.includes(i) && (gap.cut ?? []).includes(i.id);
  // (An answer already marked cut off, by an earlier read-back, is no end either.) The round under
  // way began after any failure the page had shown under its message (it is a retry of it): what
  // came before that failure ended an earlier run, not this one.
  const shownFailure = items.map((i, n) => n > start && i.kind === 'notice' && i.level === 'warn' && s.items.some((o) => o.id === i.id)).lastIndexOf(true);
  const ended = items.slice(Math.max(start, shownFailure) + 1).some((i) => (i.kind === 'assistant' && !cut(i) && i.cutOff !== true) || (i.kind === 'notice' && i.level === 'warn'));
  // (A later round whose end waits aside, its start missed, ends as that end says, once placed.)
  const endAside = opener?.kind === 'user' && opener.requestId !== undefined && s.aside.some((e) => text(e.data.request_id) === opener.requestId);
  if (gap.underWay && start >= 0 && !ended && !endAside && next.round !== 'stopped') {
    const marked = { ...next, items: next.items.map((i, n) => (n > start && cut(i) && i.kind === 'assistant' ? { ...i, streaming: false, cutOff: true } : i)) };
    const lost = warn(endRound(marked, 'failed'), ROUND_INCOMPLETE);
    return marked.failureNotice === null ? { ...lost, lostNotice: lost.failureNotice } : lost;
  }
  return next;
}

// The round of the message `known`, under way when the gap began, that the stored thread shows
// over with a later round after it and nothing of its own end (no answer it stored, no failure):
// the service lost it. Its answers still streaming then are cut off, and a notice below them says
// it did not complete; the round that runs now is another's, and Retry is that one's to offer.
function lostBefore(next: ConversationState, s: ConversationState, known: string, gap: NonNullable<ConversationState['gap']>): ConversationState {
  const own = next.items.findIndex((i) => i.kind === 'user' && i.requestId === known);
  if (!gap.underWay || own < 0) return next;
  const following = next.items.findIndex((i, n) => n > own && startsRound(i));
  const cut = (i: Item) => i.kind === 'assistant' && s.items.includes(i) && (gap.cut ?? []).includes(i.id);
  const round = next.items.slice(own + 1, following);
  if (following < 0 || round.some((i) => (i.kind === 'assistant' && !cut(i) && i.cutOff !== true) || (i.kind === 'notice' && i.level === 'warn'))) return next;
  const items = next.items.map((i, n) => (n > own && n < following && cut(i) && i.kind === 'assistant' ? { ...i, streaming: false, cutOff: true } : i));
  // (A round the user asked to stop may have ended stopped, its Stop unheard: no failure is claimed.)
  if (s.stopRequested) return { ...next, items };
  const notice: Item = { kind: 'notice', id: nextId('n'), level: 'warn', key: ROUND_INCOMPLETE, retriable: false };
  return { ...next, items: [...items.slice(0, following), notice, ...items.slice(following)] };
}

// Messages the service acknowledged whose round the page never heard start, once the service,
// after a gap, says nothing runs and no round ended since (it died or restarted): the stored
// thread is its whole account of them. Stored with nothing of its round after it, the message's
// round was lost with the service: it failed, and Retry (which reads first) runs it again. Not
// stored at all, the service lost the message itself: it shows as not received, to be sent again
// under its own request id (a late start of it still runs it). Stored with a later round after
// it, its round ran and ended unheard: it waits no more.
function settleAcknowledged(s: ConversationState, stored: Item[]): ConversationState {
  const taken = s.awaiting.filter((a) => a.taken);
  if (taken.length === 0) return s;
  let next: ConversationState = { ...s, awaiting: s.awaiting.filter((a) => !a.taken) };
  const lostIds = taken.map((a) => a.requestId).filter((id) => !stored.some((i) => i.kind === 'user' && i.requestId === id));
  if (lostIds.length > 0) next = { ...next, items: next.items.map((i) => (i.kind === 'user' && i.requestId !== undefined && lostIds.includes(i.requestId) ? { ...i, notReceived: true } : i)) };
  const last = stored.map(startsRound).lastIndexOf(true);
  const message = stored[last];
  const ran = stored.slice(last + 1).some((i) => i.kind === 'assistant' || (i.kind === 'notice' && i.level === 'warn'));
  if (message?.kind !== 'user' || ran || !taken.some((a) => a.requestId === message.requestId)) return next;
  const lost = warn({ ...endRound(next, 'failed'), failureNotice: null }, ROUND_INCOMPLETE);
  return { ...lost, lostNotice: lost.failureNotice };
}

// A message shown as not received that the stored thread holds was received after all: its round
// started, and it waits for nothing.
function receivedAfterAll(s: ConversationState, stored: Item[]): ConversationState {
  const held = (i: Item) => i.kind === 'user' && i.notReceived === true && stored.some((r) => r.kind === 'user' && r.requestId === i.requestId);
  return s.items.some(held) ? { ...s, items: s.items.map((i) => (held(i) && i.kind === 'user' ? { ...i, notReceived: undefined } : i)) } : s;
}

// The failure that ended the last round, shown only by the stream, is that round's end: what the
// service stored of the round (part of an answer given while the page was away) stands above it.
// A notice a retry has since answered (no longer the failure) keeps its place above the retry.
function failureLast(items: Item[], s: ConversationState, stored: Item[]): Item[] {
  const notice = items.find((i) => i.id === s.failureNotice && i.kind === 'notice');
  if (s.round !== 'failed' || notice === undefined || stored.some((r) => r.id === notice.id)) return items;
  const rest = items.filter((i) => i !== notice);
  const from = items.indexOf(notice);
  const next = rest.findIndex((i, n) => n >= from && startsRound(i));
  const at = next < 0 ? rest.length : next;
  return [...rest.slice(0, at), notice, ...rest.slice(at)];
}

// The round failed as lost in a gap, and that notice still offers Retry.
export function roundLost(s: ConversationState): boolean {
  return s.round === 'failed' && s.lostNotice !== null && s.failureNotice === s.lostNotice;
}

// A round is under way: it runs, waits, is being restored, or an answer still streams.
function underWay(s: ConversationState): boolean {
  return s.round === 'running' || s.round === 'waiting' || s.round === 'restoring' || s.items.some((i) => i.kind === 'assistant' && i.streaming);
}

export function addUserMessage(s: ConversationState, message: string, requestId: string, attachments: string[] = [], steering = false): ConversationState {
  const item: Item = { kind: 'user', id: nextId('u'), text: message, requestId, ...(attachments.length ? { attachments } : {}), ...(steering ? { steering } : {}) };
  if (steering) return { ...s, items: [...s.items, item] };
  // Sent while a round runs (a chat, or a task while the connection is down): it waits for that
  // round to end, which goes on as it was; its own round starts with its start. So does one sent
  // behind a message of this page whose own start has not come either.
  const awaiting = { requestId, behind: true, taken: false };
  if (s.round === 'running' || s.round === 'waiting') return { ...s, items: [...s.items, item], awaiting: [...s.awaiting, awaiting], rejected: null };
  return { ...startRound({ ...s, items: [...s.items, item] }), awaiting: [...s.awaiting, { ...awaiting, behind: false }], roundRequest: requestId };
}

// What the view asks of its conversation state: a stream event, a message sent, a prompt
// answered, the stored messages read back, the last round asked again, a lost connection, or a
// local setting.
export type ConversationAction =
  | { type: 'event'; event: StreamEvent; pending: boolean; session: string; queued?: PromptIds[]; stopOutstanding?: boolean; stopUnheeded?: boolean; foreign?: boolean }
  | { type: 'send'; text: string; requestId: string; attachments: string[]; steering: boolean }
  | { type: 'resolve'; id: string; answer: string; approved: boolean }
  | { type: 'reconcile'; items: Item[]; gap: ConversationState['gap'] }
  | { type: 'retried' }
  | { type: 'retryReleased'; goes: boolean }
  | { type: 'withheld'; requestIds: string[]; retry: boolean }
  | { type: 'resent'; requestId: string }
  | { type: 'unread' }
  | { type: 'takenBack'; requestId: string }
  | { type: 'keptLost'; messages: { requestId: string; text: string; attachments: string[]; filesLeft?: boolean }[] }
  | { type: 'disconnected' }
  | { type: 'local'; patch: Partial<ConversationState> };

// What the service says of the conversation itself, whatever its round does: no answer to a retry.
const SESSION_EVENTS = new Set(['session_title', 'mode_changed', 'model_changed', 'memory_saved', 'session_notice']);

export function conversationReducer(state: ConversationState, action: ConversationAction): ConversationState {
  switch (action.type) {
    case 'event': {
      if (action.foreign === true && action.event.type === 'input_rejected') return refusedElsewhere(state, action.event.data);
      let next = applyStreamEvent(state, action.event, action.pending, action.session, action.queued);
      const type = action.event.type;
      // The round "ready" reported runs no more once a round ends: a Stop pressed after that is
      // for the round the page shows.
      if (type === 'turn_end' && next.readyRunning) next = { ...next, readyRunning: false };
      // A retry on its way has a recheck of its own.
      if (type === 'ready') {
        next = { ...next, readyRunning: action.event.data.running === true, unsure: action.pending && action.event.data.running !== true && state.retryWaiting === null ? state.unsure + 1 : 0 };
        // A Stop still unanswered while the round runs on goes out again on this connection, and is
        // waited for again; one the stream no longer holds to send is no cancellation under way. One
        // the service took and the round ran on regardless is said so, and Stop is offered again.
        if (action.event.data.running === true && next.stopRequested && action.stopOutstanding !== undefined) {
          if (action.stopUnheeded === true) next = info({ ...next, stopRequested: false }, STOP_UNHEEDED);
          else next = action.stopOutstanding ? { ...next, stopResent: next.stopResent + 1 } : { ...next, stopRequested: false };
        }
      }
      // The wait for the round runs from the acknowledgement: only then can a new "ready" say more.
      else if (state.unsure > 0 && type === 'input_ack') next = { ...next, unsure: state.unsure + 1 };
      // A refusal of another message (one sent again after a restart is refused again) says
      // nothing of the round either.
      // So does the end of another round, run before the page's own, and anything heard while a
      // message sent here still awaits its start (the round before it ending says nothing of its own).
      else if (state.unsure > 0 && !SESSION_EVENTS.has(type) && type !== 'input_rejected' && !['other', 'over', 'aside'].includes(roundOf(state, action.event)) && next.awaiting.length === 0) next = { ...next, unsure: 0 };
      // A failed round started again without a retry asked here was retried in another window,
      // or its start was delivered again: it is awaited like a retry, so a start nothing follows
      // is settled by the same recheck.
      if (state.retryWaiting === null && action.event.type === 'turn_start' && retryOffered(state) && next.round === 'running') {
        return { ...next, retryWaiting: 'sent', retriedFailure: lastWarning(state.items) };
      }
      // Anything the service says of the round answers a retry. A "ready" does when the retry went
      // out before it (it no longer waits to be sent): a round that runs took it up; whether one
      // that ended meanwhile did, the stored conversation read back after the gap tells.
      if (state.retryWaiting === null || SESSION_EVENTS.has(action.event.type) || roundOf(state, action.event) === 'over') return next;
      if (action.event.type !== 'ready') return { ...next, retryWaiting: null };
      if (state.retryWaiting === 'unanswered') return next;
      // Input still on its way (the retry itself, queued until this "ready") leaves the round's
      // state unread: the wait for an answer starts again, and a later recheck decides.
      if (action.pending) return { ...next, retryWaiting: 'sent' };
      if (action.event.data.running === true) return { ...next, retryWaiting: null, retryRuns: true };
      return next;
    }
    case 'send':
      return addUserMessage(state, action.text, action.requestId, action.attachments, action.steering);
    case 'resolve':
      return resolvePrompt(state, action.id, action.answer, action.approved);
    case 'reconcile':
      return settleAside(ranAwaiting(receivedAfterAll(reconcile(state, action.items, action.gap), action.items)), action.items);
    case 'unread':
      // The stored thread could not be read: what waits aside goes by position.
      return settleAside(state, null);
    case 'retried':
      return { ...startRound(state), retryWaiting: 'sent', retryAsked: true, roundRequest: null };
    case 'retryReleased':
      // The word on a held Retry: it went out, as one pressed now would; or it was dropped.
      if (!state.retryHeld) return state;
      if (action.goes) return { ...startRound({ ...state, failureNotice: null }), retryWaiting: 'sent', retryAsked: true, roundRequest: null, retryHeld: false };
      return info({ ...state, retryHeld: false }, RETRY_DROPPED);
    case 'withheld': {
      // Input a Stop kept from being sent: its messages leave the thread, and a round only they
      // (or the retry) would have started has nothing left to run.
      const gone = state.items.filter((i) => i.kind === 'user' && i.requestId !== undefined && action.requestIds.includes(i.requestId));
      const items = state.items.filter((i) => !gone.includes(i));
      // A message sent behind a running round started nothing of its own: that round runs on.
      const behind = (i: Item) => i.kind === 'user' && state.awaiting.some((a) => a.behind && a.requestId === i.requestId);
      const started = action.retry || gone.some((i) => i.kind === 'user' && i.steering !== true && !behind(i));
      const awaiting = state.awaiting.filter((a) => !action.requestIds.includes(a.requestId));
      if (state.roundRequest !== null && action.requestIds.includes(state.roundRequest)) state = { ...state, roundRequest: null };
      return started ? endRound({ ...state, items, awaiting, retryWaiting: null, unsure: 0 }, 'stopped') : { ...state, items, awaiting };
    }
    case 'resent': {
      // A message not received, sent again under its own request id: it starts a round as any
      // message sent now would, and a round under way takes it as it would a new one.
      const item = state.items.find((i) => i.kind === 'user' && i.requestId === action.requestId && i.notReceived === true);
      if (!item || item.kind !== 'user') return state;
      const rest = state.items.filter((i) => i !== item);
      const again = addUserMessage({ ...state, items: rest }, item.text, action.requestId, item.attachments ?? []);
      const at = again.items.findIndex((i) => i.kind === 'user' && i.requestId === action.requestId);
      return { ...again, items: again.items.map((i, n) => (n === at ? { ...item, notReceived: undefined } : i)) };
    }
    case 'takenBack':
      // Taken back to the composer: the page shows it no more.
      return { ...state, items: state.items.filter((i) => !(i.kind === 'user' && i.requestId === action.requestId && i.notReceived === true)) };
    case 'keptLost': {
      // Messages lost by the service that this computer kept, shown again with their card (once).
      const fresh = action.messages.filter((m) => !state.items.some((i) => i.kind === 'user' && i.requestId === m.requestId));
      const items: Item[] = fresh.map((m) => ({ kind: 'user', id: nextId('u'), text: m.text, requestId: m.requestId, ...(m.attachments.length ? { attachments: m.attachments } : {}), notReceived: true, ...(m.filesLeft ? { filesLeft: true } : {}) }));
      return items.length === 0 ? state : { ...state, items: [...state.items, ...items] };
    }
    case 'disconnected': {
      const streaming = state.items.filter((i) => i.kind === 'assistant' && i.streaming).map((i) => i.id);
      return { ...state, connected: false, readyRunning: false, gap: { underWay: underWay(state) || state.gap?.underWay === true, cut: [...new Set([...(state.gap?.cut ?? []), ...streaming])] } };
    }
    case 'local':
      return { ...state, ...action.patch };
  }
}
