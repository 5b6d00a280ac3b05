import { describe, expect, it } from 'vitest';
import type { StreamEvent } from '../../stream/sessionStream';
import { activityLine } from './activity';
import { answeredLabel } from './Prompts';
import {
  applyStreamEvent,
  conversationReducer,
  initialConversation,
  pendingPrompt,
  resolvePrompt,
  reconcile,
  restoreItems,
  roundFromItems,
  statusText,
  type ConversationState,
  type Item,
  type Prompt,
} from './conversationState';

const ev = (type: string, data: Record<string, unknown> = {}, extra: Partial<StreamEvent> = {}): StreamEvent => ({ type, data, ...extra });
const run = (events: StreamEvent[], from: ConversationState = initialConversation, pending = false) =>
  events.reduce((s, e) => applyStreamEvent(s, e, pending, 'sess1'), from);
const kinds = (items: Item[]) => items.map((i) => i.kind);
// What an item says: a notice its key or the service's words, any other item its text.
const said = (i: Item): string | undefined => (i.kind === 'notice' ? i.key ?? i.text : 'text' in i ? i.text : undefined);
const running: ConversationState = { ...initialConversation, round: 'running', connected: true };
const tree = { schema: 'kelvanto.task-tree', id: 'tr1', nodes: [{ id: 'n1', title: 'Collect', status: 'pending' }] };

describe('applyStreamEvent', () => {
  const cases: Array<{ name: string; from?: ConversationState; pending?: boolean; events: StreamEvent[]; expect(s: ConversationState): void }> = [
    {
      name: 'ready sets kind, model, mode, workspace, tree and to-dos',
      events: [ev('ready', { conversation_mode: 'task', running: true, model: 'm1', mode: 'auto', workspace: '/w', task_tree: tree, todos: [{ content: 'a', status: 'completed' }] })],
      expect: (s) => expect([s.connected, s.kind, s.round, s.model, s.mode, s.workspace, s.tree?.nodes.length, s.todos[0]?.status]).toEqual([true, 'task', 'running', 'm1', 'auto', '/w', 1, 'completed']),
    },
    {
      name: 'ready replays pending question, plan and directory prompts of this thread only',
      events: [
        ev('ready', {
          execution: { state: 'waiting' },
          pending_prompts: [
            { type: 'question_requested', item_id: 'q1', data: { question: 'Which city?', options: ['Beijing', 'Shanghai'] } },
            { type: 'plan_proposed', item_id: 'p1', data: { plan: '1. Do it' } },
            { type: 'directory_requested', item_id: 'd1', data: { path: '/data', writable: true } },
            { type: 'permission_required', item_id: 'x', thread_id: 'other', data: { name: 'bash' } },
          ],
        }),
      ],
      expect: (s) => {
        expect(kinds(s.items)).toEqual(['question', 'plan', 'directory']);
        expect(s.round).toBe('waiting');
      },
    },
    {
      name: 'ready keeps the round and to-dos while the page has unacknowledged input',
      from: { ...running, todos: [{ content: 'keep', status: 'pending' }] },
      pending: true,
      events: [ev('ready', { running: false, execution: { state: 'completed' }, todos: [] })],
      expect: (s) => expect([s.round, s.todos.length]).toEqual(['running', 1]),
    },
    {
      name: 'turn_start shows the input once and runs the round',
      events: [ev('turn_start', { request_id: 'r1', input: 'raw', display: 'shown' }), ev('turn_start', { request_id: 'r1', input: 'raw' })],
      expect: (s) => {
        expect(s.items).toMatchObject([{ kind: 'user', text: 'shown' }]);
        expect([s.round, s.activity]).toEqual(['running', 'Thinking about the next step…']);
      },
    },
    {
      name: 'a turn and a stored message show their references',
      events: [ev('turn_start', { request_id: 'r9', input: 'Use the guide', references: ['Style guide', { title: 'Rundown' }, { path: '/srv/a.md' }] })],
      expect: (s) => {
        expect(s.items[0]).toMatchObject({ kind: 'user', references: ['Style guide', 'Rundown', '/srv/a.md'] });
        expect(restoreItems([{ role: 'user', text: 'q', references: [{ name: 'Guide' }] }])[0]).toMatchObject({ references: ['Guide'] });
      },
    },
    {
      name: 'an answer without a total counts its input and output tokens',
      from: running,
      events: [ev('assistant_message', { text: 'A', usage: { input_tokens: 30, output_tokens: 12 } })],
      expect: (s) => expect([s.tokens, s.roundTokens]).toEqual([42, 42]),
    },
    {
      name: 'a connector-originated turn shows its source',
      events: [ev('turn_start', { source: { connector: 'mail', text: 'New brief arrived' } })],
      expect: (s) => expect(s.items[0]).toMatchObject({ kind: 'user', connector: 'mail', text: 'New brief arrived' }),
    },
    {
      name: 'steering turn_start leaves the round and to-dos as they are',
      from: { ...running, todos: [{ content: 'a', status: 'pending' }], activity: 'x' },
      events: [ev('turn_start', { steering: true, input: 'faster please' })],
      expect: (s) => expect([s.todos.length, s.activity]).toEqual([1, 'x']),
    },
    {
      name: 'deltas stream into one answer which the final message completes with usage',
      from: running,
      events: [ev('reasoning_delta', { text: 'think ' }), ev('assistant_delta', { text: 'Hel' }), ev('assistant_delta', { text: 'lo' }), ev('assistant_message', { text: 'Hello', usage: { total_tokens: 42 } })],
      expect: (s) => {
        expect(s.items).toMatchObject([{ kind: 'assistant', text: 'Hello', reasoning: 'think ', streaming: false }]);
        expect([s.tokens, s.roundTokens]).toEqual([42, 42]);
      },
    },
    {
      name: 'deltas are ignored once stopped',
      from: { ...initialConversation, round: 'stopped' },
      events: [ev('assistant_delta', { text: 'late' })],
      expect: (s) => expect(s.items).toEqual([]),
    },
    {
      name: 'a tool step is described by its activity line, not its raw name',
      from: running,
      events: [ev('tool_proposed', { name: 'read_file', arguments: { path: 'a.md' } }, { tool_call_id: 'c1' })],
      expect: (s) => {
        expect(s.items[0]).toMatchObject({ kind: 'tool', summary: 'Reading the information needed…', target: 'a.md', done: false });
        expect(s.activity).toBe('Reading the information needed…');
      },
    },
    {
      name: 'tool_started updates the activity line; tool_finished completes the card and refreshes artifacts',
      from: running,
      events: [
        ev('tool_proposed', { name: 'write_file', arguments: { path: 'a.md' } }, { tool_call_id: 'c1' }),
        ev('tool_started', { name: 'write_file' }, { tool_call_id: 'c1' }),
        ev('tool_finished', { name: 'write_file', status: 'ok', result_preview: 'Saved', display: { hidden_by_filters: false } }, { tool_call_id: 'c1' }),
      ],
      expect: (s) => {
        expect(s.items[0]).toMatchObject({ done: true, status: 'ok', preview: 'Saved' });
        expect([s.activity, s.artifactsTick]).toEqual(['Checking the result…', 1]);
      },
    },
    {
      name: 'todo_updated replaces the to-do list',
      events: [ev('todo_updated', { todos: [{ content: 'a', status: 'completed' }, { content: 'b', status: 'in_progress' }] })],
      expect: (s) => expect(s.todos).toEqual([{ content: 'a', status: 'completed' }, { content: 'b', status: 'in_progress' }]),
    },
    {
      name: 'task tree snapshot then node status updates one node',
      events: [ev('task_tree_snapshot', tree), ev('task_node_status', { tree_id: 'tr1', node: { id: 'n1', status: 'running' } }), ev('task_node_settled', { tree_id: 'other', node: { id: 'n1', status: 'failed' } })],
      expect: (s) => expect(s.tree?.nodes[0]).toMatchObject({ id: 'n1', title: 'Collect', status: 'running' }),
    },
    {
      name: 'permission_required waits for approval and replaces an older prompt with the same id',
      from: running,
      events: [ev('permission_required', { name: 'bash', arguments: { command: 'ls' } }, { item_id: 'i1' }), ev('permission_required', { name: 'bash', arguments: { command: 'ls -l' } }, { item_id: 'i1' })],
      expect: (s) => {
        expect(s.items).toMatchObject([{ kind: 'approval', target: 'ls -l', resolved: null }]);
        expect([s.round, s.activity]).toEqual(['waiting', 'Waiting for your approval…']);
      },
    },
    {
      name: 'an approval the session sends to the Inbox is kept open too, so unticking the box shows it',
      from: { ...running, unattended: true },
      events: [ev('permission_required', { name: 'bash' }, { item_id: 'i1' })],
      expect: (s) => expect([s.items.map((i) => [i.kind, (i as Prompt).resolved]), s.round]).toEqual([[['approval', null]], 'waiting']),
    },
    {
      name: 'question_requested asks for answers',
      from: running,
      events: [ev('question_requested', { question: 'Tone?', options: ['Formal', { label: 'Warm' }], multi: true, header: 'Style' }, { item_id: 'q1' })],
      expect: (s) => {
        expect(s.items[0]).toMatchObject({ kind: 'question', allowText: true, questions: [{ question: 'Tone?', options: ['Formal', 'Warm'], multi: true, header: 'Style' }] });
        expect([s.round, s.activity, statusText(s, 'task')]).toEqual(['waiting', 'Waiting for your answers…', 'Waiting for additional information']);
      },
    },
    {
      name: 'question_answered settles the question and shows the answer as a clarification',
      events: [ev('question_requested', { question: 'Tone?' }, { item_id: 'q1' }), ev('question_answered', { text: 'Warm' }, { item_id: 'q1' })],
      expect: (s) => expect(s.items).toMatchObject([{ kind: 'question', resolved: 'Warm' }, { kind: 'user', text: 'Warm', clarification: true }]),
    },
    {
      name: 'the same question_answered twice (a re-sent answer the service took again) shows the answer once',
      events: [ev('question_requested', { question: 'Tone?' }, { item_id: 'q1' }), ev('question_answered', { text: 'Warm' }, { item_id: 'q1' }), ev('question_answered', { text: 'Warm' }, { item_id: 'q1' })],
      expect: (s) => expect(kinds(s.items)).toEqual(['question', 'user']),
    },
    {
      name: 'an answer read back as a plain message before its confirmation becomes the answer, shown once',
      from: {
        ...running,
        items: [
          { kind: 'question', id: 'q1', itemId: 'q1', questions: [{ question: 'Tone?', options: ['Warm'] }], allowText: true, resolved: 'Warm' } as unknown as Item,
          { kind: 'user', id: 'u-stored', text: 'Warm' },
        ],
      },
      events: [ev('question_answered', { text: 'Warm' }, { item_id: 'q1' })],
      expect: (s) => expect(s.items).toMatchObject([{ kind: 'question', resolved: 'Warm' }, { kind: 'user', id: 'u-stored', text: 'Warm', clarification: true, answers: 'q1' }]),
    },
    {
      name: 'without its question, a typed message with the answer\'s text stays a message of its own',
      from: { ...running, items: [{ kind: 'user', id: 'u-typed', text: 'Yes' }] },
      events: [ev('question_answered', { text: 'Yes' }, { item_id: 'q9' })],
      expect: (s) => expect(s.items).toEqual([{ kind: 'user', id: 'u-typed', text: 'Yes' }]),
    },
    {
      name: 'the same tool_finished twice finishes one card',
      from: running,
      events: [
        ev('tool_proposed', { name: 'bash', arguments: { command: 'ls' } }, { tool_call_id: 'c1' }),
        ev('tool_finished', { name: 'bash', status: 'ok' }, { tool_call_id: 'c1' }),
        ev('tool_finished', { name: 'bash', status: 'ok' }, { tool_call_id: 'c1' }),
      ],
      expect: (s) => expect(s.items).toMatchObject([{ kind: 'tool', id: 'c1', done: true }]),
    },
    {
      name: 'the same assistant_message twice adds the answer and its tokens once',
      from: running,
      events: [ev('assistant_delta', { text: 'Hel' }), ev('assistant_message', { text: 'Hello', usage: { total_tokens: 42 } }), ev('assistant_message', { text: 'Hello', usage: { total_tokens: 42 } })],
      expect: (s) => expect([kinds(s.items), s.tokens, s.roundTokens]).toEqual([['assistant'], 42, 42]),
    },
    {
      name: 'plan_proposed and directory_requested wait for confirmation',
      from: running,
      events: [ev('plan_proposed', { plan: 'Step one' }, { item_id: 'p1' }), ev('directory_requested', { reason: 'Need footage', path: '/media', writable: false }, { tool_call_id: 'c9' })],
      expect: (s) => {
        expect(s.items).toMatchObject([{ kind: 'plan', plan: 'Step one' }, { kind: 'directory', path: '/media', writable: false, toolCallId: 'c9' }]);
        expect(statusText(s, 'task')).toBe('Waiting for confirmation');
      },
    },
    {
      name: 'a rejected answer re-offers the prompt with the stale notice',
      events: [ev('plan_proposed', { plan: 'x' }, { item_id: 'p1' })],
      from: running,
      expect: (s) => {
        const answered = { ...s, items: s.items.map((i) => ({ ...i, resolved: 'approved' })) } as ConversationState;
        const after = applyStreamEvent(answered, ev('prompt_response_rejected', { prompt_kind: 'plan' }, { item_id: 'p1' }));
        expect(after.items[0]).toMatchObject({ resolved: null, stale: true });
        expect(after.round).toBe('waiting');
      },
    },
    {
      name: 'mode_changed resolves listed approvals; a late rejection of one is ignored',
      from: running,
      events: [
        ev('permission_required', { name: 'bash' }, { item_id: 'i1' }),
        ev('mode_changed', { mode: 'auto', resolved_approval_ids: ['i1'] }),
        ev('prompt_response_rejected', { prompt_kind: 'approval' }, { item_id: 'i1' }),
      ],
      expect: (s) => {
        expect(s.items[0]).toMatchObject({ resolved: 'session', stale: false });
        expect([s.mode, s.round, s.activity]).toEqual(['auto', 'running', 'Continuing with the approved action…']);
      },
    },
    {
      name: 'turn_done without a status completes a running round',
      from: running,
      events: [ev('assistant_delta', { text: 'x' }), ev('turn_done', {})],
      expect: (s) => expect([s.round, (s.items[0] as { streaming: boolean }).streaming]).toEqual(['completed', false]),
    },
    {
      name: 'turn_done without a status after a permission prompt keeps waiting',
      from: running,
      events: [ev('permission_required', { name: 'bash' }, { item_id: 'i1' }), ev('turn_done', {})],
      expect: (s) => expect(s.round).toBe('waiting'),
    },
    {
      name: 'turn_done statuses map to round states; a failure notice appears once',
      from: running,
      events: [ev('turn_done', { status: 'failed', message: 'Boom' }), ev('turn_done', { status: 'failed', message: 'Boom' })],
      expect: (s) => {
        expect(s.round).toBe('failed');
        expect(s.items.filter((i) => i.kind === 'notice')).toHaveLength(1);
        expect(['partial', 'interrupted', 'waiting', 'completed'].map((status) => applyStreamEvent(running, ev('turn_done', { status })).round)).toEqual(['partial', 'stopped', 'waiting', 'completed']);
      },
    },
    {
      name: 'turn_end with an unknown status fails the round with a retriable warning',
      from: running,
      events: [ev('turn_end', { status: 'budget_exhausted' })],
      expect: (s) => {
        expect(s.round).toBe('failed');
        expect(s.items).toMatchObject([{ kind: 'notice', level: 'warn', retriable: true, key: 'This round did not complete. Review the notices and existing results before retrying.' }]);
      },
    },
    {
      name: 'turn_end names iteration and no-progress failures; the context limit offers a new chat',
      from: running,
      // Three rounds, each failing its own way (a round has one failure notice).
      events: [
        ev('turn_end', { status: 'max_iterations_exceeded' }), ev('turn_start', { steering: false }), ev('turn_end', { status: 'no_progress' }), ev('turn_start', {}),
        ev('turn_end', { status: 'error', code: 'CONTEXT_WINDOW_EXCEEDED' }),
      ],
      expect: (s) => {
        expect(s.items.map(said)).toEqual([
          'Failed: maximum iterations reached.',
          'Failed: the same action repeated without progress.',
          'This conversation exceeds the model context limit. Your history is saved. Start a new chat with only the information needed to continue.',
        ]);
        expect(s.items[2]).toMatchObject({ retriable: false, newChat: true });
        expect(statusText(s, 'chat')).toBe('Start a new chat to continue.');
      },
    },
    {
      name: 'turn_end completed or interrupted ends the round without a notice',
      from: running,
      events: [ev('turn_end', { status: 'interrupted' })],
      expect: (s) => expect([s.round, s.items.length]).toEqual(['stopped', 0]),
    },
    {
      name: 'compacting shows until an event of another type arrives, then compacted leaves a notice',
      from: running,
      events: [ev('compacting'), ev('compacting')],
      expect: (s) => {
        expect(statusText(s, 'task')).toBe('Compacting context…');
        const after = applyStreamEvent(s, ev('compacted', {}));
        expect([after.compacting, after.items[0] && said(after.items[0])]).toEqual([false, 'Context compacted']);
      },
    },
    {
      name: 'memory_saved adds a memory note',
      events: [ev('memory_saved', { id: 'm1', content: 'Prefers short scripts' })],
      expect: (s) => expect(s.items).toMatchObject([{ kind: 'memory', text: 'Prefers short scripts' }]),
    },
    {
      name: 'chat_answers replaces the chat items',
      from: { ...initialConversation, items: restoreItems([{ role: 'user', text: 'old' }]) },
      events: [ev('chat_answers', { messages: [{ role: 'user', text: 'Q' }, { role: 'assistant', text: 'A2', answer_index: 1, answer_count: 2 }] })],
      expect: (s) => expect(s.items).toMatchObject([{ kind: 'user', text: 'Q' }, { kind: 'assistant', text: 'A2', answerIndex: 1, answerCount: 2 }]),
    },
    {
      name: 'session notices, runtime recovery and model changes',
      events: [ev('session_notice', { text: 'FYI' }), ev('runtime_recovery'), ev('model_changed', { model: 'm2' }), ev('inbound'), ev('iteration_end')],
      expect: (s) => expect([s.items.length, s.round, s.model]).toEqual([1, 'running', 'm2']),
    },
    {
      name: 'interrupted stops the round',
      from: running,
      events: [ev('interrupted')],
      expect: (s) => expect([s.round, statusText(s, 'task'), statusText(s, 'chat')]).toEqual(['stopped', 'Task stopped. You can revise the request and run it again.', 'Answer stopped. You can continue chatting.']),
    },
    {
      name: 'a stream failure error fails the round and blocks reconnection',
      from: running,
      events: [ev('error', { code: 'KELVANTO_SESSION_STREAM_FAILURE', message: 'Stream broke' })],
      expect: (s) => expect([s.round, s.streamBlocked, s.items[0]]).toMatchObject(['failed', true, { level: 'warn', key: 'Stream broke', retriable: true }]),
    },
    {
      name: 'an error message carrying a diagnostic number appends the code',
      from: running,
      events: [ev('error', { message: '请求失败，诊断编号：0123456789abcdef0123456789abcdef' })],
      expect: (s) => expect(s.items[0] && said(s.items[0])).toBe('请求失败，诊断编号：0123456789abcdef0123456789abcdef\nDiagnostic code: 0123456789abcdef0123456789abcdef'),
    },
    {
      name: 'a refused message leaves the list and is handed back; an already-running refusal keeps running',
      from: { ...running, items: restoreItems([{ role: 'user', text: 'again', request_id: 'r2' }]) },
      events: [ev('input_rejected', { code: 'TURN_ALREADY_RUNNING', request_id: 'r2', message: 'Busy' })],
      expect: (s) => {
        expect([s.round, s.rejected?.requestId, kinds(s.items)]).toEqual(['running', 'r2', ['notice']]);
        expect(s.items[0]).toMatchObject({ level: 'info' });
      },
    },
    {
      name: 'any other refusal fails the round with a warning',
      from: { ...initialConversation, round: 'running', items: restoreItems([{ role: 'user', text: 'x', request_id: 'r3' }]) },
      events: [ev('input_rejected', { code: 'INVALID_INPUT', request_id: 'r3', message: 'Bad' })],
      expect: (s) => expect([s.round, s.items[0]]).toMatchObject(['failed', { level: 'warn', text: 'Bad', fallback: 'Your message was not accepted.' }]),
    },
  ];
  it.each(cases)('$name', (c) => c.expect(run(c.events, c.from, c.pending)));

  it('events that end the opening state end it; others keep it', () => {
    const opening = { ...initialConversation, opening: true };
    expect(applyStreamEvent(opening, ev('assistant_delta', { text: 'x' })).opening).toBe(false);
    expect(applyStreamEvent(opening, ev('todo_updated', { todos: [] })).opening).toBe(true);
  });
});

// Streamed pieces the service numbers (`seq`, from 0 at the round's start): one the page holds is
// not applied again; one after a gap is not joined to what came before it.
describe('numbered streamed pieces', () => {
  const start = ev('turn_start', { request_id: 'r1', input: 'Go' });
  const piece = (seq: number | undefined, text: string, type = 'assistant_delta') => ev(type, seq === undefined ? { text } : { text, seq });
  const reconnect = ev('ready', { running: true, execution: { state: 'running' } });
  const answer = (s: ConversationState) => s.items.filter((i): i is Extract<Item, { kind: 'assistant' }> => i.kind === 'assistant');
  it.each<{ name: string; events: StreamEvent[]; text: string; reasoning?: string; gap?: boolean; cutOff?: boolean }>([
    { name: 'a piece delivered twice is shown once', events: [start, piece(0, 'The bulletin '), piece(0, 'The bulletin '), piece(1, 'opens')], text: 'The bulletin opens' },
    { name: 'pieces re-sent after a reconnect are shown once, and the answer goes on', events: [start, piece(0, 'The '), piece(1, 'bulletin '), reconnect, piece(0, 'The '), piece(1, 'bulletin '), piece(2, 'opens')], text: 'The bulletin opens' },
    { name: 'reasoning and answer count as one numbered stream', events: [start, piece(0, 'Reading.', 'reasoning_delta'), piece(0, 'Reading.', 'reasoning_delta'), piece(1, 'Hi')], text: 'Hi', reasoning: 'Reading.' },
    { name: 'a piece after a gap is not joined, nor any after it', events: [start, piece(0, 'The bulletin '), piece(2, 'the weather.'), piece(3, ' More.')], text: 'The bulletin ', gap: true },
    { name: 'an answer with a gap takes its final text whole', events: [start, piece(0, 'The bulletin '), piece(2, 'the weather.'), ev('assistant_message', { text: 'The bulletin opens with the weather.' })], text: 'The bulletin opens with the weather.', gap: false },
    { name: 'an answer with a gap closed without its final text is cut off', events: [start, piece(0, 'The bulletin '), piece(2, 'the weather.'), ev('turn_done', { status: 'completed' })], text: 'The bulletin ', gap: true, cutOff: true },
    { name: 'joined mid-round, the first numbered piece seen starts the answer', events: [piece(5, 'the weather.'), piece(6, ' More.'), piece(6, ' More.')], text: 'the weather. More.' },
    { name: 'a new round numbers its pieces from 0 again', events: [start, piece(0, 'One.'), ev('assistant_message', { text: 'One.' }), ev('turn_done', { status: 'completed' }), ev('turn_start', { request_id: 'r2', input: 'Again' }), piece(0, 'Two.')], text: 'Two.' },
    { name: 'a round whose start was missed numbers its pieces from 0 again', events: [start, piece(0, 'One.'), piece(1, ' More.'), ev('assistant_message', { text: 'One. More.' }), ev('turn_done', { status: 'completed' }), reconnect, piece(0, 'Two.')], text: 'Two.' },
    { name: 'after the service recovers the round, its pieces may count from 0 again', events: [start, piece(0, 'The '), piece(1, 'bulletin '), ev('runtime_recovery'), piece(0, 'opens')], text: 'The bulletin opens' },
    { name: 'an answer with a gap whose final message brings no text is cut off', events: [start, piece(0, 'The bulletin '), piece(2, 'the weather.'), ev('assistant_message', { text: '' })], text: 'The bulletin ', gap: true, cutOff: true },
    { name: 'pieces without numbers are appended as they come', events: [start, piece(undefined, 'Go '), piece(undefined, 'Go ')], text: 'Go Go ' },
  ])('$name', ({ events, text, reasoning, gap, cutOff }) => {
    const last = answer(run(events, running)).at(-1)!;
    expect(last.text).toBe(text);
    if (reasoning !== undefined) expect(last.reasoning).toBe(reasoning);
    expect(last.gap === true).toBe(gap === true);
    expect(last.cutOff === true).toBe(cutOff === true);
  });
});

describe('round after a reload', () => {
  it.each([
    { messages: [], round: 'idle' },
    { messages: [{ role: 'user', text: 'q' }, { role: 'assistant', text: 'a' }], round: 'completed' },
    { messages: [{ role: 'user', text: 'q' }], round: 'restoring' },
    { messages: [{ role: 'user', text: 'q' }, { role: 'tool', text: '', name: 'bash' }], round: 'restoring' },
    { messages: [{ role: 'user', text: 'q' }, { role: 'warning', text: 'failed' }], round: 'failed' },
    { messages: [{ role: 'user', text: 'q' }, { role: 'warning', text: 'limit', retriable: false }], round: 'stopped' },
    { messages: [{ role: 'user', text: 'q' }, { role: 'prompt', text: '', prompt: { type: 'question_requested', item_id: 'q', data: { question: 'Which?' } } }], round: 'waiting' },
  ])('$round', ({ messages, round }) => {
    const items = restoreItems(messages);
    expect(roundFromItems(items)).toBe(round);
    expect(round === 'waiting' ? pendingPrompt(items)?.kind : undefined).toBe(round === 'waiting' ? 'question' : undefined);
  });
});

describe('activityLine', () => {
  it.each([
    ['load_skill', {}, 'Loading the right capability…'],
    ['todo_write', {}, 'Planning the next steps…'],
    ['glob', {}, 'Searching for the information needed…'],
    ['apply_patch', {}, 'Updating the requested files…'],
    ['create_presentation', {}, 'Creating the PowerPoint presentation…'],
    ['send_file', {}, 'Preparing the approved delivery…'],
    ['mystery', {}, 'Working on the current step…'],
    ['run_shell', { command: 'ls -la' }, 'Running the requested operation…'],
    ['run_shell', { command: 'kelv doctor' }, 'Checking the contract-management connection…'],
    ['run_shell', { command: 'kelv contract list --json' }, 'Checking for an existing contract…'],
    ['run_shell', { command: 'kelv review analyze a.pdf' }, 'Uploading the contract and analyzing risks…'],
    ['run_shell', { command: 'kelv job watch 12' }, 'Waiting for the contract risk analysis…'],
    ['run_shell', { command: 'kelv review status 12' }, 'Reading back the contract and risk result…'],
    ['run_shell', { command: 'kelv login' }, 'Operating the contract-management system…'],
  ])('%s %j', (name, args, line) => expect(activityLine(name, args)).toBe(line));
});

describe('prompts settle as the round moves on', () => {
  const asked = run([ev('permission_required', { name: 'write_file', arguments: { path: 'a.md' } }, { item_id: 'i1', tool_call_id: 'c1' })], running);
  const open = (s: ConversationState) => pendingPrompt(s.items)?.kind;
  const restored = restoreItems([{ role: 'user', text: 'write it', request_id: 'r1' }]);
  const cases: Array<{ name: string; from?: ConversationState; events?: StreamEvent[]; step?(s: ConversationState): ConversationState; expect: [string | undefined, string, string] }> = [
    { name: 'turn_done completed settles an open approval', from: asked, events: [ev('turn_done', { status: 'completed' })], expect: [undefined, 'completed', ''] },
    { name: 'turn_end failure settles it', from: asked, events: [ev('turn_end', { status: 'budget_exhausted' })], expect: [undefined, 'failed', 'This round failed. Existing files remain available.'] },
    { name: 'an error settles it', from: asked, events: [ev('error', { message: 'Boom' })], expect: [undefined, 'failed', 'This round failed. Existing files remain available.'] },
    { name: 'interrupted settles it', from: asked, events: [ev('interrupted')], expect: [undefined, 'stopped', 'Task stopped. You can revise the request and run it again.'] },
    { name: 'turn_done waiting keeps it', from: asked, events: [ev('turn_done', { status: 'waiting' })], expect: ['approval', 'waiting', 'Waiting for confirmation'] },
    { name: 'a ready that no longer lists it settles it', from: asked, events: [ev('ready', { running: true, pending_prompts: [] })], expect: [undefined, 'running', 'Working on this round'] },
    {
      name: 'a ready that still lists it keeps it once',
      from: asked,
      events: [ev('ready', { running: true, execution: { state: 'waiting' }, pending_prompts: [{ type: 'permission_required', item_id: 'i1', tool_call_id: 'c1', data: { name: 'write_file' } }] })],
      expect: ['approval', 'waiting', 'Waiting for confirmation'],
    },
    { name: 'its step starting means it was answered elsewhere', from: asked, events: [ev('tool_started', { name: 'write_file' }, { tool_call_id: 'c1' })], expect: [undefined, 'running', 'Updating the requested files…'] },
    {
      name: 'refused guidance keeps the round running and hands the draft back',
      step: (s) => applyStreamEvent(
        { ...s, items: [...s.items] },
        ev('input_rejected', { code: 'STEERING_REJECTED', request_id: 'g1', message: 'No' }),
      ),
      from: { ...running, activity: 'Reading the information needed…', items: [{ kind: 'user', id: 'u-g', text: 'shorter', requestId: 'g1', steering: true }] },
      expect: [undefined, 'running', 'Reading the information needed…'],
    },
    { name: 'ready idle before the stored messages load leaves no round preparing', from: { ...initialConversation, connected: true }, step: (s) => reconcile(s, restored), expect: [undefined, 'idle', ''] },
    {
      name: 'a cancelled execution ends a restoring round as cancelled',
      from: reconcile(initialConversation, restored),
      events: [ev('ready', { running: false, execution: { state: 'cancelled' } })],
      expect: [undefined, 'stopped', 'This round was cancelled. Completed external actions are not undone.'],
    },
    { name: 'an unknown execution state ends a restoring round', from: reconcile(initialConversation, restored), events: [ev('ready', { running: false, execution: { state: 'parked' } })], expect: [undefined, 'idle', ''] },
    {
      name: 'a stored prompt that the ready stream did not list is settled',
      from: { ...initialConversation, connected: true },
      step: (s) => reconcile(s, restoreItems([{ role: 'user', text: 'q' }, { role: 'prompt', text: '', prompt: { type: 'plan_proposed', item_id: 'p1', data: { plan: 'x' } } }])),
      expect: [undefined, 'completed', ''],
    },
    { name: 'deny runs the round on', from: asked, step: (s) => resolvePrompt(s, pendingPrompt(s.items)!.id, 'deny', false), expect: [undefined, 'running', 'Working on this round'] },
    {
      name: 'declining a plan runs the round on',
      from: run([ev('plan_proposed', { plan: 'x' }, { item_id: 'p1' })], running),
      step: (s) => resolvePrompt(s, pendingPrompt(s.items)!.id, 'rejected', false),
      expect: [undefined, 'running', 'Working on this round'],
    },
    { name: 'mode_changed naming no prompt here keeps the round waiting', from: asked, events: [ev('mode_changed', { mode: 'auto', resolved_approval_ids: ['elsewhere'] })], expect: ['approval', 'waiting', 'Waiting for confirmation'] },
    {
      name: 'mode_changed releasing one approval while another prompt is open keeps the round waiting',
      from: run([ev('question_requested', { question: 'Which folder?' }, { item_id: 'q1' })], asked),
      events: [ev('mode_changed', { mode: 'auto', resolved_approval_ids: ['i1'] })],
      expect: ['question', 'waiting', 'Waiting for additional information'],
    },
    { name: 'mode_changed naming nothing on the page leaves a completed round', from: { ...initialConversation, round: 'completed' }, events: [ev('mode_changed', { mode: 'auto', resolved_approval_ids: ['x'] })], expect: [undefined, 'completed', ''] },
    {
      name: 'ready replays an open directory request so it can be answered',
      events: [ev('ready', { running: true, pending_prompts: [{ type: 'directory_requested', item_id: 'd1', data: { path: '/data' } }] })],
      expect: ['directory', 'waiting', 'Waiting for confirmation'],
    },
    {
      name: 'a directory request that a ready still lists stays open',
      from: run([ev('directory_requested', { path: '/data', writable: true }, { item_id: 'd1' })], running),
      events: [ev('ready', { running: false, execution: { state: 'waiting' }, pending_prompts: [{ type: 'directory_requested', item_id: 'd1', data: { path: '/data' } }] })],
      expect: ['directory', 'waiting', 'Waiting for confirmation'],
    },
    {
      name: 'a stored directory request that the ready stream listed stays open',
      events: [ev('ready', { running: false, execution: { state: 'waiting' }, pending_prompts: [{ type: 'directory_requested', item_id: 'd1', data: { path: '/data' } }] })],
      step: (s) => reconcile(s, restoreItems([{ role: 'user', text: 'q' }, { role: 'prompt', text: '', prompt: { type: 'directory_requested', item_id: 'd1', data: { path: '/data' } } }])),
      expect: ['directory', 'waiting', 'Waiting for confirmation'],
    },
  ];
  it.each(cases)('$name', (c) => {
    let s = run(c.events ?? [], c.from);
    if (c.step) s = c.step(s);
    expect([open(s), s.round, statusText(s, 'task')]).toEqual(c.expect);
  });

  it('a late rejection of an answer to a settled prompt offers nothing again', () => {
    const settled = run([ev('turn_done', { status: 'completed' }), ev('prompt_response_rejected', { prompt_kind: 'approval' }, { item_id: 'i1' })], asked);
    expect([open(settled), settled.round]).toEqual([undefined, 'completed']);
  });

  it('refused guidance shows its notice instead of failing the round', () => {
    const from: ConversationState = { ...running, items: [{ kind: 'user', id: 'u-g', text: 'shorter', requestId: 'g1', steering: true }] };
    const s = applyStreamEvent(from, ev('input_rejected', { code: 'STEERING_REJECTED', request_id: 'g1' }));
    expect(s.items).toMatchObject([{ kind: 'notice', level: 'info', key: 'Guidance was not received. Your draft is retained; retry when ready.' }]);
    expect(s.rejected).toEqual({ requestId: 'g1', steering: true });
  });

  it('an answer is labelled by its prompt kind and choice, not its text', () => {
    const question = run([ev('question_requested', { question: 'Word?' }, { item_id: 'q1' })], running);
    const answered = resolvePrompt(question, pendingPrompt(question.items)!.id, 'deny', true);
    const approval = resolvePrompt(asked, pendingPrompt(asked.items)!.id, 'deny', false);
    expect([answeredLabel(answered.items[0] as never), answeredLabel(approval.items[0] as never)]).toEqual(['deny', 'Denied']);
  });
});

// The orders a real network gives: answers lost or queued across a reconnect, answers given
// elsewhere, a stop that the round's end overtakes.
describe('hostile orders', () => {
  type Step = StreamEvent | ((s: ConversationState) => ConversationState) | { queued: Array<{ itemId?: string; toolCallId?: string }>; event: StreamEvent };
  const play = (steps: Step[], from: ConversationState = running) =>
    steps.reduce<ConversationState>((s, step) => {
      if (typeof step === 'function') return step(s);
      if ('queued' in step) return applyStreamEvent(s, step.event, false, 'sess1', step.queued);
      return applyStreamEvent(s, step, false, 'sess1');
    }, from);
  const answerOpen = (label: string) => (s: ConversationState) => resolvePrompt(s, pendingPrompt(s.items)!.id, label, false);
  const drop = (s: ConversationState): ConversationState => ({ ...s, connected: false });
  const question = ev('question_requested', { question: 'Which city?', options: ['Beijing', 'Shanghai'] }, { item_id: 'q1' });

  // Guidance the service had not taken when the round failed, then a stop with no start between:
  // the stop was the guidance's own round (the failure the earlier round's, replayed), or the
  // failure and the stop were both the earlier round's and the guidance's round is still to come.
  it.each([
    ['the guidance ran as a round of its own and was stopped', ev('turn_end', { status: 'aborted' }), [] as StreamEvent[], 'stopped', [['user', 'Go'], ['notice', 'This round did not complete. Review the notices and existing results before retrying.'], ['user', 'Steer']]],
    ['the guidance\'s own round starts after the stop', ev('error', { code: 'CANCELLED', message: 'Cancelled' }), [ev('turn_start', { request_id: 'g2', input: 'Steer' }), ev('assistant_delta', { text: 'Hi', seq: 0 })], 'running',
      [['user', 'Go'], ['notice', 'Cancelled'], ['user', 'Steer'], ['assistant', 'Hi']]],
  ] as const)('guidance not taken when its round failed, then a stop: %s', (_name, failure, after, round, shown) => {
    const s = play([
      (x) => conversationReducer(x, { type: 'send', text: 'Go', requestId: 'r1', attachments: [], steering: false }),
      ev('turn_start', { request_id: 'r1', input: 'Go' }),
      (x) => conversationReducer(x, { type: 'send', text: 'Steer', requestId: 'g2', attachments: [], steering: true }),
      failure,
      ev('interrupted'),
      ...after,
    ], { ...initialConversation, connected: true });
    expect(s.round).toBe(round);
    expect(s.items.map((i) => [i.kind, said(i) ?? ''])).toEqual(shown);
    expect(s.items.some((i) => i.kind === 'user' && i.steering === true)).toBe(false);
  });
  const listedQuestion = { type: 'question_requested', item_id: 'q1', data: { question: 'Which city?', options: ['Beijing', 'Shanghai'] } };
  const approval = ev('permission_required', { name: 'write_file', arguments: { path: 'a.md' } }, { item_id: 'i1' });
  const prompts = (s: ConversationState) => s.items.filter((i) => ['approval', 'question', 'plan', 'directory'].includes(i.kind)).length;
  const cases: Array<{ name: string; from?: ConversationState; steps: Step[]; expect: [string | undefined, string, string, number]; chat?: boolean }> = [
    {
      name: 'an answer lost in a reconnect, re-sent and refused after the round ended, settles once',
      steps: [question, answerOpen('Beijing'), drop, { queued: [{ itemId: 'q1' }], event: ev('ready', { running: false, execution: { state: 'completed' }, pending_prompts: [] }) },
        ev('prompt_response_rejected', { prompt_kind: 'question' }, { item_id: 'q1' })],
      expect: [undefined, 'completed', '', 1],
    },
    {
      name: 'an answer queued while connecting keeps the replayed prompt answered, one card, and the round runs',
      steps: [question, drop, answerOpen('Beijing'), { queued: [{ itemId: 'q1' }], event: ev('ready', { running: false, execution: { state: 'waiting' }, pending_prompts: [listedQuestion] }) }],
      expect: [undefined, 'running', 'Working on this round', 1],
    },
    {
      name: 'the replay of a queued answer then confirmed runs the round on',
      steps: [question, drop, answerOpen('Beijing'), { queued: [{ itemId: 'q1' }], event: ev('ready', { running: false, execution: { state: 'waiting' }, pending_prompts: [listedQuestion] }) },
        ev('question_answered', { text: 'Beijing' }, { item_id: 'q1' })],
      expect: [undefined, 'running', 'Working on this round', 1],
    },
    {
      name: 'an answer that never left is asked again in its place',
      steps: [approval, answerOpen('once'), drop, ev('ready', { running: false, execution: { state: 'waiting' }, pending_prompts: [{ type: 'permission_required', item_id: 'i1', data: { name: 'write_file' } }] })],
      expect: ['approval', 'waiting', 'Waiting for confirmation', 1],
    },
    {
      name: 'a question answered elsewhere runs the round on',
      steps: [question, ev('question_answered', { text: 'Shanghai' }, { item_id: 'q1' })],
      expect: [undefined, 'running', 'Working on this round', 1],
    },
    {
      name: 'work after an Inbox approval runs a waiting round on',
      from: { ...running, unattended: true },
      steps: [approval, ev('turn_done', { status: 'waiting' }), ev('tool_started', { name: 'write_file', arguments: { path: 'a.md' } }, { tool_call_id: 'c9' })],
      expect: [undefined, 'running', 'Updating the requested files…', 1],
    },
    {
      name: 'a plan answered first in another window: the refusal of this answer gives way once the round works on',
      from: running,
      steps: [ev('plan_proposed', { plan: 'Step one' }, { item_id: 'p1' }), answerOpen('approved'), ev('prompt_response_rejected', { prompt_kind: 'plan' }, { item_id: 'p1' }),
        ev('tool_started', { name: 'write_file', arguments: { path: 'a.md' } }, { tool_call_id: 'c9' })],
      expect: [undefined, 'running', 'Updating the requested files…', 1],
    },
    {
      name: 'a reconnect while the Inbox holds the approval shows the round waiting, with Stop',
      from: { ...running, unattended: true },
      steps: [approval, ev('turn_done', { status: 'waiting' }), drop, ev('ready', { running: true, execution: { state: 'waiting' }, pending_prompts: [{ type: 'permission_required', item_id: 'i1', data: { name: 'write_file' } }] })],
      expect: ['approval', 'waiting', 'Waiting for confirmation', 1],
    },
    {
      name: 'a stop overtaken by an error ends with the failure',
      from: { ...running, stopRequested: true },
      steps: [ev('error', { message: 'Boom' })],
      expect: [undefined, 'failed', 'This round failed. Existing files remain available.', 0],
    },
    {
      name: 'a stop answered by turn_end interrupted ends stopped',
      from: { ...running, stopRequested: true },
      steps: [ev('turn_end', { status: 'interrupted' })],
      expect: [undefined, 'stopped', 'Task stopped. You can revise the request and run it again.', 0],
    },
    {
      name: 'a stop while disconnected ends with an idle ready',
      from: { ...running, stopRequested: true },
      steps: [drop, ev('ready', { running: false, execution: { state: 'idle' } })],
      expect: [undefined, 'idle', '', 0],
    },
    {
      name: 'a stopped answer in a chat ends with an idle ready',
      chat: true,
      from: { ...running, kind: 'chat', stopRequested: true },
      steps: [drop, ev('ready', { running: false, execution: { state: 'idle' } })],
      expect: [undefined, 'idle', '', 0],
    },
  ];
  it.each(cases)('$name', (c) => {
    const s = play(c.steps, c.from);
    expect([pendingPrompt(s.items)?.kind, s.round, statusText(s, c.chat ? 'chat' : 'task'), prompts(s)]).toEqual(c.expect);
  });

  it.each([
    { name: 'a later round failing with the same words gets its own notice', steps: [ev('error', { message: 'Boom' }), ev('turn_start', { request_id: 'r2', input: 'again' }), ev('error', { message: 'Boom' })], notices: 2 },
    { name: 'error then turn_done failed with other words is one failure, one notice', steps: [ev('error', { message: 'Boom' }), ev('turn_done', { status: 'failed', message: 'Other' })], notices: 1 },
    { name: 'turn_end then error is one notice', steps: [ev('turn_end', { status: 'no_progress' }), ev('error', { message: 'Boom' })], notices: 1 },
  ])('$name', ({ steps, notices }) => {
    const s = play(steps);
    const warnings = s.items.filter((i) => i.kind === 'notice' && i.level === 'warn');
    expect(warnings).toHaveLength(notices);
    expect(s.failureNotice).toBe(warnings.at(-1)!.id);
  });

  // A "ready" on a new connection while a Stop waits: the round running on with the Stop sent
  // again keeps the claim and waits again; with no Stop left to send, nothing claims one.
  it.each([
    ['runs on, the Stop sent again', true, true, false, [true, 1]],
    ['runs on, no Stop left to send', true, false, false, [false, 0]],
    ['runs on, the Stop taken and ignored', true, false, true, [false, 0]],
    ['nothing runs', false, true, false, [false, 0]],
  ] as const)('a Stop unanswered when a new connection says the round %s', (_case, runs, outstanding, unheeded, want) => {
    const s = conversationReducer(
      { ...running, stopRequested: true },
      { type: 'event', event: ev('ready', { running: runs, execution: { state: runs ? 'running' : 'stopped' } }), pending: false, session: 'sess1', stopOutstanding: outstanding, stopUnheeded: unheeded },
    );
    expect([s.stopRequested, s.stopResent]).toEqual(want);
    expect(statusText(s, 'task') === 'Cancellation requested. Waiting for execution to stop.').toBe(want[0]);
    // What is true is said once: the round runs on after the Stop.
    expect(s.items.filter((i) => i.kind === 'notice' && i.key === 'This round is still running after the Stop. Press Stop again to ask once more.')).toHaveLength(unheeded ? 1 : 0);
  });

  // A "ready" while a message is still unacknowledged says nothing of its round: each one arms the
  // view's recheck again (the count moves), and only news of the round, or a "ready" after the
  // message was taken, ends the wait.
  it.each([
    ['another "ready" while the message is still on its way', ev('ready', { running: false, execution: { state: 'completed' } }), true, 2],
    ['its acknowledgement', ev('input_ack', { request_id: 'r1' }), false, 2],
    ['a "ready" once the message was taken', ev('ready', { running: false, execution: { state: 'completed' } }), false, 0],
    ['its round starting', ev('turn_start', { request_id: 'r1', input: 'hi' }), false, 0],
  ] as const)('an unsure wait for a message, then %s', (_case, event, pending, want) => {
    const s = conversationReducer({ ...running, unsure: 1 }, { type: 'event', event, pending, session: 'sess1', stopOutstanding: false });
    expect(s.unsure).toBe(want);
  });

  // Guidance written as its round ended, run by the service as a round of its own: that round
  // opens below what the ended round showed after the guidance was written.
  it('guidance run as a round of its own opens it below the ended round', () => {
    let s = conversationReducer({ ...running, items: [{ kind: 'user', id: 'u1', text: 'Tides?', requestId: 'r1' }] }, { type: 'send', text: 'Shorter', requestId: 'g1', attachments: [], steering: true });
    const step = (e: StreamEvent) => (s = conversationReducer(s, { type: 'event', event: e, pending: false, session: 'sess1' }));
    step(ev('assistant_message', { text: 'The tides are driven by the moon.' }));
    step(ev('turn_done', { status: 'completed' }));
    step(ev('input_ack', { request_id: 'g1' }));
    step(ev('turn_start', { request_id: 'g1', input: 'Shorter' }));
    expect(s.items.map((i) => (said(i) ?? i.kind))).toEqual(['Tides?', 'The tides are driven by the moon.', 'Shorter']);
    expect(s.round).toBe('running');
  });

  it('two messages sent while a round streams each wait for their own start; a refusal takes only its own', () => {
    let s: ConversationState = { ...running, kind: 'chat', roundNo: 1, roundRequest: 'r0', items: [{ kind: 'user', id: 'u0', text: 'Tides?', requestId: 'r0' }] };
    const step = (e: StreamEvent) => (s = conversationReducer(s, { type: 'event', event: e, pending: false, session: 'sess1' }));
    const send = (text: string, requestId: string) => (s = conversationReducer(s, { type: 'send', text, requestId, attachments: [], steering: false }));
    const texts = () => s.items.filter((i) => i.kind !== 'notice').map((i) => ('text' in i ? i.text : i.kind));
    step(ev('assistant_delta', { text: 'The moon ' }));
    send('Shorter', 'r1');
    send('In French', 'r2');
    step(ev('assistant_delta', { text: 'pulls.' }));
    expect(texts()).toEqual(['Tides?', 'The moon pulls.', 'Shorter', 'In French']);
    step(ev('input_rejected', { request_id: 'r2', code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' }));
    step(ev('assistant_message', { text: 'The moon pulls the sea.' }));
    step(ev('turn_done', { status: 'completed' }));
    expect(s.rejected?.requestId).toBe('r2');
    step(ev('turn_start', { request_id: 'r1', input: 'Shorter' }));
    step(ev('assistant_delta', { text: 'Moon.' }));
    expect(texts()).toEqual(['Tides?', 'The moon pulls the sea.', 'Shorter', 'Moon.']);
    expect([s.round, s.roundRequest, s.awaiting]).toEqual(['running', 'r1', []]);
  });

  it('a stop does not carry into the next round', () => {
    const s = play([ev('turn_end', { status: 'interrupted' }), ev('turn_start', { request_id: 'r2', input: 'again' })], { ...running, stopRequested: true });
    expect(statusText(s, 'task')).toBe('Thinking about the next step…');
  });
});

// Every way the stream misses something, against every kind of round the thread may be in: once
// the stored conversation is read back, each stored item is shown once, in order, with nothing cut
// off beside its whole form; what only the stream knows stays on its round.
describe('reconciliation after a gap', () => {
  const WHOLE = 'The tides are driven by the moon.';
  const step = (s: ConversationState, e: StreamEvent, pending = false) => conversationReducer(s, { type: 'event', event: e, pending, session: 'sess1' });
  type Step = StreamEvent | { type: 'gap' | 'read' | 'retry' | 'stop' };
  interface Round {
    name: string;
    // The thread before the gap, the "ready" after it, what the service replays, and what it stored.
    before: StreamEvent[];
    retry?: boolean;
    ready: Record<string, unknown>;
    replay: StreamEvent[];
    stored: Array<Record<string, unknown> & { role: string; text: string }>;
    round: string;
    // Only the stream's: shown where it belongs, before the stored item named (or last).
    extra?: [string, string | null];
  }
  const FULL = 'The tides are driven by the moon.';
  const user = (text: string, request_id?: string) => ({ role: 'user', text, ...(request_id ? { request_id } : {}) });
  const answer = (text: string) => ({ role: 'assistant', text });
  const cut = [ev('turn_start', { request_id: 'r1', input: 'Tides?' }), ev('assistant_delta', { text: 'The tides are' })];
  const ended = { running: false, execution: { state: 'completed' } };
  const whole = [ev('turn_start', { request_id: 'r1', input: 'Tides?' }), ev('assistant_delta', { text: ' driven' }), ev('assistant_message', { text: FULL }), ev('turn_done', { status: 'completed' })];
  const rounds: Round[] = [
    {
      name: 'still running', before: cut, ready: { running: true, execution: { state: 'running' } },
      replay: [ev('assistant_delta', { text: ' driven' })], stored: [user('Tides?', 'r1')], round: 'running',
    },
    { name: 'ended', before: cut, ready: ended, replay: whole, stored: [user('Tides?', 'r1'), answer(FULL)], round: 'completed' },
    {
      name: 'failed', before: cut, ready: { running: false, execution: { state: 'failed' } },
      replay: [ev('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' })],
      stored: [user('Tides?', 'r1'), answer(FULL), { role: 'warning', text: 'The model timed out.' }], round: 'failed',
    },
    {
      name: 'retried', before: [ev('turn_start', { request_id: 'r1', input: 'Tides?' }), ev('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' })], retry: true,
      ready: ended, replay: [ev('turn_start', { request_id: 'retry-2', input: 'Tides?' }), ev('assistant_message', { text: FULL }), ev('turn_done', { status: 'completed' })],
      stored: [user('Tides?', 'r1'), answer(FULL)], round: 'completed', extra: ['The model timed out.', FULL],
    },
    {
      name: 'a connector round', before: [ev('turn_start', { source: { connector: 'dingtalk', text: 'Tides?' } }), ev('assistant_delta', { text: 'The tides are' })],
      ready: ended, replay: [ev('assistant_message', { text: FULL }), ev('turn_done', { status: 'completed' })],
      stored: [user('Tides?', 'conn-7'), answer(FULL)], round: 'completed',
    },
    { name: 'with no request id stored', before: cut, ready: ended, replay: whole, stored: [user('Tides?'), answer(FULL)], round: 'completed' },
  ];
  const gaps: Array<[string, (r: Round) => Step[]]> = [
    ['a drop', (r) => [{ type: 'gap' }, ev('ready', r.ready), { type: 'read' }]],
    ['a drop and the replay', (r) => [{ type: 'gap' }, ev('ready', r.ready), ...r.replay, { type: 'read' }]],
    ['a drop and the replay after the read', (r) => [{ type: 'gap' }, ev('ready', r.ready), { type: 'read' }, ...r.replay]],
    ['a reopen after Stop', (r) => [{ type: 'stop' }, { type: 'gap' }, ev('ready', r.ready), { type: 'read' }]],
  ];
  // The service replays what it kept as soon as the stream is ready, before the read can answer;
  // a replay that came after it would start the retried round anew under the service's own id.
  const table = rounds.flatMap((r) =>
    gaps.filter(([gap]) => !(r.retry && gap.includes('after the read'))).map(([gap, steps]) => ({ name: `${gap}, round ${r.name}`, r, steps: steps(r) })),
  );
  it.each(table)('$name', ({ r, steps }) => {
    const stored = restoreItems(r.stored);
    let s: ConversationState = { ...initialConversation, kind: 'task' };
    const act = (step: Step) => {
      if (step.type === 'gap') s = conversationReducer(s, { type: 'disconnected' });
      else if (step.type === 'read') s = conversationReducer(s, { type: 'reconcile', items: stored, gap: s.gap });
      else if (step.type === 'retry') s = conversationReducer(s, { type: 'retried' });
      else if (step.type === 'stop') s = { ...s, stopRequested: true };
      else s = conversationReducer(s, { type: 'event', event: step as StreamEvent, pending: false, session: 'sess1' });
    };
    [ev('ready', { running: false, execution: { state: 'idle' } }), ...r.before].forEach(act);
    if (r.retry) act({ type: 'retry' });
    steps.forEach(act);
    const shown = s.items.map((i) => (said(i) ?? '')).filter((t) => t !== '');
    const want = stored.map((i) => (said(i) ?? ''));
    if (r.extra) want.splice(r.extra[1] === null ? want.length : want.indexOf(r.extra[1]), 0, r.extra[0]);
    if (r.round === 'running') expect(shown.slice(0, want.length)).toEqual(want);
    else expect(shown).toEqual(want);
    expect(s.round).toBe(r.round);
    expect(s.gap).toBeNull();
    expect(s.retryWaiting).toBeNull();
    // Nothing streams on in a round that is over.
    if (r.round !== 'running') expect(s.items.some((i) => i.kind === 'assistant' && i.streaming)).toBe(false);
  });

  it('a reload joins the stored thread with what the stream replayed of the round that runs', () => {
    const stored = restoreItems([user('Tides?', 'r1'), { role: 'tool', text: '', name: 'web_search', status: 'ok', tool_call_id: 'c1' }]);
    let s: ConversationState = { ...initialConversation, opening: true };
    s = applyStreamEvent(s, ev('ready', { running: true, execution: { state: 'running' } }), false, 'sess1');
    s = applyStreamEvent(s, ev('tool_finished', { name: 'web_search', status: 'ok' }, { tool_call_id: 'c1' }), false, 'sess1');
    s = applyStreamEvent(s, ev('assistant_delta', { text: 'The tides' }), false, 'sess1');
    s = conversationReducer(s, { type: 'reconcile', items: stored, gap: null });
    expect(kinds(s.items)).toEqual(['user', 'tool', 'assistant']);
    expect(s.round).toBe('running');
  });

  // A message sent while connecting after a drop mid-answer, with the lost round's end replayed
  // after it: the earlier answer is read back whole on its own round, not under the new message.
  it('an answer replayed after a message sent while connecting stays on its own round', () => {
    const FULL = 'The tides are driven by the moon.';
    const step = (s: ConversationState, e: StreamEvent, pending = false) => conversationReducer(s, { type: 'event', event: e, pending, session: 'sess1' });
    let s: ConversationState = step({ ...initialConversation, kind: 'task' }, ev('ready', { running: false, execution: { state: 'idle' } }));
    s = step(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }));
    s = step(s, ev('assistant_delta', { text: 'The tides are' }));
    s = conversationReducer(s, { type: 'disconnected' });
    s = conversationReducer(s, { type: 'send', text: 'Shorter, please', requestId: 'r2', attachments: [], steering: false });
    s = step(s, ev('ready', { running: false, execution: { state: 'completed' } }), true);
    s = step(s, ev('assistant_message', { text: FULL }), true);
    s = step(s, ev('turn_done', { status: 'completed' }), true);
    s = step(s, ev('turn_start', { request_id: 'r2', input: 'Shorter, please' }));
    s = conversationReducer(s, { type: 'reconcile', items: restoreItems([user('Tides?', 'r1'), answer(FULL), user('Shorter, please', 'r2')]), gap: s.gap });
    expect(s.items.map((i) => (said(i) ?? ''))).toEqual(['Tides?', FULL, 'Shorter, please']);
    expect(s.round).toBe('running');
  });

  // What is delivered again after a gap is shown once: the end of the round before a message
  // sent while connecting, replayed after the read-back, and a retried round's start under the
  // service's own id that comes after a "ready" said the retry runs.
  it.each([
    {
      name: 'the earlier round\'s end replayed after the read-back',
      steps: (s: ConversationState) => {
        s = step(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }));
        s = step(s, ev('assistant_delta', { text: 'The tides are' }));
        s = conversationReducer(s, { type: 'disconnected' });
        s = conversationReducer(s, { type: 'send', text: 'Shorter, please', requestId: 'r2', attachments: [], steering: false });
        s = step(s, ev('ready', { running: false, execution: { state: 'completed' } }), true);
        s = conversationReducer(s, { type: 'reconcile', items: restoreItems([user('Tides?', 'r1'), answer(WHOLE)]), gap: s.gap });
        s = step(s, ev('assistant_message', { text: WHOLE }), true);
        s = step(s, ev('turn_done', { status: 'completed' }), true);
        return step(s, ev('turn_start', { request_id: 'r2', input: 'Shorter, please' }));
      },
      shown: ['Tides?', WHOLE, 'Shorter, please'],
    },
    {
      name: 'a retried round whose start comes after a "ready" that says it runs',
      steps: (s: ConversationState) => {
        s = conversationReducer(s, { type: 'send', text: 'Tides?', requestId: 'r1', attachments: [], steering: false });
        s = step(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }));
        s = step(s, ev('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' }));
        s = conversationReducer(s, { type: 'retried' });
        s = conversationReducer(s, { type: 'disconnected' });
        s = step(s, ev('ready', { running: true, execution: { state: 'running' } }));
        s = step(s, ev('turn_start', { request_id: 'svc-9', input: 'Tides?' }));
        return step(s, ev('assistant_delta', { text: 'The tides' }));
      },
      shown: ['Tides?', 'The model timed out.', 'The tides'],
    },
    {
      name: 'a round that ended with a status of its own during a gap, the part of its answer read back after: the notice stays below it',
      steps: (s: ConversationState) => {
        s = conversationReducer(s, { type: 'send', text: 'Tides?', requestId: 'r1', attachments: [], steering: false });
        s = step(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }));
        s = conversationReducer(s, { type: 'disconnected' });
        s = step(s, ev('ready', { running: false, execution: { state: 'completed' } }));
        s = step(s, ev('turn_end', { status: 'aborted' }));
        return conversationReducer(s, { type: 'reconcile', items: restoreItems([user('Tides?', 'r1'), answer('The tides are')]), gap: s.gap });
      },
      shown: ['Tides?', 'The tides are', 'This round did not complete. Review the notices and existing results before retrying.'],
    },
    {
      name: 'a retried round answered during a gap: the old notice stays above the answer',
      steps: (s: ConversationState) => {
        s = conversationReducer(s, { type: 'send', text: 'Tides?', requestId: 'r1', attachments: [], steering: false });
        s = step(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }));
        s = step(s, ev('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' }));
        s = conversationReducer(s, { type: 'retried' });
        s = conversationReducer(s, { type: 'disconnected' });
        s = step(s, ev('ready', { running: false, execution: { state: 'completed' } }));
        s = step(s, ev('assistant_message', { text: WHOLE }));
        s = step(s, ev('turn_done', { status: 'completed' }));
        return conversationReducer(s, { type: 'reconcile', items: restoreItems([user('Tides?', 'r1'), answer(WHOLE)]), gap: s.gap });
      },
      shown: ['Tides?', 'The model timed out.', WHOLE],
    },
  ])('shown once after a gap: $name', ({ steps, shown }) => {
    const s = steps(step({ ...initialConversation, kind: 'task' }, ev('ready', { running: false, execution: { state: 'idle' } })));
    expect(s.items.map((i) => (said(i) ?? i.kind))).toEqual(shown);
  });

  // The service went away with the round (nothing runs, nothing of it stored): it did not
  // complete, and Retry runs it again.
  it('a round the service lost ends with a notice that offers Retry', () => {
    let s: ConversationState = { ...initialConversation, kind: 'task' };
    s = applyStreamEvent(s, ev('ready', { running: false, execution: { state: 'idle' } }), false, 'sess1');
    s = conversationReducer(s, { type: 'send', text: 'Tides?', requestId: 'r1', attachments: [], steering: false });
    s = applyStreamEvent(s, ev('turn_start', { request_id: 'r1', input: 'Tides?' }), false, 'sess1');
    s = conversationReducer(s, { type: 'disconnected' });
    s = applyStreamEvent(s, ev('ready', { running: false, execution: { state: 'idle' } }), false, 'sess1');
    s = conversationReducer(s, { type: 'reconcile', items: [], gap: s.gap });
    expect(s.round).toBe('failed');
    expect(s.items.at(-1)).toMatchObject({ kind: 'notice', level: 'warn', retriable: true });
    // The service did finish it, and stored its answer late: read again, the round is answered,
    // and the notice that called it lost goes.
    s = conversationReducer(s, { type: 'disconnected' });
    s = applyStreamEvent(s, ev('ready', { running: false, execution: { state: 'idle' } }), false, 'sess1');
    s = conversationReducer(s, { type: 'reconcile', items: restoreItems([user('Tides?', 'r1'), answer('The tides are driven by the moon.')]), gap: s.gap });
    expect(s.items.map((i) => (said(i) ?? i.kind))).toEqual(['Tides?', 'The tides are driven by the moon.']);
    expect([s.round, s.failureNotice]).toEqual(['completed', null]);
  });
});

describe('a retry that waits for its start', () => {
  // The failed round's end delivered again is no answer to the retry: the retry still waits (and
  // its recheck still asks what runs), while word of the running round answers it.
  it.each<[string, StreamEvent, 'sent' | null]>([
    ['the failed round\'s end delivered again', ev('turn_done', { status: 'failed', message: 'The model timed out.', request_id: 'r1' }), 'sent'],
    ['the retried round\'s start, under the service\'s own id', ev('turn_start', { request_id: 'retry-2', input: 'Go' }), null],
  ])('%s', (_case, event, waiting) => {
    const step = (s: ConversationState, e: StreamEvent) => conversationReducer(s, { type: 'event', event: e, pending: false, session: 'sess1' });
    let s = conversationReducer({ ...initialConversation, kind: 'task' }, { type: 'send', text: 'Go', requestId: 'r1', attachments: [], steering: false });
    s = [ev('input_ack', { request_id: 'r1' }), ev('turn_start', { request_id: 'r1', input: 'Go' }), ev('turn_done', { status: 'failed', message: 'The model timed out.', request_id: 'r1' })].reduce(step, s);
    s = step(conversationReducer(s, { type: 'retried' }), event);
    expect(s.retryWaiting).toBe(waiting);
    expect(s.items.filter((i) => i.kind === 'notice' && i.level === 'warn')).toHaveLength(1);
  });
});
