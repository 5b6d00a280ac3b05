// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { parseAccountStatus } from '../../api/endpoints';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import type { Route } from '../../frame/routes';
import { LEGACY_MODULES_FLAG } from '../../frame/sidebar/inboxEntry';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore } from '../../store/projects';
import { ConversationView, RECEIVED_AFTER_ALL, STOP_RECHECK_MS, type ConversationProps } from './ConversationView';
import { SETTLING_READ_LIMIT_MS } from './useConversationStream';
import { forgetComposers, keepAside } from './drafts';
import { followListedConversations } from './keptConversations';
import type { ServiceText } from '../../ui/ServiceText';
import { forgetRecordings } from './Recordings';
import { PROJECT_SETTINGS_TIME_LIMIT_MS } from './projectRound';
import { RECORDING_UPLOADS_CHANNEL, UPLOAD_HEARTBEAT_MS } from './Recordings';

// What the thread renders, counted: every Markdown parse (by its text) and every icon drawn (an
// answer draws one "Sparkles" each time it renders). The real components still render.
const drawn = vi.hoisted(() => ({ parsed: [] as string[], icons: [] as string[] }));
vi.mock('react-markdown', async (importOriginal) => {
  const real = await importOriginal<typeof import('react-markdown')>();
  const Counted = (options: Parameters<typeof real.default>[0]) => {
    drawn.parsed.push(String(options.children ?? ''));
    return real.default(options);
  };
  return { ...real, default: Counted };
});
vi.mock('../../ui/Icon', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../ui/Icon')>();
  const Counted = (props: Parameters<typeof real.Icon>[0]) => {
    drawn.icons.push(props.name);
    return real.Icon(props);
  };
  return { ...real, Icon: Counted };
});

// A stand-in for the service: the answers the view asks for, and the requests it made.
interface Service {
  requests: Array<{ method: string; path: string; body: unknown }>;
  unattended: boolean;
  artifacts: Record<string, string[]>;
  recordings: Array<Record<string, unknown>>;
  failUploads: number;
  messages: unknown[];
  // A read of the stored messages waits for this, when set.
  messagesHeld: Promise<void> | null;
  // Project settings as the service keeps them, and how it answers their application to a task.
  projectSettings: Record<string, unknown>;
  context: { fail: boolean; held: Promise<void> | null };
  // Paths the service answers with a failure.
  failing: string[];
  // Sessions the service has not stored (a new conversation nothing was sent in yet).
  unknown: string[];
  // The status of those failures: 200 is an answer that says it failed ({ok: false, error}).
  failStatus: number;
  usageTokens: number;
}

let service: Service;
const sockets: FakeSocket[] = [];

class FakeSocket {
  readyState = 0;
  sent: unknown[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(readonly url: string) {
    sockets.push(this);
    queueMicrotask(() => {
      this.readyState = 1;
      this.onopen?.({});
    });
  }
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
  emit(type: string, data: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
    act(() => this.onmessage?.({ data: JSON.stringify({ type, data, ...extra }) }));
  }
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

async function answer(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const url = new URL(String(input));
  const method = init.method ?? 'GET';
  const body = typeof init.body === 'string' ? JSON.parse(init.body) : null;
  const path = url.pathname;
  service.requests.push({ method, path: path + url.search, body });
  if (service.failing.includes(path)) {
    return json({ ok: false, error: 'The store is offline.', ...(service.failStatus === 200 ? { messages: [] } : {}) }, service.failStatus);
  }
  if (service.unknown.some((id) => path.startsWith(`/v1/sessions/${id}/`))) return json({ ok: false, error: 'no such session' }, 404);
  if (path === '/v1/model-usage') return json({ summary: { total_tokens: service.usageTokens } });
  if (path === '/v1/knowledge/scopes') return json({ personal: [{ id: 'k1', name: 'Desk notes' }], enterprise: [] });
  let m: RegExpMatchArray | null;
  if ((m = /^\/v1\/sessions\/([^/]+)\/unattended$/.exec(path))) {
    if (method === 'POST' && typeof body?.unattended === 'boolean') service.unattended = body.unattended;
    return json({ unattended: service.unattended });
  }
  if ((m = /^\/v1\/sessions\/([^/]+)\/artifacts$/.exec(path))) {
    return json({ artifacts: (service.artifacts[m[1]!] ?? []).map((name) => ({ name, path: `/w/${name}` })) });
  }
  if (/^\/v1\/sessions\/[^/]+\/attachments\/pdf$/.test(path)) return json({ ok: false, error: 'Storage refused api key: dXNlcjpwYXNz' }, 500);
  if (path === '/v1/recording-messages' && method === 'POST' && body.text === 'Refuse me') {
    return json({ error: 'Another recording holds Cookie: dXNlcjpwYXNz' }, 409);
  }
  if (/^\/v1\/sessions\/[^/]+\/artifacts\/presentation$/.test(path)) {
    return url.searchParams.get('path') === '/w/raw.pptx'
      ? new Response(new Uint8Array([0x50, 0x4b, 3, 4]), { headers: { 'Content-Type': 'application/vnd.openxmlformats-officedocument.presentationml.presentation' } })
      : json({ content: 'Slide 1: The evening bulletin' });
  }
  if (/^\/v1\/sessions\/[^/]+\/messages$/.test(path)) {
    if (service.messagesHeld) await service.messagesHeld;
    return json({ messages: service.messages });
  }
  if (path === '/v1/work-projects' && method === 'GET') return json({ project: service.projectSettings[url.searchParams.get('id') ?? ''] ?? null });
  if (path === '/v1/work-projects/context') {
    // A held answer waits, as a real one would, until the request is given up.
    const signal = init.signal;
    await Promise.race([service.context.held, new Promise((_, reject) => signal?.addEventListener('abort', () => reject(signal.reason)))]);
    return service.context.fail ? json({ ok: false, error: 'Could not apply project settings.' }, 500) : json({ ok: true });
  }
  if (path === '/v1/recording-messages' && method === 'GET') return json({ tasks: service.recordings });
  if (path === '/v1/recording-messages') {
    const same = service.recordings.find((r) => r.requestId === body.requestId);
    if (same) return json({ task: same });
    const task = { id: `rec-${service.recordings.length + 1}`, requestId: body.requestId, sessionId: body.sessionId, status: 'uploading', text: body.text, entries: body.entries, createdAt: '' };
    service.recordings.push(task);
    return json({ task });
  }
  if (path === '/v1/media/sources') {
    if (service.failUploads > 0) {
      service.failUploads -= 1;
      return json({ error: 'The upload was interrupted.' }, 500);
    }
    const size = (init.body as Blob | undefined)?.size ?? 0;
    return json({ source: { id: 'src-1', name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: size, sha256: 'a'.repeat(64) } });
  }
  if ((m = /^\/v1\/recording-messages\/([^/]+)\/(source|remove|retry)$/.exec(path))) {
    const task = service.recordings.find((r) => r.id === m![1])!;
    if (m[2] === 'remove') service.recordings = service.recordings.filter((r) => r !== task);
    else task.status = 'processing';
    return json({ task });
  }
  return json({});
}

let projects = emptyStore();
let signedIn = false;
// Where the view sent the frame.
let navigated: Route[] = [];

function frame(): FrameValue {
  const noop = () => undefined;
  const status = parseAccountStatus({ ok: true, signed_in: signedIn });
  return {
    status, account: '', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' }, refreshStatus: async () => status,
    route: { view: 'session' }, navigate: (route: Route) => void navigated.push(route), conversation: { id: 's1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' },
    newTask: () => 'new-task', openSession: noop, switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [],
    projects, saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

const events = new PageEvents();

function view(props: Partial<ConversationProps> = {}) {
  const all: ConversationProps = {
    sessionId: 's1', isNew: true, mode: 'task', agent: 'cowork', workspace: '', models: [], preferredModel: '', panelOpen: false,
    onArtifactCount: () => undefined, onTurnDone: () => undefined, onTitle: () => undefined, onBranch: () => undefined, ...props,
  };
  return (
    <LocaleProvider>
      <PageEventsProvider events={events}>
        <FrameContext.Provider value={frame()}>
          <ConversationView key={all.sessionId} {...all} />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>
  );
}

const socket = () => sockets[sockets.length - 1]!;

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const round = () => document.querySelector('.conversation')?.getAttribute('data-round');
// A read of the stored thread held until now answers, and what waited for it is placed.
async function answerRead(read: { resolve: (v: void) => void }) {
  await act(async () => {
    read.resolve();
    await new Promise((r) => setTimeout(r, 20));
  });
}
const RETRY_UNANSWERED = 'The service did not take up the retry. Retry again, or send another message.';
const STOP_UNHEEDED = 'This round is still running after the Stop. Press Stop again to ask once more.';

// A round for message "r1" fails, and the user asks for it again (the round starts first, unless
// it already started).
async function failAndRetry(start = true) {
  failRound(start);
  fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
  await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'retry')).toBe(true));
}

// The round for message "r1" fails (it starts first, unless it already started).
function failRound(start = true) {
  if (start) socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
  socket().emit('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' });
}

// A round runs for message `id` and completes with `reply`.
function completeRound(id: string, input: string, reply: string) {
  socket().emit('turn_start', { request_id: id, input });
  socket().emit('assistant_message', { text: reply });
  socket().emit('turn_done', { status: 'completed' });
}

// The connection drops, and the stream opens a new one.
async function dropConnection() {
  const before = sockets.length;
  act(() => socket().onclose?.({}));
  await waitFor(() => expect(sockets.length).toBe(before + 1));
  await waitFor(() => expect(socket().readyState).toBe(1));
}

// The page waits for an answer that does not come, and opens the stream again to ask what runs.
async function waitAndRecheck() {
  const before = sockets.length;
  act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
  await waitFor(() => expect(sockets.length).toBe(before + 1));
  await waitFor(() => expect(socket().readyState).toBe(1));
}

// An audio recording dropped into the composer and sent with its instruction.
async function sendInterview() {
  // jsdom's files cannot read themselves back.
  const recording = Object.assign(new File([new Uint8Array(64)], 'interview.m4a', { type: 'audio/mp4' }), { arrayBuffer: async () => new ArrayBuffer(64) });
  fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [recording] } });
  await screen.findByText('interview.m4a');
  fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Summarise the interview' } });
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
}

// A round "r1" streams, the connection drops, the user presses Stop and looks at task "s3"; `from`
// counts the sockets opened before the Stop.
async function stopWhileDownAndLeave() {
  const { rerender } = render(view());
  await ready();
  socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
  socket().emit('assistant_delta', { text: 'Part one ', request_id: 'r1' });
  await dropConnection();
  const from = sockets.length;
  fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
  rerender(view({ sessionId: 's3' }));
  await waitFor(() => expect(socket().url).toContain('s3'));
  return { rerender, from };
}

async function ready() {
  await waitFor(() => expect(socket().readyState).toBe(1));
  socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } });
}

beforeEach(() => {
  // Each case starts as a fresh page: no draft, file or refused message kept from the last one.
  forgetComposers();
  forgetRecordings();
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  service = { requests: [], unattended: false, artifacts: {}, recordings: [], failUploads: 0, messages: [], messagesHeld: null, projectSettings: {}, context: { fail: false, held: null }, failing: [], unknown: [], failStatus: 503, usageTokens: 0 };
  signedIn = false;
  navigated = [];
  localStorage.removeItem(LEGACY_MODULES_FLAG);
  projects = emptyStore();
  sockets.length = 0;
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('fetch', vi.fn(answer));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__KELVANTO_BRIDGE__;
});

describe('conversation view', () => {
  it('reads back that a reopened session sends approvals to the Inbox', async () => {
    service.unattended = true;
    render(view({ sessionId: 's2', isNew: false }));
    const toggle = (await screen.findByRole('checkbox', { name: 'Send approvals to Inbox' })) as HTMLInputElement;
    await waitFor(() => expect(toggle.checked).toBe(true));
    expect(service.requests).toContainEqual({ method: 'GET', path: '/v1/sessions/s2/unattended', body: null });
  });

  it.each([
    ['no Inbox is offered and approvals stay here', false, false, false],
    ['the Inbox is offered', true, false, true],
    ['approvals already go to the Inbox, so the box can be unticked', false, true, true],
  ])('offers "Send approvals to Inbox" only where it can be followed: %s', async (_case, legacy, unattended, offered) => {
    if (legacy) localStorage.setItem(LEGACY_MODULES_FLAG, '1');
    service.unattended = unattended;
    render(view({ sessionId: 's2', isNew: false }));
    await ready();
    await waitFor(() => expect(service.requests.some((r) => r.path === '/v1/sessions/s2/unattended')).toBe(true));
    await waitFor(() => expect(screen.queryByRole('checkbox', { name: 'Send approvals to Inbox' }) !== null).toBe(offered));
  });

  it('an approval sent to the Inbox shows the way there, and its card here once the box is unticked', async () => {
    service.unattended = true;
    render(view({ sessionId: 's2', isNew: false }));
    const toggle = (await screen.findByRole('checkbox', { name: 'Send approvals to Inbox' })) as HTMLInputElement;
    await waitFor(() => expect(toggle.checked).toBe(true));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Save the rundown to a file' });
    socket().emit('permission_required', { name: 'write_file', arguments: { path: 'rundown.txt' } }, { item_id: 'i1', tool_call_id: 'c1' });
    const waiting = await screen.findByTestId('inbox-approval');
    expect(waiting.textContent).toContain('rundown.txt');
    expect(screen.queryByTestId('approval-card')).toBeNull();
    fireEvent.click(within(waiting).getByRole('button', { name: 'Open Inbox' }));
    expect(navigated).toEqual([{ view: 'inbox' }]);
    fireEvent.click(toggle);
    const card = await screen.findByTestId('approval-card');
    // Answerable here now: a compact approval offers "Allow".
    expect(within(card).getAllByRole('button', { name: /^Allow/ }).length).toBeGreaterThan(0);
    expect(screen.queryByTestId('inbox-approval')).toBeNull();
  });

  it('counts artifacts with the side panel closed, after a writing step, and afresh for another conversation', async () => {
    const counts: string[] = [];
    const onArtifactCount = (n: number) => counts.push(`${n}`);
    service.artifacts = { s1: ['a.md', 'b.md'], s3: [] };
    const { rerender } = render(view({ onArtifactCount }));
    await waitFor(() => expect(counts.at(-1)).toBe('2'));
    await ready();
    service.artifacts.s1 = ['a.md', 'b.md', 'c.md'];
    socket().emit('tool_finished', { name: 'write_file', status: 'ok' }, { tool_call_id: 'c1' });
    await waitFor(() => expect(counts.at(-1)).toBe('3'));
    rerender(view({ sessionId: 's3', onArtifactCount }));
    await waitFor(() => expect(counts.at(-1)).toBe('0'));
  });

  it('offers Retry and Remove on a recording whose upload failed, after the conversation was left and reopened, and retries it as the same message', async () => {
    service.failUploads = 1;
    const { rerender } = render(view());
    await ready();
    await sendInterview();

    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('upload-failed'));
    // The view is rebuilt for each conversation; the failed upload and its file outlive it.
    rerender(view({ sessionId: 's3' }));
    await waitFor(() => expect(screen.queryByTestId('recording-card')).toBeNull());
    rerender(view());
    const card = await screen.findByTestId('recording-card');
    await waitFor(() => expect(card.dataset.status).toBe('upload-failed'));
    expect(card.textContent).toContain('Recording processing failed. Retry or remove this request.');
    expect(within(card).getByRole('button', { name: 'Remove' })).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Retry' }));

    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
    const creates = service.requests.filter((r) => r.method === 'POST' && r.path === '/v1/recording-messages');
    expect(creates).toHaveLength(2);
    expect((creates[1]!.body as { requestId: string }).requestId).toBe((creates[0]!.body as { requestId: string }).requestId);
    expect(service.recordings).toHaveLength(1);
    expect(service.requests.filter((r) => r.path.endsWith('/source'))).toHaveLength(1);
  });

  // A recording the service held and then lost (it restarted, and keeps recordings in memory) is
  // not lost without a word: its card says it was not received and offers it again, or removes it.
  it.each([['Retry'], ['Remove']] as const)('says a held recording the service lost in a restart was not received, and %s acts on it', async (button) => {
    render(view());
    await ready();
    await sendInterview();
    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
    const first = service.recordings[0]!;
    // The service comes back without it.
    service.recordings = [];
    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('not-received'), { timeout: 3000 });
    const card = screen.getByTestId('recording-card');
    expect(card.textContent).toContain('This recording was not received: the service stopped before it took it. Send it again, or remove it.');
    expect(card.textContent).toContain('interview.m4a');
    fireEvent.click(within(card).getByRole('button', { name: button }));
    if (button === 'Retry') {
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
      const creates = service.requests.filter((r) => r.method === 'POST' && r.path === '/v1/recording-messages');
      expect(creates).toHaveLength(2);
      expect((creates[1]!.body as { requestId: string }).requestId).toBe(first.requestId);
      expect((creates[1]!.body as { text: string }).text).toBe('Summarise the interview');
      expect(screen.getAllByTestId('recording-card')).toHaveLength(1);
    } else {
      await waitFor(() => expect(screen.queryByTestId('recording-card')).toBeNull());
      expect(service.requests.filter((r) => r.path.endsWith('/remove'))).toHaveLength(0);
    }
  });

  // Retry pressed on a recording the service lost while the service is still coming back: the
  // resend fails, and the card stays, says so and offers Retry again, rather than vanish with the
  // only copy of the user's recording and instruction.
  it('keeps a lost recording\'s card, with Retry, when sending it again fails', async () => {
    render(view());
    await ready();
    await sendInterview();
    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
    service.recordings = [];
    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('not-received'), { timeout: 3000 });
    service.failing = ['/v1/recording-messages'];
    fireEvent.click(within(screen.getByTestId('recording-card')).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(service.requests.filter((r) => r.method === 'POST' && r.path === '/v1/recording-messages')).toHaveLength(2));
    // A listing or two later (they fail too: the service is not back yet).
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const card = screen.getByTestId('recording-card');
    expect(card.textContent).toContain('interview.m4a');
    expect(card.textContent).toContain('Summarise the interview');
    expect(within(card).getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  // Another account signs in while a recording is held: the service lists only that account's
  // recordings, so the first account's is absent, not lost. No card says the service did not
  // receive it, and once the first account is back, a restart that does lose it is still said so.
  it('does not call a held recording lost while another account is signed in', async () => {
    setIdentity('user-a');
    try {
      render(view());
      await ready();
      await sendInterview();
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
      const kept = service.recordings;
      setIdentity('user-b');
      service.recordings = [];
      await waitFor(() => expect(service.requests.filter((r) => r.method === 'GET' && r.path === '/v1/recording-messages').length).toBeGreaterThan(3), { timeout: 3000 });
      await new Promise((resolve) => setTimeout(resolve, 1100));
      expect(screen.queryByText('This recording was not received: the service stopped before it took it. Send it again, or remove it.')).toBeNull();
      setIdentity('user-a');
      service.recordings = kept;
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'), { timeout: 3000 });
      // The service restarts and loses it.
      service.recordings = [];
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('not-received'), { timeout: 3000 });
    } finally {
      setIdentity('');
    }
  });

  // A recording dropped in while a round runs, with its instruction typed: Send posts both as one
  // recording message (the service holds it until the round ends), none of it goes to the running
  // round as guidance, and the composer is left empty; a refused one keeps recording and draft.
  it.each([
    ['taken', 'Summarise the interview'],
    ['refused', 'Refuse me'],
  ] as const)('a recording with its instruction sent while a task runs travels as one recording message (%s)', async (how, instruction) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    socket().emit('assistant_delta', { text: 'Part one' });
    const recording = Object.assign(new File([new Uint8Array(64)], 'interview.m4a', { type: 'audio/mp4' }), { arrayBuffer: async () => new ArrayBuffer(64) });
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [recording] } });
    await screen.findByText('interview.m4a');
    const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: instruction } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(service.requests.filter((r) => r.method === 'POST' && r.path === '/v1/recording-messages')).toHaveLength(1));
    const posted = service.requests.find((r) => r.method === 'POST' && r.path === '/v1/recording-messages')!;
    expect(posted.body).toEqual(expect.objectContaining({ text: instruction, sessionId: 's1', entries: [expect.objectContaining({ name: 'interview.m4a' })] }));
    expect(socket().sent.filter((m) => (m as { type: string }).type === 'user_message')).toEqual([]);
    if (how === 'taken') {
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('processing'));
      expect(box.value).toBe('');
      expect(screen.queryByText('interview.m4a', { selector: '.composer *' })).toBeNull();
      return;
    }
    await screen.findByText('interview.m4a skipped — Another recording holds [redacted]');
    expect(box.value).toBe(instruction);
    expect(screen.getByText('interview.m4a')).toBeTruthy();
  });

  it('offers Remove on a recording left uploading by an earlier page, and then takes a new recording', async () => {
    service.recordings = [{ id: 'rec-old', requestId: 'r-old', sessionId: 's1', status: 'uploading', text: 'Earlier', entries: [{ name: 'old.m4a', source: null }], createdAt: '' }];
    render(view());
    await ready();
    const card = await screen.findByTestId('recording-card');
    await waitFor(() => expect(card.dataset.status).toBe('upload-stopped'));
    expect(card.textContent).toContain('The upload of this recording stopped. Remove it to send the recording again.');
    expect(within(card).queryByRole('button', { name: 'Retry' })).toBeNull();
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File([new Uint8Array(8)], 'first.wav')] } });
    await screen.findByText('This conversation already has a pending recording.');
    fireEvent.click(within(card).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByTestId('recording-card')).toBeNull());
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File([new Uint8Array(8)], 'second.wav')] } });
    await screen.findByText('second.wav');
    expect(service.requests).toContainEqual({ method: 'POST', path: '/v1/recording-messages/rec-old/remove', body: {} });
  });

  it('shows a recording another window is uploading as uploading, and as stopped once that window goes quiet', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const other = new BroadcastChannel(RECORDING_UPLOADS_CHANNEL);
    try {
      service.recordings = [{ id: 'rec-w2', requestId: 'r-w2', sessionId: 's1', status: 'uploading', text: 'From the other window', entries: [{ name: 'w2.m4a', source: null }], createdAt: '' }];
      other.postMessage({ window: 'w2', uploading: ['rec-w2'] });
      render(view());
      await ready();
      const card = await screen.findByTestId('recording-card');
      await act(async () => { await vi.advanceTimersByTimeAsync(1500); });
      expect(card.dataset.status).toBe('uploading');
      expect(within(card).queryByRole('button', { name: 'Remove' })).toBeNull();
      await act(async () => { await vi.advanceTimersByTimeAsync(UPLOAD_HEARTBEAT_MS * 3); });
      await waitFor(() => expect(card.dataset.status).toBe('upload-stopped'));
      expect(within(card).getByRole('button', { name: 'Remove' })).toBeTruthy();
    } finally {
      other.close();
      vi.useRealTimers();
    }
  });

  it('removes a recording whose upload failed', async () => {
    service.failUploads = 1;
    render(view());
    await ready();
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File([new Uint8Array(8)], 'memo.wav')] } });
    await screen.findByText('memo.wav');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('upload-failed'));
    fireEvent.click(within(screen.getByTestId('recording-card')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByTestId('recording-card')).toBeNull());
    expect(service.recordings).toEqual([]);
  });

  it('offers to send a failed recording again only to the account that sent it', async () => {
    service.failUploads = 1;
    setIdentity('user-a');
    try {
      render(view());
      await ready();
      fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File([new Uint8Array(8)], 'desk.wav')] } });
      await screen.findByText('desk.wav');
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(screen.getByTestId('recording-card').dataset.status).toBe('upload-failed'));
      expect(within(screen.getByTestId('recording-card')).getByRole('button', { name: 'Retry' })).toBeTruthy();
      // Another account signs in: its Retry would upload the first account's recording as itself.
      setIdentity('user-b');
      await waitFor(() => expect(within(screen.getByTestId('recording-card')).queryByRole('button', { name: 'Retry' })).toBeNull());
      expect(within(screen.getByTestId('recording-card')).getByRole('button', { name: 'Remove' })).toBeTruthy();
      setIdentity('user-a');
      await waitFor(() => expect(within(screen.getByTestId('recording-card')).getByRole('button', { name: 'Retry' })).toBeTruthy());
    } finally {
      setIdentity('');
    }
  });

  it('states an approval’s grants with their suffixes, and asks a bare step in a compact row', async () => {
    render(view());
    await ready();
    socket().emit(
      'permission_required',
      { name: 'schedule_task', reason: 'Run the weekly digest.', arguments: { schedule: '0 9 * * 1', grants: [{ name: 'Calendar', access: 'read' }, { name: 'Mail', approval_required: true }] } },
      { item_id: 'i1' },
    );
    const grants = await screen.findByTestId('approval-grants');
    expect([...grants.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Calendar — read-only', 'Mail — approval required on each run']);
    expect(screen.getByRole('button', { name: 'Allow once' })).toBeTruthy();

    socket().emit('turn_done', { status: 'completed' });
    socket().emit('permission_required', { name: 'bash', arguments: { command: 'ls' }, session_scope: true }, { item_id: 'i2' });
    const row = await screen.findByTestId('compact-approval');
    expect([...row.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Allow', 'Allow for this task', 'Deny and stop']);
    fireEvent.click(within(row).getByRole('button', { name: 'Allow' }));
    expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'approval', decision: 'once', item_id: 'i2' }));
  });
  it.each<[string, string, Record<string, unknown>, Record<string, unknown>]>([
    ['a question with nothing to answer with', 'question_requested', { question: 'Which?', options: [], allow_text: false }, { item_id: 'q1' }],
    ['an approval that names no item', 'permission_required', { name: 'bash', arguments: { command: 'ls' } }, {}],
  ])('offers Stop on %s', async (_name, type, data, ids) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit(type, data, ids);
    const card = await screen.findByText('This request cannot be answered here.');
    fireEvent.click(within(card.closest('section')!).getByRole('button', { name: 'Stop task' }));
    expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' }));
    expect(screen.getByTestId('round-status').textContent).toContain('Cancellation requested. Waiting for execution to stop.');
  });

  it('a Stop the service never answers asks it again what runs, and a round that ended ends the stopping', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the weather brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'user_message')).toBe(true));
      const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string };
      // The round had just ended: the service refuses the message as if one still ran.
      socket().emit('input_rejected', { code: 'TURN_ALREADY_RUNNING', request_id: sent.request_id });
      // The refused text came back to the composer; the user clears it and stops the round.
      await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief'));
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: '' } });
      fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
      expect(screen.getByTestId('round-status').textContent).toContain('Cancellation requested. Waiting for execution to stop.');
      const before = sockets.length;
      act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
      await waitFor(() => expect(sockets.length).toBe(before + 1));
      await ready();
      await waitFor(() => expect(screen.getByTestId('round-status').textContent).not.toContain('Cancellation requested'));
    } finally {
      vi.useRealTimers();
    }
  });

  // The service takes the Stop and runs on regardless. The recheck asks once what runs; the Stop is
  // not sent again, the view stops claiming a cancellation under way and says what is true, with
  // Stop offered again; the stream is not opened again every 15 s.
  it('a Stop the service took and ignored is asked about once, not sent again every 15 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
      fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
      const interrupts = () => sockets.flatMap((w) => w.sent).filter((m) => (m as { type: string }).type === 'interrupt').length;
      expect(interrupts()).toBe(1);
      socket().emit('assistant_delta', { text: 'Part one' });
      await waitAndRecheck();
      socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
      await screen.findByText(STOP_UNHEEDED);
      expect(screen.getByTestId('round-status').textContent).not.toContain('Cancellation requested');
      expect(round()).toBe('running');
      const opened = sockets.length;
      for (let n = 0; n < 4; n += 1) {
        act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
        await act(async () => undefined);
      }
      expect(sockets.length).toBe(opened);
      expect(interrupts()).toBe(1);
      // Stop pressed again asks again, once.
      fireEvent.click(screen.getByRole('button', { name: 'Stop task' }));
      expect(interrupts()).toBe(2);
      expect(screen.getByTestId('round-status').textContent).toContain('Cancellation requested. Waiting for execution to stop.');
    } finally {
      vi.useRealTimers();
    }
  });

  // A message waiting for the connection is not run only to be stopped: Stop keeps it back and
  // hands its text back, and the stop alone goes out.
  // Stop pressed while the connection is down waits for the connection; the user then looks at
  // another conversation and comes back. The user sees "Cancellation requested", and on coming back
  // the round still working, running to its end: the Stop they pressed never reached the service
  // (a message sent while connecting is carried over a visit elsewhere; the Stop is not).
  it('a Stop pressed while connecting reaches the service after the user looked at another conversation and came back', async () => {
    const { rerender, from } = await stopWhileDownAndLeave();
    rerender(view());
    await waitFor(() => expect(socket().url).toContain('s1'));
    await waitFor(() => expect(socket().readyState).toBe(1));
    const again = sockets.slice(from).filter((s) => s.url.includes('s1'));
    for (const s of again) s.emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    await waitFor(() => expect(again.flatMap((s) => s.sent)).toContainEqual(expect.objectContaining({ type: 'interrupt' })));
  });

  // The user presses Stop on a long round while the connection is down and looks at another task.
  // Meanwhile that round ends and a message sent from another window runs. Back in the task, the
  // stored thread is read first and shows the stopped round answered and the new message after it;
  // the page still sends the Stop it kept. A service that takes a Stop for whatever runs (the round
  // named is no part of its Stop) stops the new round: the user sees the work they asked for in the
  // other window end "stopped". Sound: a kept Stop whose round the page knows is over is not sent.
  it('in a task, a Stop kept for a round the stored thread shows over is not sent when the task is shown again', async () => {
    const { rerender } = await stopWhileDownAndLeave();
    service.messages = [
      { role: 'user', text: 'Write the long round', request_id: 'r1' },
      { role: 'assistant', text: 'Part one, part two.' },
      { role: 'user', text: 'Now the weather brief', request_id: 'w2' },
    ];
    const from = sockets.length;
    rerender(view({ isNew: false }));
    await screen.findByText('Now the weather brief');
    await screen.findByText('Part one, part two.');
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    socket().emit('assistant_delta', { text: 'The weather ', request_id: 'w2' });
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(sockets.slice(from).flatMap((s) => s.sent)).not.toContainEqual(expect.objectContaining({ type: 'interrupt' }));
  });

  // A long round "r1" runs in a task, and the user gives it guidance, which the service takes.
  async function guideLongRound() {
    const { rerender } = render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    socket().emit('assistant_delta', { text: 'Part one ', request_id: 'r1' });
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Keep it under a minute' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const guidance = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string; steering?: boolean };
    expect(guidance.steering).toBe(true);
    socket().emit('input_ack', { request_id: guidance.request_id });
    socket().emit('turn_start', { request_id: guidance.request_id, input: 'Keep it under a minute', steering: true });
    return { rerender, guidance };
  }

  // A long round runs and the user gives it guidance, which the service takes (and stores as a
  // message after the round's own). The connection drops; the user presses Stop and looks at
  // another task. Back in the task, the stored thread shows the round's message with only the
  // guidance after it, and the stream says the round runs. The page, which no longer remembers
  // that message was its own guidance, takes it for a later round, calls the Stop's round over and
  // spends the Stop: the round the user stopped runs on. Sound: guidance is no round of its own;
  // the kept Stop goes out, naming its round.
  it('in a task, a Stop kept for a round given guidance before the drop goes out when the task is shown again', async () => {
    const { rerender, guidance } = await guideLongRound();
    await dropConnection();
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    rerender(view({ sessionId: 's3' }));
    await waitFor(() => expect(socket().url).toContain('s3'));
    service.messages = [
      { role: 'user', text: 'Write the long round', request_id: 'r1' },
      { role: 'user', text: 'Keep it under a minute', request_id: guidance.request_id },
    ];
    const from = sockets.length;
    rerender(view({ isNew: false }));
    await screen.findByText('Keep it under a minute');
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, request_id: 'r1', execution: { state: 'running' } });
    await waitFor(() => expect(sockets.slice(from).flatMap((k) => k.sent)).toContainEqual(expect.objectContaining({ type: 'interrupt', request_id: 'r1' })));
  });

  // Guidance given in an earlier look at the task is the page's own too: the user gives the round
  // guidance, looks at another task and comes back (the thread read back keeps the guidance as a
  // plain message); then the connection drops and the user presses Stop. The read-back after the
  // drop shows the guidance after the round's message: that is no later round, and the Stop goes
  // out, naming its round.
  it('in a task, a Stop pressed after the drop on a round given guidance before the task was left and shown again goes out', async () => {
    const { rerender, guidance } = await guideLongRound();
    rerender(view({ sessionId: 's3' }));
    await waitFor(() => expect(socket().url).toContain('s3'));
    service.messages = [
      { role: 'user', text: 'Write the long round', request_id: 'r1' },
      { role: 'user', text: 'Keep it under a minute', request_id: guidance.request_id },
    ];
    rerender(view({ isNew: false }));
    await screen.findByText('Keep it under a minute');
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, request_id: 'r1', execution: { state: 'running' } });
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    await dropConnection();
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    const from = sockets.length - 1;
    socket().emit('ready', { conversation_mode: 'task', running: true, request_id: 'r1', execution: { state: 'running' } });
    await waitFor(() => expect(sockets.slice(from).flatMap((k) => k.sent)).toContainEqual(expect.objectContaining({ type: 'interrupt', request_id: 'r1' })));
  });

  // The user presses Stop on a long round while the connection is down and stays. Meanwhile the
  // round ends and a held recording's round starts, both unheard. Back, the stored thread read
  // back shows the round over and the recording's message after it: the Stop is spent, not sent
  // at all (a service that takes a Stop for whatever runs would stop the recording's round, which
  // the user never saw running); the recording's round shows running with Stop offered, and a new
  // press names it. A thread showing the round still running sends the Stop, naming it.
  it.each([
    ['over, a recording\'s message after it: the Stop is spent', 'over'],
    ['still running: the Stop goes out naming it', 'runs'],
  ] as const)('in a task, a Stop pressed while the connection is down, the stored thread showing its round %s', async (_case, how) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    socket().emit('assistant_delta', { text: 'Part one ', request_id: 'r1' });
    // Counted at the drop: on a busy machine the stream may open its next connection before the
    // Stop is pressed.
    const from = sockets.length;
    act(() => socket().onclose?.({}));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await screen.findByText('Cancellation requested. Waiting for execution to stop.');
    service.messages = how === 'over'
      ? [
        { role: 'user', text: 'Write the long round', request_id: 'r1' }, { role: 'assistant', text: 'Part one, part two.' },
        { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
      ]
      : [{ role: 'user', text: 'Write the long round', request_id: 'r1' }];
    await waitFor(() => expect(sockets.length).toBe(from + 1));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    const stops = () => sockets.slice(from).flatMap((s) => s.sent).filter((m) => (m as { type: string }).type === 'interrupt') as Array<{ request_id?: string }>;
    if (how === 'runs') {
      await waitFor(() => expect(stops().map((m) => m.request_id)).toEqual(['r1']));
      return;
    }
    await screen.findByText('Summarise the field report');
    await waitFor(() => expect(screen.queryByText('Cancellation requested. Waiting for execution to stop.')).toBeNull());
    expect(round()).toBe('running');
    expect(stops()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(stops().map((m) => m.request_id)).toEqual(['recording-7']));
  });

  // A task is opened while its round runs and the stream is still connecting: the stored thread,
  // read at once, shows the round's message with nothing after it, and the user presses Stop
  // before the stream is ready. The page holds the Stop for a read of the stored thread, but the
  // read was the opening one, already answered, and no gap follows to read again: the stream says
  // the round runs and the Stop does not go out (nor what is sent after it) until the page gives
  // up waiting for an answer to it and asks again on a new connection, while the round runs on.
  // Sound: the Stop goes out once the stream is ready.
  it('a Stop pressed while a task opened on its running round is still connecting goes out once the stream is ready', async () => {
    service.messages = [{ role: 'user', text: 'Write the long round', request_id: 'r1' }];
    render(view({ sessionId: 's7', isNew: false }));
    await screen.findByText('Write the long round');
    await waitFor(() => expect(service.requests.some((r) => r.path === '/v1/sessions/s7/messages')).toBe(true));
    expect(screen.getByText('Connecting…')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, request_id: 'r1', execution: { state: 'running' } });
    await act(async () => { await new Promise((r) => setTimeout(r, 100)); });
    expect(sockets.flatMap((k) => k.sent)).toContainEqual(expect.objectContaining({ type: 'interrupt' }));
  });

  it('a Stop while a message waits for the connection keeps the message back and gives its text back', async () => {
    render(view());
    await waitFor(() => expect(socket().readyState).toBe(1));
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the weather brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(screen.getAllByTestId('user-message')).toHaveLength(1);
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief'));
    expect(screen.queryAllByTestId('user-message')).toHaveLength(0);
    expect(round()).toBe('stopped');
    await ready();
    expect(socket().sent.map((m) => (m as { type: string }).type)).toEqual(['interrupt']);
    expect(screen.queryByRole('button', { name: 'Stop task' })).toBeNull();
  });

  // The round ended while the connection was down: the answer streams no more, and what the
  // stream missed is read back from the stored conversation, so the answer is shown whole, once.
  it.each([
    ['a chat', 'chat', false],
    ['a task', 'task', false],
    ['a chat, from the stored conversation,', 'chat', true],
    ['a task, from the stored conversation,', 'task', true],
  ] as const)('in %s an answer cut off by a dropped connection stops streaming once the service says nothing runs', async (_, mode, stored) => {
    const turnsDone: string[] = [];
    render(view({ mode, onTurnDone: () => turnsDone.push('done') }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tell me about the tides' });
    socket().emit('assistant_delta', { text: 'The tides are' });
    if (stored) socket().emit('memory_saved', { id: 'm1', summary: 'Likes tide tables' });
    const before = sockets.length;
    act(() => socket().onclose?.({}));
    if (stored) {
      service.messages = [
        { role: 'user', text: 'An earlier question', request_id: 'r0' },
        { role: 'assistant', text: 'An earlier answer.' },
        { role: 'user', text: 'Tell me about the tides', request_id: 'r1' },
        { role: 'assistant', text: 'The tides are driven by the moon.' },
      ];
    }
    await waitFor(() => expect(sockets.length).toBe(before + 1));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: mode, running: false, execution: { state: 'completed' } });
    expect(document.querySelector('[data-streaming="true"]')).toBeNull();
    if (mode === 'chat') expect(screen.getByRole('button', { name: 'Regenerate' })).toBeTruthy();
    if (!stored) return;
    await screen.findByText('The tides are driven by the moon.');
    expect(screen.queryByText('The tides are')).toBeNull();
    // The stored conversation is shown whole, each message once.
    expect(screen.getAllByText('An earlier answer.')).toHaveLength(1);
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['An earlier question', 'Tell me about the tides']);
    expect(screen.getByTestId('memory-note').textContent).toContain('Likes tide tables');
    expect(turnsDone).toEqual(['done']);
  });

  // A retry has no request id: a second one is a second paid round.
  it.each([['a chat', 'chat'], ['a task', 'task']] as const)('in %s a double-clicked Retry runs the round again once, and a new failure offers it again', async (_, mode) => {
    render(view({ mode }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' });
    const retries = () => socket().sent.filter((m) => (m as { type: string }).type === 'retry').length;
    const button = await screen.findByRole('button', { name: 'Retry' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(retries()).toBe(1));
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    socket().emit('turn_start', { request_id: 'retry-1', input: 'Go' });
    socket().emit('turn_end', { status: 'error', message: 'The model timed out again.' });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(retries()).toBe(2));
  });

  // The service drops the retry: no round starts, nothing is said. After the Stop's wait the view
  // asks what runs; a round it did start keeps running, none fails the retry with Retry offered.
  // A Stop pressed during that wait ends it as a stop, asked once.
  it.each([
    ['nothing runs: the retry fails and Retry is offered again', 'failed'],
    ['only the conversation\'s own news came meanwhile: the retry still fails', 'news'],
    ['the round runs after all: it stays running', 'running'],
    ['Stop is pressed meanwhile: the round ends stopped, not as a retry it did not take up', 'stopped'],
  ] as const)('a Retry the service never answers: %s', async (_case, outcome) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const round = () => document.querySelector('.conversation')?.getAttribute('data-round');
    const running = outcome === 'running';
    try {
      render(view());
      await ready();
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
      socket().emit('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' });
      fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'retry')).toBe(true));
      expect(round()).toBe('running');
      // A title or a model change says nothing of the retry.
      if (outcome === 'news') {
        socket().emit('session_title', { title: 'Go on' });
        socket().emit('model_changed', { model: 'm-2' });
      }
      if (outcome === 'stopped') {
        fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
        expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' }));
      }
      const before = sockets.length;
      await waitAndRecheck();
      socket().emit('ready', { conversation_mode: 'task', running, execution: { state: running ? 'running' : outcome === 'stopped' ? 'cancelled' : 'failed' } });
      if (running) {
        expect(round()).toBe('running');
        expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
      } else if (outcome === 'stopped') {
        await waitFor(() => expect(screen.getByTestId('round-status').textContent).not.toContain('Cancellation requested'));
        // Neither wait opens the stream a second time.
        act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
        expect(sockets.length).toBe(before + 1);
        expect(screen.queryByText('The service did not take up the retry. Retry again, or send another message.')).toBeNull();
        expect(round()).toBe('stopped');
      } else {
        await screen.findByText('The service did not take up the retry. Retry again, or send another message.');
        expect(round()).toBe('failed');
        fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
        await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'retry')).toBe(true));
      }
    } finally {
      vi.useRealTimers();
    }
  });

  // A round's start delivered again once the round is over is no new round: nothing waits on it.
  // A retry asked here runs the last message again under its own request id, and is shown running.
  it.each([
    ['after it completed', 'completed', false],
    ['after it was stopped', 'stopped', false],
    ['after a retried round completed', 'completed', true],
  ] as const)('a round started again by a repeated turn_start %s stays over, and the next message starts a round', async (_case, end, retried) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    if (retried) {
      await failAndRetry(false);
      // The retried round carries the message's own id, and runs.
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
      socket().emit('assistant_delta', { text: 'Going' });
      expect(round()).toBe('running');
      expect(screen.getByText('Going')).toBeTruthy();
    }
    if (end === 'stopped') socket().emit('interrupted');
    else socket().emit('turn_done', { status: 'completed' });
    expect(round()).toBe(end);
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    expect(round()).toBe(end);
    expect(screen.queryByRole('button', { name: 'Stop task' })).toBeNull();
    expect(screen.getAllByTestId('user-message')).toHaveLength(1);
    // What the user writes next is a new round, not guidance for a round that does not run.
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Next' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Next' })));
    expect(socket().sent.find((m) => (m as { text?: string }).text === 'Next')).not.toHaveProperty('steering');
  });

  // A finished round whose start is delivered again after a new connection said nothing runs is
  // still over: only a round not yet started here starts.
  it('a round started again by a repeated turn_start after a reconnect that found nothing running stays over', async () => {
    render(view());
    await ready();
    completeRound('r1', 'Go', 'Done.');
    await dropConnection();
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    expect(round()).not.toBe('running');
    expect(screen.queryByRole('button', { name: 'Stop task' })).toBeNull();
  });

  // A round the service had not started when the page last heard of it is not over: its start,
  // however late, runs it, with Stop beside it.
  it.each([
    ['a stored message the page opened on', 'stored'],
    ['a message acknowledged before the connection dropped', 'acknowledged'],
  ] as const)('the late start of %s runs its round', async (_case, how) => {
    let id = 'r0';
    if (how === 'stored') {
      service.messages = [{ role: 'user', text: 'Draft the weather brief', request_id: id }];
      render(view({ sessionId: 's5', isNew: false }));
      await screen.findByText('Draft the weather brief');
      await ready();
    } else {
      render(view());
      await ready();
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the weather brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message' })));
      id = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
      socket().emit('input_ack', { request_id: id });
      await dropConnection();
      await ready();
    }
    expect(round()).toBe('idle');
    socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
    expect(round()).toBe('running');
    expect(screen.getByRole('button', { name: 'Stop task' })).toBeTruthy();
    expect(screen.getAllByTestId('user-message')).toHaveLength(1);
  });

  // A message the service acknowledged and then lost (it died or restarted before it ran it): once
  // a new connection says nothing runs and nothing ended there, the stored thread says what became
  // of it. Not stored, it shows as not received: Retry sends it again under its own request id,
  // Remove hands it back to the composer whole, and a late start of it still runs it. Stored with
  // nothing after it, its round was lost: it failed, with Retry.
  describe('a message acknowledged before the service went away', () => {
    const NOT_RECEIVED = 'This message was not received: the service stopped before it took it. Send it again, or remove it.';
    const LOST = 'This round did not complete. Review the notices and existing results before retrying.';
    // The rendered view, for showing another conversation and coming back.
    let shown: ReturnType<typeof render>;
    async function sendAcknowledged(text: string, labels: { message: string; send: string } = { message: 'Message', send: 'Send' }): Promise<string> {
      shown = render(view());
      await ready();
      fireEvent.change(screen.getByRole('textbox', { name: labels.message }), { target: { value: text } });
      fireEvent.click(screen.getByRole('button', { name: labels.send }));
      await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message' })));
      const id = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
      socket().emit('input_ack', { request_id: id });
      await dropConnection();
      return id;
    }
    const reads = () => service.requests.filter((r) => r.path === '/v1/sessions/s1/messages').length;
    // A reload: the page's memory is gone, what is stored on this computer is not; the service
    // has stored nothing of the conversation, and the task is opened again.
    function reloadNothingStored() {
      const stored = Object.entries(localStorage);
      cleanup();
      forgetComposers();
      for (const [key, value] of stored) localStorage.setItem(key, value);
      service.messages = [];
      render(view({ isNew: false }));
    }

    it.each([
      ['Retry sends it again under its own request id', 'retry'],
      ['Remove hands it back to the composer', 'remove'],
      ['its late start runs it after all', 'late'],
    ] as const)('not stored: it shows as not received; %s', async (_case, then) => {
      const id = await sendAcknowledged('Draft the weather brief');
      await ready();
      await screen.findByTestId('message-not-received');
      expect(screen.getByTestId('message-not-received').textContent).toContain(NOT_RECEIVED);
      expect(screen.getAllByTestId('user-message')).toHaveLength(1);
      // No round of it was lost: the one Retry is the message's own.
      expect(screen.queryByText(LOST)).toBeNull();
      expect(screen.getAllByRole('button', { name: 'Retry' })).toHaveLength(1);
      const card = within(screen.getByTestId('message-not-received'));
      if (then === 'retry') {
        const before = socket().sent.length;
        fireEvent.click(card.getByRole('button', { name: 'Retry' }));
        expect(socket().sent.slice(before)).toEqual([expect.objectContaining({ type: 'user_message', request_id: id, text: 'Draft the weather brief' })]);
        expect(round()).toBe('running');
        expect(screen.queryByTestId('message-not-received')).toBeNull();
        socket().emit('input_ack', { request_id: id });
        socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
        expect(round()).toBe('running');
        expect(screen.getAllByTestId('user-message')).toHaveLength(1);
      } else if (then === 'remove') {
        fireEvent.click(card.getByRole('button', { name: 'Remove' }));
        expect(screen.queryAllByTestId('user-message')).toHaveLength(0);
        expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief');
      } else {
        socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
        expect(round()).toBe('running');
        expect(screen.queryByTestId('message-not-received')).toBeNull();
        expect(screen.getAllByTestId('user-message')).toHaveLength(1);
      }
    });

    // The card says the service lost the message; the user looks at another task and comes back.
    // The user sees the thread without the message and no card: what they wrote is gone without a
    // word, and nothing offers to send it again. Sound: the card stays, with Retry and Remove (or the
    // text waits in the composer), until the user acts on it.
    it('not stored: the card is still there after the user looked at another task and came back', async () => {
      await sendAcknowledged('Draft the weather brief');
      await ready();
      await screen.findByTestId('message-not-received');
      shown.rerender(view({ sessionId: 's3' }));
      await waitFor(() => expect(socket().url).toContain('s3'));
      shown.rerender(view({ isNew: false }));
      await waitFor(() => expect(socket().url).toContain('s1'));
      await ready();
      await waitFor(() => expect(reads()).toBeGreaterThan(0));
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
      const composer = (screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value;
      expect(screen.queryByTestId('message-not-received') !== null || composer === 'Draft the weather brief').toBe(true);
    });

    // Remove hands the message back to the composer; then its start arrives after all and its round
    // runs. The user sees the round running for the message and the same text still in the composer
    // as if unsent: one press of Send orders the same work a second time. Sound: once its round runs,
    // the message is in the thread once and not also waiting in the composer.
    it('not stored: a late start after Remove leaves the running message out of the composer', async () => {
      const id = await sendAcknowledged('Draft the weather brief');
      await ready();
      const card = within(await screen.findByTestId('message-not-received'));
      fireEvent.click(card.getByRole('button', { name: 'Remove' }));
      expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief');
      socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
      socket().emit('assistant_delta', { text: 'The weather ', request_id: id });
      expect(round()).toBe('running');
      const inComposer = (screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value === 'Draft the weather brief';
      expect(screen.queryAllByTestId('user-message').length + (inComposer ? 1 : 0)).toBe(1);
    });

    // The page is reloaded while the card shows (or the task was closed with the window): what
    // this computer kept brings the card back with the task, and Retry sends the message as it
    // first went out. A message the service has stored by then was received after all: no card,
    // and nothing is kept for it any longer.
    it.each([
      ['still not stored: the card is back, and Retry sends it as it first went out', false],
      ['stored by then: received after all, no card and nothing kept', true],
    ] as const)('not stored, then the page reloaded: %s', async (_case, storedSince) => {
      const id = await sendAcknowledged('Draft the weather brief');
      await ready();
      await screen.findByTestId('message-not-received');
      const first = sockets.flatMap((k) => k.sent).find((m) => (m as { type: string }).type === 'user_message');
      const kept = Object.entries(localStorage).filter(([key]) => key.startsWith('kelvanto:not-received:'));
      expect(kept).toHaveLength(1);
      // What is kept for a conversation, as stored.
      const keptNow = () => JSON.parse(localStorage.getItem(kept[0]![0]) ?? '{}') as Record<string, unknown>;
      // A reload: the page's memory is gone, what is stored on this computer is not.
      cleanup();
      forgetComposers();
      for (const [key, value] of kept) localStorage.setItem(key, value);
      // The stored thread holds an earlier round; the lost message stands below it, as it was.
      const earlier = [{ role: 'user', text: 'Draft the morning brief', request_id: 'r-old' }, { role: 'assistant', text: 'The morning brief.' }];
      service.messages = storedSince ? [...earlier, { role: 'user', text: 'Draft the weather brief', request_id: id }] : earlier;
      render(view({ isNew: false }));
      await waitFor(() => expect(reads()).toBeGreaterThan(0));
      await ready();
      if (storedSince) {
        await screen.findByText('Draft the weather brief');
        expect(screen.getAllByTestId('user-message')).toHaveLength(2);
        await waitFor(() => expect(keptNow()).toEqual({}));
        expect(screen.queryByTestId('message-not-received')).toBeNull();
        return;
      }
      const card = within(await screen.findByTestId('message-not-received'));
      expect(screen.getAllByTestId('user-message').map((m) => m.textContent?.slice(0, 23))).toEqual(['Draft the morning brief', 'Draft the weather brief']);
      const before = socket().sent.length;
      fireEvent.click(card.getByRole('button', { name: 'Retry' }));
      expect(socket().sent.slice(before)).toEqual([first]);
      expect(screen.queryByTestId('message-not-received')).toBeNull();
      expect(round()).toBe('running');
      // Kept until the service has it (a reload before would lose it); acknowledged, it waits no
      // more on this computer: the next reload shows no card.
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(Object.keys(keptNow())).toHaveLength(1);
      socket().emit('input_ack', { request_id: id });
      await waitFor(() => expect(keptNow()).toEqual({}));
    });

    // The card shows; the connection drops again (the service is restarting once more) and the user
    // presses Retry: the message waits for the connection. The page is reloaded before it comes
    // back. The user sees the thread without the message and no card: Retry forgot what this
    // computer kept before the service had taken anything, and the message was only in the page's
    // memory. Sound: what Retry sends stays kept on this computer until the service acknowledges
    // it, so a reload brings back the card (or the text) as it did before Retry.
    it('not stored: Retry pressed while the connection is down, then the page reloaded, keeps the message', async () => {
      await sendAcknowledged('Draft the weather brief');
      await ready();
      await screen.findByTestId('message-not-received');
      await dropConnection();
      fireEvent.click(within(screen.getByTestId('message-not-received')).getByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(screen.queryByTestId('message-not-received')).toBeNull());
      expect(sockets.flatMap((k) => k.sent).filter((m) => (m as { type: string }).type === 'user_message')).toHaveLength(1);
      reloadNothingStored();
      await waitFor(() => expect(reads()).toBeGreaterThan(0));
      await ready();
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
      const composer = (screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value;
      expect(screen.queryByTestId('message-not-received') !== null || composer === 'Draft the weather brief').toBe(true);
    });

    // A message with a file is acknowledged and then lost; the card shows, and the page is
    // reloaded (or the window closed and opened again). The card comes back, and the user presses
    // Remove to edit the message: the text goes back to the composer, the file does not, and nothing
    // says so; sent again, the message goes without the file the user attached. Before the reload,
    // Remove gives back both. Sound: Remove hands back the message whole, its files too.
    // Two windows of the page show the task with the card; the user removes the message in the
    // other one (its text goes back to that composer). Here the card stayed, and its Retry sent the
    // message the user had taken back.
    it('not stored: Remove in another window takes the card away here too', async () => {
      await sendAcknowledged('Draft the weather brief');
      await ready();
      await screen.findByTestId('message-not-received');
      const key = Object.keys(localStorage).find((k) => k.startsWith('kelvanto:not-received:v1'))!;
      const oldValue = localStorage.getItem(key);
      // A change of the store that leaves the message in it takes nothing away.
      window.dispatchEvent(new StorageEvent('storage', { key, oldValue, newValue: oldValue, storageArea: localStorage }));
      expect(screen.getByTestId('message-not-received')).toBeTruthy();
      localStorage.setItem(key, '{}');
      window.dispatchEvent(new StorageEvent('storage', { key, oldValue, newValue: '{}', storageArea: localStorage }));
      await waitFor(() => expect(screen.queryByTestId('message-not-received')).toBeNull());
      expect(screen.queryAllByTestId('user-message')).toHaveLength(0);
      expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
      expect(localStorage.getItem(key)).not.toContain('Draft the weather brief');
    });

    it('not stored, then the page reloaded: Remove hands back the message with its file', async () => {
      render(view());
      await ready();
      fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File(['facts'], 'notes.txt', { type: 'text/plain' })] } });
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the weather brief' } });
      await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message' })));
      const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string; attachments?: unknown[] };
      expect(sent.attachments).toHaveLength(1);
      socket().emit('input_ack', { request_id: sent.request_id });
      await dropConnection();
      await ready();
      await screen.findByTestId('message-not-received');
      reloadNothingStored();
      await ready();
      fireEvent.click(within(await screen.findByTestId('message-not-received')).getByRole('button', { name: 'Remove' }));
      await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief'));
      expect(screen.queryAllByTestId('attachment-chip').map((c) => c.textContent)).toEqual([expect.stringContaining('notes.txt')]);
    });

    // The file's contents are over what this computer may store: the message is kept without them,
    // and after a reload its card names what is missing and offers only Remove (sent again without
    // its file it would not be the message the user wrote).
    it('not stored, its file too large to keep, then the page reloaded: the card asks for the file again', async () => {
      render(view());
      await ready();
      fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File(['facts'], 'notes.txt', { type: 'text/plain' })] } });
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the weather brief' } });
      await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
      const write = Storage.prototype.setItem;
      const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
        if (value.includes('data:')) throw new DOMException('full', 'QuotaExceededError');
        write.call(this, key, value);
      });
      try {
        fireEvent.click(screen.getByRole('button', { name: 'Send' }));
        await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message' })));
        const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string };
        socket().emit('input_ack', { request_id: sent.request_id });
        await dropConnection();
        await ready();
        await screen.findByTestId('message-not-received');
      } finally {
        full.mockRestore();
      }
      reloadNothingStored();
      await ready();
      const card = within(await screen.findByTestId('message-not-received'));
      expect(card.getByText(/attach them again/)).toBeTruthy();
      expect(card.queryByRole('button', { name: 'Retry' })).toBeNull();
      fireEvent.click(card.getByRole('button', { name: 'Remove' }));
      await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief'));
    });

    // A week on, the files' contents leave this computer at the next read of the task list: the card
    // says they must be attached again; before that, the message is kept whole.
    it.each([
      ['a day', 24 * 60 * 60 * 1000, false],
      ['eight days', 8 * 24 * 60 * 60 * 1000, true],
    ] as const)('not stored, kept for %s: its files\' contents are dropped only after a week', async (_case, age, dropped) => {
      const outgoing = { type: 'user_message', request_id: 'r-lost', text: 'Draft the weather brief', attachments: [{ name: 'notes.txt', mime_type: 'text/plain', data: 'data:text/plain;base64,ZmFjdHM=' }] };
      const kept = { requestId: 'r-lost', text: outgoing.text, attachments: ['notes.txt'], outgoing, files: [{ name: 'notes.txt', size: 5, transport: 'inline' }], keptAt: Date.now() - age };
      const key = 'kelvanto:not-received:v1:';
      localStorage.setItem(key, JSON.stringify({ s2: { mode: 'task', agent: 'cowork', workspace: '', messages: [kept] } }));
      followListedConversations(new Set());
      expect(localStorage.getItem(key)!.includes('data:')).toBe(!dropped);
      render(view({ sessionId: 's2', isNew: false }));
      await ready();
      const card = within(await screen.findByTestId('message-not-received'));
      expect(card.queryByText(/attach them again/) !== null).toBe(dropped);
      expect(card.queryByRole('button', { name: 'Retry' }) === null).toBe(dropped);
    });

    // Remove, then the message's start arrives after all: the round runs it as sent. The text Remove
    // put back leaves the composer (one Send would order the work twice); text the user changed
    // since stays, and one short notice says the message was received after all.
    it.each([
      ['left as Remove put it back, leaves the composer', 'en-US', null, ''],
      ['changed since, stays, with a notice', 'en-US', 'Draft the weather brief for Monday', 'The message you removed was received after all and is running. Your edited text stays here.'],
      ['changed since, stays, with a notice in Chinese', 'zh-CN', 'Draft the weather brief for Monday', '你移除的消息最终已被接收，正在运行。你修改后的文字仍保留在这里。'],
    ] as const)('not stored, removed, then started after all: the text %s', async (_case, locale, edited, notice) => {
      localStorage.setItem('kelvanto:locale:v1', locale);
      const labels = locale === 'zh-CN' ? { message: '消息', send: '发送', remove: '移除' } : { message: 'Message', send: 'Send', remove: 'Remove' };
      const id = await sendAcknowledged('Draft the weather brief', labels);
      await ready();
      fireEvent.click(within(await screen.findByTestId('message-not-received')).getByRole('button', { name: labels.remove }));
      const composer = () => screen.getByRole('textbox', { name: labels.message }) as HTMLTextAreaElement;
      if (edited !== null) fireEvent.change(composer(), { target: { value: edited } });
      socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
      expect(round()).toBe('running');
      expect(screen.getAllByTestId('user-message')).toHaveLength(1);
      expect(composer().value).toBe(edited ?? '');
      if (notice === '') expect(screen.queryByTestId('attachment-notes')).toBeNull();
      else expect(screen.getByText(notice)).toBeTruthy();
    });

    // Remove, then Send with the text (and files) unchanged: it is the same message, so it goes under
    // its own request id and its late start runs the work once, with no notice of edited text;
    // changed, it is a new message.
    it.each([
      ['unchanged goes under its own request id', '', true],
      ['changed goes as a new message', ' for Monday', false],
    ] as const)('not stored, removed, then sent again: the text %s', async (_case, added, same) => {
      const id = await sendAcknowledged('Draft the weather brief');
      await ready();
      fireEvent.click(within(await screen.findByTestId('message-not-received')).getByRole('button', { name: 'Remove' }));
      const composer = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
      fireEvent.change(composer, { target: { value: composer.value + added } });
      const before = socket().sent.length;
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent.slice(before)).toContainEqual(expect.objectContaining({ type: 'user_message' })));
      const again = socket().sent.slice(before).find((m) => (m as { type: string }).type === 'user_message') as { request_id: string };
      expect(again.request_id === id).toBe(same);
      socket().emit('turn_start', { request_id: id, input: 'Draft the weather brief' });
      if (same) expect(screen.queryByText(RECEIVED_AFTER_ALL)).toBeNull();
      expect(screen.getAllByTestId('user-message')).toHaveLength(same ? 1 : 2);
    });

    it('stored with nothing after it: its round was lost, and offers Retry', async () => {
      const id = await sendAcknowledged('Draft the weather brief');
      service.messages = [{ role: 'user', text: 'Draft the weather brief', request_id: id }];
      await ready();
      await screen.findByText(LOST);
      expect(round()).toBe('failed');
      expect(screen.queryByTestId('message-not-received')).toBeNull();
      expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    });

    // The service's account is not whole while it says a round runs, or that one ended there: the
    // message is not called not received (its start, or the replayed end, still tells).
    it.each([
      ['a round runs', { running: true, execution: { state: 'running' } }],
      ['a round ended there', { running: false, execution: { state: 'completed' } }],
    ] as const)('while the service says %s, nothing is judged from the stored thread', async (_case, said) => {
      await sendAcknowledged('Draft the weather brief');
      socket().emit('ready', { conversation_mode: 'task', ...said });
      await waitFor(() => expect(reads()).toBe(1));
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(screen.queryByTestId('message-not-received')).toBeNull();
    });
  });

  // A piece naming a round the page has no message for is an old round's, delivered late, or one
  // of a round whose start was missed: it waits aside while the stored thread is read, which says
  // which. Over, it is dropped; running, the round starts and streams what was held and what
  // follows, before its end.
  it.each([
    ['an old round answered long ago: dropped, nothing runs', 'over'],
    ['a recording\'s round whose start was missed: it streams before its end', 'runs'],
  ] as const)('a piece of a round the page has no message for: %s', async (_case, how) => {
    render(view());
    await ready();
    completeRound('r1', 'Go', 'Done.');
    const reads = () => service.requests.filter((r) => r.path === '/v1/sessions/s1/messages').length;
    const earlier = [{ role: 'user', text: 'Earlier', request_id: 'old-1' }, { role: 'assistant', text: 'Earlier answer' }];
    const mine = [{ role: 'user', text: 'Go', request_id: 'r1' }, { role: 'assistant', text: 'Done.' }];
    const recording = [{ role: 'user', text: 'Transcribe this recording.', request_id: 'rec-1' }];
    service.messages = how === 'over' ? [...earlier, ...mine] : [...mine, ...recording];
    const named = how === 'over' ? 'old-1' : 'rec-1';
    socket().emit('assistant_delta', { text: 'Late words ', seq: 0, request_id: named });
    // Held aside while the thread is read: nothing of it shows, nothing starts yet.
    expect(screen.queryByText(/Late words/)).toBeNull();
    expect(round()).toBe('completed');
    await waitFor(() => expect(reads()).toBe(1));
    if (how === 'over') {
      await screen.findByText('Earlier answer');
      expect(screen.queryByText(/Late words/)).toBeNull();
      expect(round()).toBe('completed');
      expect(screen.queryByRole('button', { name: 'Stop task' })).toBeNull();
      return;
    }
    await waitFor(() => expect(round()).toBe('running'));
    expect(screen.getByText('Transcribe this recording.')).toBeTruthy();
    socket().emit('assistant_delta', { text: 'and more', seq: 1, request_id: named });
    const answers = screen.getAllByTestId('assistant-message');
    expect(answers.at(-1)!.getAttribute('data-streaming')).toBe('true');
    expect(answers.at(-1)!.textContent).toContain('Late words and more');
    expect(screen.getByRole('button', { name: 'Stop task' })).toBeTruthy();
    socket().emit('assistant_message', { text: 'Late words and more.', request_id: named });
    socket().emit('turn_done', { status: 'completed', request_id: named });
    expect(round()).toBe('completed');
    expect(screen.getAllByTestId('assistant-message').map((a) => a.textContent?.trim())).toEqual(['Done.', 'Late words and more.']);
  });

  // A round fails and the user presses Retry; the connection drops, and the retry (under the
  // service's own id) runs and completes unheard. Its answer and end come on the new connection,
  // held until the stored thread says whose they are; meanwhile a held recording's round starts.
  // The user saw the recording's round end at once with the retry's end, Stop gone while it ran.
  it('a retry\'s end heard after a drop, held for the stored thread, does not end the recording\'s round that started after it', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit('turn_end', { status: 'aborted', request_id: 'r1' });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'retry' })));
    await dropConnection();
    const read = deferred<void>();
    service.messagesHeld = read.promise;
    service.messages = [
      { role: 'user', text: 'Go', request_id: 'r1' }, { role: 'assistant', text: 'Second try worked.' },
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
    ];
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    socket().emit('assistant_message', { text: 'Second try worked.', request_id: 'svc-4' });
    socket().emit('turn_done', { status: 'completed', request_id: 'svc-4' });
    socket().emit('turn_start', { request_id: 'recording-7', input: 'Summarise the field report' });
    await answerRead(read);
    await screen.findByText('Second try worked.');
    expect(round()).toBe('running');
    expect(screen.getByRole('button', { name: 'Stop task' })).toBeTruthy();
    expect(screen.getAllByText('Second try worked.')).toHaveLength(1);
  });

  // A recording's round whose start was missed streams and ends while the read of the stored
  // thread that would place it gets no answer (a busy service). The user sees the recording's answer
  // never appear, however long they wait: its pieces and end stay held aside, and Stop is never
  // offered for it. Sound: a read that gives no answer within a time limit fails like any failed
  // read, and what was held is placed by position: the answer shows once.
  it('the answer of a round the page has no message for shows when the read that would place it never answers', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      completeRound('r1', 'Go', 'Done.');
      service.messagesHeld = new Promise<void>(() => undefined);
      socket().emit('assistant_delta', { text: 'Late words ', seq: 0, request_id: 'rec-1' });
      socket().emit('assistant_message', { text: 'Late words and more.', request_id: 'rec-1' });
      socket().emit('turn_done', { status: 'completed', request_id: 'rec-1' });
      await waitFor(() => expect(service.requests.some((r) => r.path === '/v1/sessions/s1/messages')).toBe(true));
      await act(async () => { await vi.advanceTimersByTimeAsync(120_000); });
      expect(screen.getAllByText('Late words and more.')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  // The same read answering after the time limit, once what was held was placed: its late answer
  // (the thread holding the recording's message and answer) changes nothing: the answer shows
  // once, and the round, ended once, stays ended with no second end or notice.
  it('the read that would place a round the page has no message for, answering after the time limit, changes nothing', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      completeRound('r1', 'Go', 'Done.');
      let answer = () => undefined as void;
      service.messagesHeld = new Promise<void>((r) => { answer = r; });
      service.messages = [
        { role: 'user', text: 'Go', request_id: 'r1' }, { role: 'assistant', text: 'Done.' },
        { role: 'user', text: 'Transcribe this recording.', request_id: 'rec-1' }, { role: 'assistant', text: 'Late words and more.' },
      ];
      socket().emit('assistant_delta', { text: 'Late words ', seq: 0, request_id: 'rec-1' });
      socket().emit('assistant_message', { text: 'Late words and more.', request_id: 'rec-1' });
      socket().emit('turn_done', { status: 'completed', request_id: 'rec-1' });
      await waitFor(() => expect(service.requests.some((r) => r.path === '/v1/sessions/s1/messages')).toBe(true));
      expect(screen.queryByText('Late words and more.')).toBeNull();
      await act(async () => { await vi.advanceTimersByTimeAsync(SETTLING_READ_LIMIT_MS); });
      const shown = () => screen.getAllByTestId('assistant-message').map((a) => a.textContent?.trim());
      expect(shown()).toEqual(['Done.', 'Late words and more.']);
      await act(async () => { answer(); await vi.advanceTimersByTimeAsync(1_000); });
      expect(shown()).toEqual(['Done.', 'Late words and more.']);
      expect(round()).toBe('completed');
      expect(screen.queryAllByRole('alert')).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  // The start of the round under way, delivered again, is the same round: its to-dos stay, and a
  // Stop the user asked for is still awaited.
  it('a repeated turn_start in the middle of a round keeps its to-dos and the Stop asked for', async () => {
    render(view({ panelOpen: true }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit('todo_updated', { todos: [{ content: 'Read the rota', status: 'in_progress' }] });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    expect(screen.getByTestId('round-status').textContent).toContain('Cancellation requested. Waiting for execution to stop.');
    expect(screen.getByTestId('todo-list').textContent).toContain('Read the rota');
    expect(screen.getAllByTestId('user-message')).toHaveLength(1);
  });

  // Guidance joins the round it steers: a retry of that round, under the round's own id, runs,
  // even when it starts after a new connection judged it not taken up.
  it('a retried round that had guidance runs when it starts late, with its progress shown', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Shorter, please' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', steering: true })));
    socket().emit('input_ack', { request_id: (socket().sent.find((m) => (m as { steering?: boolean }).steering) as { request_id: string }).request_id });
    await failAndRetry(false);
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'failed' } });
    await screen.findByText(RETRY_UNANSWERED);
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit('assistant_delta', { text: 'Going' });
    expect(round()).toBe('running');
    expect(screen.getByText('Going')).toBeTruthy();
  });

  // An automation's run is reported finished when its round ends, also when the connection was
  // down at that moment; a round that still waits for the user is not finished.
  it.each([
    ['completed', { running: false, execution: { state: 'completed' } }, 1, false],
    ['still waits for an approval', { running: true, execution: { state: 'waiting' } }, 0, false],
    ['completed, in a view mounted twice over', { running: false, execution: { state: 'completed' } }, 1, true],
  ] as const)('an automation run whose round %s while the connection was down', async (_case, readyData, finished, strict) => {
    const onTurnEnd = vi.fn();
    const turnsDone: string[] = [];
    const shown = view({ start: { prompt: 'Run the weekly digest', requestId: 'r-auto', onTurnEnd }, onTurnDone: () => turnsDone.push('done') });
    render(strict ? <StrictMode>{shown}</StrictMode> : shown);
    await ready();
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', request_id: 'r-auto' })));
    socket().emit('input_ack', { request_id: 'r-auto' });
    socket().emit('turn_start', { request_id: 'r-auto', input: 'Run the weekly digest' });
    socket().emit('assistant_delta', { text: 'The digest' });
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', ...readyData });
    await waitFor(() => expect(onTurnEnd).toHaveBeenCalledTimes(finished));
    expect(turnsDone).toHaveLength(finished);
    // The round's own end, when the stream does report it, finishes the run once.
    socket().emit('turn_done', { status: 'completed' });
    expect(onTurnEnd).toHaveBeenCalledTimes(1);
  });

  // A new conversation the service has stored nothing of yet: after a drop there is nothing to
  // read back, which is no failure; the round the message starts is then followed as usual.
  it('a drop in a new conversation before anything was stored reads back nothing, and says nothing failed', async () => {
    service.unknown = ['s1'];
    render(view());
    await ready();
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } });
    await waitFor(() => expect(service.requests.filter((r) => r.path === '/v1/sessions/s1/messages')).toHaveLength(1));
    await act(async () => undefined);
    expect(screen.getByText('What shall we work on?')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Tides?' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Tides?');
    expect(screen.queryByTestId('reread-failure')).toBeNull();
  });

  // The read-back of a round lost to a dropped connection fails: the cut-off answer is not passed
  // off as final; the user is told and reads it again.
  it('says when an answer cut off by a dropped connection could not be read back, and reads it again', async () => {
    const turnsDone: string[] = [];
    render(view({ onTurnDone: () => turnsDone.push('done') }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tell me about the tides' });
    socket().emit('assistant_delta', { text: 'The tides are' });
    await dropConnection();
    service.failing = ['/v1/sessions/s1/messages'];
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } });
    const alert = await screen.findByTestId('reread-failure');
    expect(alert.textContent).toContain('The rest of this answer could not be read after the connection came back.');
    expect(alert.textContent).not.toContain('Failed to fetch');
    service.failing = [];
    service.messages = [
      { role: 'user', text: 'Tell me about the tides', request_id: 'r1' },
      { role: 'assistant', text: 'The tides are driven by the moon.' },
    ];
    fireEvent.click(within(alert).getByRole('button', { name: 'Read again' }));
    await screen.findByText('The tides are driven by the moon.');
    expect(screen.queryByTestId('reread-failure')).toBeNull();
    expect(turnsDone).toEqual(['done']);
  });

  // The service's notices delivered twice (a repeated frame, a reconnect) are shown once; a
  // different one, or the same after the next message, is news.
  it.each([
    ['a session notice', 'session_notice', { text: 'Your workspace was re-indexed.' }, {}, 'Your workspace was re-indexed.'],
    ['a session notice with its item id', 'session_notice', { text: 'Your workspace was re-indexed.' }, { item_id: 'n1' }, 'Your workspace was re-indexed.'],
    ['a compaction', 'compacted', {}, {}, 'Context compacted'],
    ['a compaction with its item id', 'compacted', { text: 'History summarised.' }, { item_id: 'c1' }, 'History summarised.'],
  ] as const)('%s delivered twice is shown once', async (_case, type, data, extra, shown) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit(type, data, extra);
    socket().emit('assistant_delta', { text: 'Going' });
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    socket().emit(type, data, extra);
    expect(screen.getAllByText(shown)).toHaveLength(1);
    expect(round()).toBe('running');
    socket().emit('turn_done', { status: 'completed' });
    completeRound('r2', 'Again', 'Done again.');
    socket().emit(type, { text: 'Something else.' }, {});
    expect(screen.getByText('Something else.')).toBeTruthy();
  });

  // A failed round retried in another window starts here too: it is shown running with Stop, not
  // as a failure whose Retry would pay for the round a second time. A start of it that nothing
  // follows (delivered again) is settled by asking what runs; a start and failure delivered again
  // are that one failure. Either way the failure stands once, with Retry, and no retry asked here
  // is called not taken up.
  it.each([
    ['runs and completes', 'runs'],
    ['is only its start delivered again', 'start'],
    ['is its start and failure delivered again', 'failure'],
  ] as const)('a failed round retried elsewhere %s', async (_case, how) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      failRound();
      await screen.findByRole('button', { name: 'Retry' });
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
      expect(round()).toBe('running');
      expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
      expect(screen.getByRole('button', { name: 'Stop task' })).toBeTruthy();
      expect(screen.getAllByTestId('user-message')).toHaveLength(1);
      if (how === 'runs') {
        socket().emit('assistant_delta', { text: 'Going' });
        expect(screen.getByText('Going')).toBeTruthy();
        socket().emit('assistant_message', { text: 'Going well.' });
        socket().emit('turn_done', { status: 'completed' });
        expect(round()).toBe('completed');
        act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS * 2); });
        expect(screen.queryByText(RETRY_UNANSWERED)).toBeNull();
        return;
      }
      if (how === 'failure') {
        failRound(false);
      } else {
        await waitAndRecheck();
        socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'failed' } });
      }
      await waitFor(() => expect(round()).toBe('failed'));
      expect(screen.getAllByText('The model timed out.')).toHaveLength(1);
      expect(screen.queryByText(RETRY_UNANSWERED)).toBeNull();
      expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  // A message whose round ran and ended while the connection was down: the new connection's
  // "ready" comes while the message is still unacknowledged, and the service then only
  // acknowledges it again. The round is not left working for ever: the service is asked again
  // what runs, and the answer the stream missed is read back. The stream is opened again only
  // once the message is acknowledged: before that a new connection could tell no more, and none
  // is opened every 15 seconds while the service says nothing of it.
  it.each([
    ['at once', false],
    ['only late', true],
  ])('a message whose round ended while the connection was down, acknowledged again %s, does not stay working', async (_case, late) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view({ mode: 'chat' }));
      await ready();
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Tell me about the tides' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      const sent = () => socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string } | undefined;
      await waitFor(() => expect(sent()).toBeTruthy());
      const id = sent()!.request_id;
      await dropConnection();
      service.messages = [
        { role: 'user', text: 'Tell me about the tides', request_id: id },
        { role: 'assistant', text: 'The tides are driven by the moon.' },
      ];
      socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'completed' } });
      await waitFor(() => expect(sent()?.request_id).toBe(id));
      if (late) {
        const opened = sockets.length;
        act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS * 4); });
        await act(async () => undefined);
        expect(sockets.length).toBe(opened);
      }
      socket().emit('input_ack', { request_id: id });
      await waitAndRecheck();
      socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'completed' } });
      await waitFor(() => expect(round()).toBe('completed'));
      await screen.findByText('The tides are driven by the moon.');
      expect(screen.queryByRole('button', { name: 'Stop response' })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  // A message on its way when the connection dropped ran once it was re-sent; the round lost to
  // a later drop is the one read back, not that earlier one.
  it('an answer cut off by a second dropped connection is read back after a message re-sent on the first', async () => {
    render(view({ mode: 'chat' }));
    await ready();
    const say = async (text: string) => {
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: text } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text })));
      return (socket().sent.find((m) => (m as { text?: string }).text === text) as { request_id: string }).request_id;
    };
    const first = await say('Tell me about the tides');
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ request_id: first })));
    socket().emit('input_ack', { request_id: first });
    completeRound(first, 'Tell me about the tides', 'The tides are driven by the moon.');
    const second = await say('And the moon?');
    socket().emit('input_ack', { request_id: second });
    socket().emit('turn_start', { request_id: second, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon is' });
    await dropConnection();
    service.messages = [
      { role: 'user', text: 'Tell me about the tides', request_id: first },
      { role: 'assistant', text: 'The tides are driven by the moon.' },
      { role: 'user', text: 'And the moon?', request_id: second },
      { role: 'assistant', text: 'The moon is about 384,000 km away.' },
    ];
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'completed' } });
    await screen.findByText('The moon is about 384,000 km away.');
    expect(screen.getAllByText('The tides are driven by the moon.')).toHaveLength(1);
  });

  // A round with no request id of its own (brought in by a connector) that ended while the
  // connection was down still tells the conversation list that it ended.
  it('a connector round that ended while the connection was down reloads the conversation list', async () => {
    const turnsDone: string[] = [];
    render(view({ onTurnDone: () => turnsDone.push('done') }));
    await ready();
    socket().emit('turn_start', { source: { connector: 'mail', text: 'Forwarded: the rota' } });
    socket().emit('assistant_delta', { text: 'The rota' });
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } });
    await waitFor(() => expect(turnsDone).toEqual(['done']));
    expect(screen.getByText('The rota')).toBeTruthy();
  });

  // The stored conversation is read back while the user already sent the next message: the lost
  // round is shown whole, and the new one as the stream shows it.
  it('an answer lost to a dropped connection is shown whole even when the next message went out before it was read back', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tell me about the tides' });
    socket().emit('assistant_delta', { text: 'The tides are' });
    await dropConnection();
    const held = deferred<void>();
    let reading = false;
    vi.mocked(fetch).mockImplementation(async (input, init) => {
      if (String(input).endsWith('/messages')) {
        reading = true;
        await held.promise;
      }
      return answer(input, init);
    });
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } });
    await waitFor(() => expect(reading).toBe(true));
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'And the moon?' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    socket().emit('assistant_delta', { text: 'The moon is' });
    service.messages = [
      { role: 'user', text: 'Tell me about the tides', request_id: 'r1' },
      { role: 'assistant', text: 'The tides are driven by the moon.' },
    ];
    await act(async () => held.resolve());
    await screen.findByText('The tides are driven by the moon.');
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['Tell me about the tides', 'And the moon?']);
    expect(screen.getByText('The moon is')).toBeTruthy();
    expect(round()).toBe('running');
  });

  // Retry runs the last message again: offered beside a failure that a later round put behind it,
  // it would pay for a round that already succeeded.
  it.each([
    ['the retried round completed', 'retry'],
    ['a new message completed', 'message'],
  ] as const)('a failure stops offering Retry once %s', async (_case, how) => {
    render(view({ mode: 'chat' }));
    await ready();
    if (how === 'retry') {
      await failAndRetry();
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    } else {
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
      socket().emit('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' });
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Try again' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Try again' })));
    }
    socket().emit('assistant_message', { text: 'Here it is.' });
    socket().emit('turn_done', { status: 'completed' });
    await screen.findByText('Here it is.');
    expect(screen.getByText('The model timed out.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });

  // The retry went out, and a new connection's "ready" and the stored conversation say what became
  // of it: after a dropped connection, a round that finished with its answer stored answered the
  // retry (shown, and no second paid round is offered later); nothing stored after the failure
  // means it was not taken up, and Retry is offered at once. A retry
  // the service starts after that judgement runs, without Retry beside it.
  it.each([
    ['the connection dropped while the retried round completed', 'drop', 'completed'],
    ['the connection dropped and the retried round failed again', 'drop', 'failed'],
    ['the recheck found nothing running', 'recheck', 'failed'],
  ] as const)('a Retry whose outcome a new connection reports: %s', async (_case, how, outcome) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      await failAndRetry();
      const before = sockets.length;
      if (how === 'drop') act(() => socket().onclose?.({}));
      else act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
      await waitFor(() => expect(sockets.length).toBe(before + 1));
      await waitFor(() => expect(socket().readyState).toBe(1));
      // The retried round's answer is stored; a failed one stored nothing after its failure.
      if (outcome === 'completed') service.messages = [{ role: 'user', text: 'Go', request_id: 'r1' }, { role: 'assistant', text: 'Gone well.' }];
      socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: outcome } });
      if (outcome === 'completed') {
        // Shown once, below the failure it retried.
        await screen.findByText('Gone well.');
        expect(screen.getByText('The model timed out.').compareDocumentPosition(screen.getByText('Gone well.')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
        act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS * 2); });
        expect(sockets.length).toBe(before + 1);
        expect(round()).toBe('completed');
        expect(screen.queryByText(RETRY_UNANSWERED)).toBeNull();
        expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
        return;
      }
      await screen.findByText(RETRY_UNANSWERED);
      expect(round()).toBe('failed');
      expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
      socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
      expect(round()).toBe('running');
      expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  // A Retry asked while the connection was being opened waits to be sent: the "ready" of the
  // recheck, delivered before it goes out, says nothing of it yet.
  // The user presses Retry on a failed round and looks at another task at once. Back in the task,
  // the retried round starts, under the service's own id, while the stored thread is still being
  // read: it is the retry of the stored message, shown once, and its answer streams under it.
  // (Its failure delivered again as the round's end, or as an error naming the round.)
  it.each<[string, [string, Record<string, unknown>]]>([
    ['its end', ['turn_end', { status: 'aborted', request_id: 'r1' }]],
    ['an error naming it', ['error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.', request_id: 'r1' }]],
  ])('a round retried just before the user left shows its message once on return, its answer under it, the failure delivered again as %s', async (_case, [type, data]) => {
    const { rerender } = render(view());
    await ready();
    await failAndRetry();
    rerender(view({ sessionId: 's3' }));
    await waitFor(() => expect(socket().url).toContain('s3'));
    service.messages = [{ role: 'user', text: 'Go', request_id: 'r1' }];
    const read = deferred<void>();
    service.messagesHeld = read.promise;
    rerender(view({ isNew: false }));
    await waitFor(() => expect(socket().url).toContain('s1'));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    // The failed round's end delivered again, then the retry's start and first piece.
    socket().emit(type, data);
    socket().emit('turn_start', { request_id: 'svc-4', input: 'Go' });
    socket().emit('assistant_delta', { text: 'Second try ', request_id: 'svc-4' });
    await answerRead(read);
    await screen.findByText('Second try');
    socket().emit('assistant_message', { text: 'Second try worked.', request_id: 'svc-4' });
    socket().emit('turn_done', { status: 'completed', request_id: 'svc-4' });
    await screen.findByText('Second try worked.');
    expect(screen.getAllByText('Go')).toHaveLength(1);
    expect(document.querySelectorAll('.notice-text')).toHaveLength(0);
    expect(round()).toBe('completed');
  });

  it('a Retry still waiting to be sent when the recheck connects is sent, not called unanswered', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      failRound();
      act(() => socket().onclose?.({}));
      // (Pressed while the connection is down, it goes once the stored thread read back shows the
      // failed round still the last.)
      service.messages = [{ role: 'user', text: 'Go', request_id: 'r1' }];
      fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
      const before = sockets.length;
      act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
      await waitFor(() => expect(sockets.length).toBeGreaterThan(before));
      await waitFor(() => expect(socket().readyState).toBe(1));
      socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'failed' } });
      await waitFor(() => expect(socket().sent).toContainEqual({ type: 'retry' }));
      expect(screen.queryByText(RETRY_UNANSWERED)).toBeNull();
      expect(round()).toBe('running');
      // Still unanswered after another wait, it is offered again.
      const again = sockets.length;
      act(() => { vi.advanceTimersByTime(STOP_RECHECK_MS); });
      await waitFor(() => expect(sockets.length).toBe(again + 1));
      await waitFor(() => expect(socket().readyState).toBe(1));
      socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'failed' } });
      await screen.findByText(RETRY_UNANSWERED);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a question', 'question_requested', { question: 'Which tone?', options: ['Warm'] }, 'Your answer', 'Warm, but keep the station jingle'],
    ['a plan', 'plan_proposed', { plan: '1. Draft\n2. Review' }, 'Feedback', 'Skip the review'],
    ['a folder request', 'directory_requested', { path: '/srv/desk', reason: 'The notes live there' }, 'Folder', '/srv/desk/notes'],
  ])('an answer to %s typed and not sent is still there when the conversation is back', async (_name, type, data, label, typed) => {
    const { rerender } = render(view({ sessionId: 's-p' }));
    await ready();
    socket().emit(type, data, { item_id: 'p1' });
    fireEvent.change(await screen.findByRole('textbox', { name: label }), { target: { value: typed } });
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-p' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'waiting' }, pending_prompts: [{ type, item_id: 'p1', data }] });
    expect(((await screen.findByRole('textbox', { name: label })) as HTMLInputElement).value).toBe(typed);
  });

  it('an answer typed to a prompt of one conversation is not offered to a prompt of another with the same ids', async () => {
    const { rerender } = render(view({ sessionId: 's-p' }));
    await ready();
    socket().emit('question_requested', { question: 'Which tone?', options: ['Warm'] }, { item_id: 'q1' });
    fireEvent.change(await screen.findByRole('textbox', { name: 'Your answer' }), { target: { value: 'Warm, for the payroll team only' } });
    rerender(view({ sessionId: 's-q' }));
    await ready();
    socket().emit('question_requested', { question: 'Which tone?', options: ['Warm'] }, { item_id: 'q1' });
    expect(((await screen.findByRole('textbox', { name: 'Your answer' })) as HTMLInputElement).value).toBe('');
  });

  it('a choice not sent is not shown on a question that was answered elsewhere meanwhile', async () => {
    const question = { question: 'Which tone?', options: ['Warm', 'Cold'] };
    const { rerender } = render(view({ sessionId: 's-p' }));
    await ready();
    socket().emit('question_requested', question, { item_id: 'q1' });
    fireEvent.click(await screen.findByRole('radio', { name: 'Warm' }));
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-p' }));
    await ready();
    act(() => {
      socket().emit('question_requested', question, { item_id: 'q1' });
      socket().emit('question_answered', { text: 'Cold' }, { item_id: 'q1' });
    });
    expect(((await screen.findByRole('radio', { name: 'Warm' })) as HTMLInputElement).checked).toBe(false);
  });

  it('offers Stop beside a refused answer', async () => {
    render(view());
    await ready();
    socket().emit('question_requested', { question: 'Which tone?', options: ['Warm'] }, { item_id: 'q1' });
    const card = await screen.findByTestId('question-card');
    fireEvent.click(within(card).getByText('Warm'));
    fireEvent.click(within(card).getByRole('button', { name: 'Send answer' }));
    socket().emit('prompt_response_rejected', { prompt_kind: 'question' }, { item_id: 'q1' });
    fireEvent.click(await within(card).findByRole('button', { name: 'Stop task' }));
    expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' }));
  });

  it('shows both an answer and the same text typed as a new message before its confirmation arrived', async () => {
    render(view());
    await ready();
    socket().emit('question_requested', { question: 'Which tone?', options: ['Warm'] }, { item_id: 'q1' });
    const card = await screen.findByTestId('question-card');
    fireEvent.click(within(card).getByText('Warm'));
    fireEvent.click(within(card).getByRole('button', { name: 'Send answer' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Warm' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Warm' })));
    socket().emit('question_answered', { text: 'Warm' }, { item_id: 'q1' });
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['Warm', 'Warm']);
  });

  // The service keeps a question's answer as a plain user message; its confirmation can still
  // arrive after the conversation was read again.
  const question = { role: 'prompt', text: '', resolved: 'Warm', prompt: { type: 'question_requested', item_id: 'q1', data: { question: 'Which tone?', options: ['Warm'] } } };
  it.each<[string, unknown[]]>([
    ['named by the question it answers', [{ role: 'user', text: 'Draft the segment', request_id: 'r1' }, question, { role: 'user', text: 'Warm', item_id: 'q1' }]],
    ['after its question', [{ role: 'user', text: 'Draft the segment', request_id: 'r1' }, question, { role: 'user', text: 'Warm' }]],
    ['without its question', [{ role: 'user', text: 'Draft the segment', request_id: 'r1' }, { role: 'user', text: 'Warm' }]],
  ])('shows a stored answer once when its question_answered arrives after a reload: %s', async (_, messages) => {
    service.messages = messages;
    render(view({ sessionId: 's7', isNew: false }));
    await screen.findByText('Draft the segment');
    await ready();
    socket().emit('question_answered', { text: 'Warm' }, { item_id: 'q1' });
    socket().emit('question_answered', { text: 'Warm' }, { item_id: 'q1' });
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['Draft the segment', 'Warm']);
  });

  it.each(['constructor', 'toString', '__proto__', 'deny'])('shows a restored approval settled as %s by its own label or as stated', async (outcome) => {
    service.messages = [{ role: 'prompt', text: '', resolved: outcome, prompt: { type: 'permission_required', item_id: 'i1', data: { name: 'bash', arguments: { command: 'ls' } } } }];
    render(view({ sessionId: 's4', isNew: false }));
    const card = await screen.findByTestId('approval-card');
    expect(card.querySelector('.prompt-result')?.textContent).toBe(outcome === 'deny' ? 'Denied' : outcome);
  });
});

describe('after a gap in the connection', () => {
  const userTexts = () => screen.getAllByTestId('user-message').map((m) => m.textContent);

  // The service numbers the pieces it streams: those re-sent to the new connection are shown once,
  // and a piece after one the page never got is not joined to the answer (the final text is).
  it.each([
    ['re-sent from the start after a reconnect', [[0, 'The tides '], [1, 'are driven '], [2, 'by the moon.']], 'The tides are driven by the moon.'],
    ['after a piece lost in the drop', [[3, 'the moon.']], 'The tides are driven'],
  ] as const)('an answer whose pieces come %s shows each piece once, in order', async (_case, after, shown) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 0 });
    socket().emit('assistant_delta', { text: 'are driven ', seq: 1 });
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    for (const [seq, text] of after) socket().emit('assistant_delta', { text, seq });
    await waitFor(() => expect(document.querySelector('[data-streaming="true"]')?.textContent).toContain(shown));
    const streamed = document.querySelector('[data-streaming="true"]')?.textContent ?? '';
    expect(streamed.split('The tides').length - 1).toBe(1);
    if (!shown.includes('moon')) expect(streamed).not.toContain('moon');
    socket().emit('assistant_message', { text: 'The tides are driven by the moon.' });
    socket().emit('turn_done', { status: 'completed' });
    expect(screen.getAllByText('The tides are driven by the moon.')).toHaveLength(1);
  });

  // A chat sends on Enter while its answer streams. Sent while the page connects again, the
  // message waits behind the running round: the round's pieces, delivered again and new, and its
  // end join that round's one answer above the message, wherever the message stands. Refused, the
  // message leaves nothing behind (its text is back in the composer, the thread as before, and
  // Regenerate names the only answer); taken, its own round answers below it.
  it.each([
    ['refused', false],
    ['taken once the round ends', true],
  ] as const)('a chat message sent while connecting mid-answer and %s leaves the running answer whole', async (_case, taken) => {
    render(view({ mode: 'chat' }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('reasoning_delta', { text: 'Thinking of the moon.', seq: 0 });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 1 });
    await dropConnection();
    const box = screen.getByRole('textbox', { name: 'Message' });
    fireEvent.change(box, { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(screen.getAllByTestId('user-message')).toHaveLength(2));
    socket().emit('ready', { conversation_mode: 'chat', running: true, execution: { state: 'running' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string };
    // The service plays the running round again from its start, and goes on.
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('reasoning_delta', { text: 'Thinking of the moon.', seq: 0 });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 1 });
    socket().emit('assistant_delta', { text: 'follow the moon.', seq: 2 });
    if (taken) socket().emit('input_ack', { request_id: sent.request_id });
    else socket().emit('input_rejected', { request_id: sent.request_id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    socket().emit('assistant_message', { text: 'The tides follow the moon.' });
    socket().emit('turn_done', { status: 'completed' });
    const answers = () => screen.getAllByTestId('assistant-message');
    expect(answers()).toHaveLength(1);
    expect(answers()[0]!.textContent).toContain('The tides follow the moon.');
    if (taken) {
      socket().emit('turn_start', { request_id: sent.request_id, input: 'And the moon?' });
      socket().emit('assistant_message', { text: 'The moon pulls the sea.' });
      socket().emit('turn_done', { status: 'completed' });
      expect(userTexts()).toEqual(['Tides?', 'And the moon?']);
      expect(answers().map((a) => a.textContent?.includes('The moon pulls the sea.'))).toEqual([false, true]);
      expect(screen.getByText('The moon pulls the sea.').compareDocumentPosition(screen.getByText('And the moon?')) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
      return;
    }
    expect(userTexts()).toEqual(['Tides?']);
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('And the moon?'));
    fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(service.requests).toContainEqual(expect.objectContaining({ method: 'POST', path: '/v1/sessions/s1/regenerate', body: expect.objectContaining({ turn: 1 }) })));
  });

  // While "Cancellation requested" shows, the round being stopped takes no guidance: what is sent
  // then is a message of its own, for the round after it.
  it('text sent while a Stop is under way is a message of its own, not guidance to the round being stopped', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await screen.findByText('Cancellation requested. Waiting for execution to stop.');
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Then draft the sports desk' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Then draft the sports desk' })));
    expect(socket().sent.find((m) => (m as { text?: string }).text === 'Then draft the sports desk')).not.toHaveProperty('steering');
  });

  // Stop pressed on a retry before its round started ends the wait for the retry's answer; the
  // retried round starting late, under the service's own id, is still the round of the message it
  // runs again, which shows once.
  it('a retried round that starts after Stop shows its message once', async () => {
    render(view({ mode: 'chat' }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    socket().emit('error', { code: 'MODEL_TIMEOUT', message: 'The model timed out.' });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'retry')).toBe(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop response' }));
    socket().emit('turn_start', { request_id: 'svc-2', input: 'Go' });
    socket().emit('interrupted');
    socket().emit('turn_done', { status: 'interrupted' });
    expect(userTexts()).toEqual(['Go']);
  });

  // A Stop whose round had finished unheard: the recheck reads the round back, answer and all.
  it('a Stop the service never answers shows the answer of the round that finished meanwhile', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(view());
      await ready();
      socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
      socket().emit('assistant_delta', { text: 'Part one' });
      fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
      service.messages = [{ role: 'user', text: 'Write the long round', request_id: 'r1' }, { role: 'assistant', text: 'Part one, part two.' }];
      await waitAndRecheck();
      socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } });
      await screen.findByText('Part one, part two.');
      expect(screen.queryByText('Part one')).toBeNull();
      expect(round()).toBe('completed');
      expect(screen.getByTestId('round-status').textContent).not.toContain('Cancellation requested');
    } finally {
      vi.useRealTimers();
    }
  });

  // What is typed while the connection is down may find the round over: it goes as a message of
  // its own, and the service running it starts its round; the answer cut off is read back whole.
  // An answer cut off by a drop, and a message typed while the page connects again.
  async function typeWhileConnectingAfterCutOff() {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'The tides are' });
    act(() => socket().onclose?.({}));
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Shorter, please' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sockets.length).toBe(2));
  }

  it('a message typed while connecting after a drop mid-answer starts its own round when the service runs it', async () => {
    await typeWhileConnectingAfterCutOff();
    service.messages = [{ role: 'user', text: 'Tides?', request_id: 'r1' }, { role: 'assistant', text: 'The tides are driven by the moon.' }];
    await ready();
    const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string; steering?: boolean };
    expect(sent.steering).toBeUndefined();
    socket().emit('input_ack', { request_id: sent.request_id });
    socket().emit('turn_start', { request_id: sent.request_id, input: 'Shorter, please', steering: false });
    await screen.findByText('The tides are driven by the moon.');
    expect(round()).toBe('running');
    socket().emit('assistant_message', { text: 'Moon.' });
    expect(userTexts()).toEqual(['Tides?', 'Shorter, please']);
    expect(screen.getByText('Moon.').compareDocumentPosition(screen.getByText('The tides are driven by the moon.')) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
  });

  // The round still ran after all: the service refuses the message as a second round, its text
  // goes back to the composer, once, and the running round goes on with its cut-off answer.
  it('a message typed while connecting that the still-running round refuses comes back to the composer', async () => {
    await typeWhileConnectingAfterCutOff();
    service.messages = [{ role: 'user', text: 'Tides?', request_id: 'r1' }];
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    const sent = socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string };
    socket().emit('input_rejected', { code: 'TURN_ALREADY_RUNNING', request_id: sent.request_id });
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Shorter, please'));
    await waitFor(() => expect(service.requests.filter((r) => r.path === '/v1/sessions/s1/messages')).toHaveLength(1));
    expect(userTexts()).toEqual(['Tides?']);
    expect(round()).toBe('running');
    socket().emit('assistant_delta', { text: ' driven' });
    expect(screen.getByText(/The tides are driven/)).toBeTruthy();
  });

  const LOST = 'This round did not complete. Review the notices and existing results before retrying.';
  const retries = () => sockets.flatMap((k) => k.sent).filter((m) => (m as { type: string }).type === 'retry').length;
  const reads = () => service.requests.filter((r) => r.path === '/v1/sessions/s1/messages').length;

  // The service went away with the round "Tides?" (it was restarted): nothing runs, only the
  // message was stored. Gives the message's request id.
  async function loseRound() {
    render(view());
    await ready();
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Tides?' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const sent = await waitFor(() => socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string });
    socket().emit('input_ack', { request_id: sent.request_id });
    socket().emit('turn_start', { request_id: sent.request_id, input: 'Tides?' });
    service.messages = [{ role: 'user', text: 'Tides?', request_id: sent.request_id }];
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } });
    await screen.findByText(LOST);
    return sent.request_id;
  }

  it('a round the service lost with its restart ends with a notice and Retry', async () => {
    await loseRound();
    expect(round()).toBe('failed');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  // Retry on a round lost in a gap reads the stored conversation first: an answer stored late is
  // shown instead of paying for the round again; the round runs again, once, only when none is.
  it.each([
    ['the answer was stored late: it is shown and nothing runs again', 'stored'],
    ['nothing was stored: the round runs again, once', 'none'],
    ['pressed twice while reading: one read, one run', 'twice'],
  ] as const)('Retry on a round that did not complete, %s', async (_case, how) => {
    const requestId = await loseRound();
    const before = reads();
    if (how === 'stored') service.messages = [{ role: 'user', text: 'Tides?', request_id: requestId }, { role: 'assistant', text: 'The tides follow the moon.' }];
    const held = deferred<void>();
    if (how === 'twice') service.messagesHeld = held.promise;
    const button = screen.getByRole('button', { name: 'Retry' });
    fireEvent.click(button);
    if (how === 'twice') {
      fireEvent.click(button);
      await waitFor(() => expect(reads()).toBe(before + 1));
      expect(retries()).toBe(0);
      service.messagesHeld = null;
      held.resolve();
    }
    await waitFor(() => expect(reads()).toBe(before + 1));
    if (how === 'stored') {
      await screen.findByText('The tides follow the moon.');
      expect(screen.queryByText(LOST)).toBeNull();
      expect(round()).toBe('completed');
      expect(retries()).toBe(0);
    } else {
      await waitFor(() => expect(retries()).toBe(1));
      expect(round()).toBe('running');
    }
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    expect(reads()).toBe(before + 1);
    expect(screen.getAllByTestId('user-message')).toHaveLength(1);
  });

  // A read that fails, or that answers once the connection went down, runs nothing and says so;
  // Retry pressed again once it can be checked runs the round.
  it.each([
    ['the read fails', 'fails'],
    ['the connection drops while it reads', 'drops'],
  ] as const)('Retry on a round that did not complete runs nothing when %s', async (_case, how) => {
    await loseRound();
    const held = deferred<void>();
    if (how === 'fails') service.failing = ['/v1/sessions/s1/messages'];
    else service.messagesHeld = held.promise;
    const before = reads();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(reads()).toBe(before + 1));
    if (how === 'drops') {
      await dropConnection();
      service.messagesHeld = null;
      held.resolve();
    }
    expect((await screen.findByTestId('retry-check-failure')).textContent).toContain('Could not check whether this round was answered');
    expect(retries()).toBe(0);
    service.failing = [];
    if (how === 'drops') act(() => socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } }));
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(retries()).toBe(1));
    expect(screen.queryByTestId('retry-check-failure')).toBeNull();
  });

  it('a run shown again does not send its first message again', async () => {
    const start = { prompt: 'Run the weekly digest', requestId: 'r-run' };
    const first = render(view({ start }));
    await ready();
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', request_id: 'r-run' })));
    socket().emit('input_ack', { request_id: 'r-run' });
    first.unmount();
    render(view({ start: { ...start } }));
    await ready();
    socket().emit('turn_start', { request_id: 'r-run', input: 'Run the weekly digest' });
    expect(socket().sent.filter((m) => (m as { type: string }).type === 'user_message')).toEqual([]);
  });

  it('a plan answered in another window stops waiting once the work streams', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Propose a plan' });
    socket().emit('plan_proposed', { plan: '1. Draft\n2. Review' }, { item_id: 'plan-1' });
    expect(screen.getByTestId('round-status').textContent).toContain('Waiting for confirmation');
    socket().emit('todo_updated', { todos: [{ content: 'Draft', status: 'in_progress' }] });
    socket().emit('assistant_delta', { text: 'Drafting' });
    expect(screen.getByTestId('round-status').textContent).not.toContain('Waiting for confirmation');
    expect(round()).toBe('running');
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Keep it short' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Keep it short', steering: true })));
  });
});

describe('what the stream reports', () => {
  // "Back to runs" leaves the run's conversation while its turn runs; opened again by any way (the
  // run's own button opens it without what it started with), its end is still reported, once.
  it.each<[string, () => void]>([
    ['its turn ends while it is open again', () => {
      socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
      socket().emit('turn_done', { status: 'completed' });
    }],
    ['its turn ended while it was not open', () => socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } })],
  ])('an automation run left before its turn ends is reported finished when %s', async (_name, reopened) => {
    const finished = vi.fn();
    const session = `run-${sockets.length}`;
    const start = { prompt: 'Run the weekly digest', requestId: `r-${session}`, automation: { id: 'a1', title: 'Digest' }, onTurnEnd: finished };
    const left = render(view({ sessionId: session, isNew: false, start }));
    // The session's last run ended before this one's turn started: that says nothing of this run.
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'completed' } });
    socket().emit('turn_start', { request_id: `r-${session}`, input: 'Run the weekly digest' });
    socket().emit('turn_done', { status: 'waiting' });
    left.unmount();
    expect(finished).not.toHaveBeenCalled();

    const again = render(view({ sessionId: session, isNew: false }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    reopened();
    socket().emit('turn_done', { status: 'completed' });
    expect(finished).toHaveBeenCalledTimes(1);
    again.unmount();

    // The frame opens the conversation again with what it started with: a later turn is the user's.
    render(view({ sessionId: session, isNew: false, start }));
    await ready();
    socket().emit('turn_done', { status: 'completed' });
    expect(finished).toHaveBeenCalledTimes(1);
  });

  it('asks for workspace command trust when the service requires it', async () => {
    render(view());
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' }, workspace: '/srv/desk', command_trust: { required: true } });
    const card = await screen.findByTestId('workspace-trust');
    expect(card.textContent).toContain('/srv/desk');
    fireEvent.click(within(card).getByRole('button', { name: 'Trust workspace' }));
    await waitFor(() => expect(screen.queryByTestId('workspace-trust')).toBeNull());
    expect(service.requests).toContainEqual({ method: 'POST', path: '/v1/workspaces/trust', body: { path: '/srv/desk', trusted: true } });
  });

  // A tool's failure reason and its result preview are the service's words: what they carry of
  // tokens, passwords and addresses never shows.
  it('masks the secrets of a tool\'s failure reason and of its result preview', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Post the rundown' });
    socket().emit('tool_proposed', { name: 'slack_post', arguments: { channel: '#desk' } }, { tool_call_id: 'c1' });
    socket().emit('tool_finished', { name: 'slack_post', status: 'error', reason: 'invalid_auth for xoxb-5512340987-4409817263-Qm7Zr2Lx9Wp4Vt8Nk3Bd6Hs' }, { tool_call_id: 'c1' });
    socket().emit('tool_proposed', { name: 'db_query', arguments: {} }, { tool_call_id: 'c2' });
    socket().emit('tool_finished', { name: 'db_query', status: 'ok', result_preview: '数据库密码：Pw5Zq8Lm2Xv，连接 postgres://ops:Rv4Nq9Lm2@db.internal/news' }, { tool_call_id: 'c2' });
    const cards = await screen.findAllByTestId('tool-card');
    await waitFor(() => expect(cards.map((c) => c.textContent).join('\n')).toContain('invalid_auth for [redacted]'));
    const shown = document.body.textContent ?? '';
    for (const secret of ['Qm7Zr2Lx9Wp4Vt8Nk3Bd6Hs', 'Pw5Zq8Lm2Xv', 'Rv4Nq9Lm2']) expect(shown).not.toContain(secret);
  });

  // A failed round's warning and a notice are the service's words too, whether they come over the
  // stream or back from the stored conversation: what they carry of credentials never shows.
  it.each([
    ['a stored warning the page opens on', 'stored'],
    ['a session notice', 'notice'],
  ] as const)('masks the secrets of %s', async (_case, how) => {
    const said = 'Upstream refused: api_key=Tz4Qm8Lw2Xr6Kp rejected, see mysql://desk:Vn7Lq3Zw9@db.internal/news';
    if (how === 'stored') {
      service.messages = [{ role: 'user', text: 'Check the feeds', request_id: 'r0' }, { role: 'warning', text: said }];
      render(view({ sessionId: 's7', isNew: false }));
      await screen.findByText('Check the feeds');
    } else {
      render(view());
      await ready();
      socket().emit('session_notice', { text: said });
    }
    await waitFor(() => expect(document.body.textContent).toContain('Upstream refused'));
    const shown = document.body.textContent ?? '';
    for (const secret of ['Tz4Qm8Lw2Xr6Kp', 'Vn7Lq3Zw9']) expect(shown).not.toContain(secret);
  });

  it('shows references, tool results, the round’s progress and a replaced memory', async () => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Use the style guide', references: [{ name: 'Station style guide' }] });
    socket().emit('execution_progress', { execution: { state: 'running', phase: 'Collecting the facts' } });
    socket().emit('tool_proposed', { name: 'read_file', arguments: { path: 'guide.md' } }, { tool_call_id: 'c1' });
    socket().emit('tool_finished', { name: 'read_file', status: 'ok', result_preview: '42 lines read', standing_rule: 'Always allowed: reading guide.md' }, { tool_call_id: 'c1' });
    socket().emit('memory_saved', { id: 'm1', summary: 'Prefers short scripts', previous: 'Prefers long scripts' });
    expect(screen.getByTestId('message-reference').textContent?.trim()).toBe('Station style guide');
    expect(screen.getByTestId('round-progress').textContent).toBe('Collecting the facts');
    expect(screen.getByTestId('tool-card').textContent).toContain('42 lines read');
    expect(screen.getByTestId('tool-card').textContent).toContain('Always allowed: reading guide.md');
    expect(screen.getByTestId('memory-note').textContent).toContain('Prefers long scripts');
    // A model call that failed and is tried again: the service's words about it, scrubbed.
    socket().emit('execution_progress', { execution: { state: 'running', retry: { message: 'Retrying https://10.1.2.3:9000/v1?key=abc after 429, token sk-live0123456789' } } });
    const progress = screen.getByTestId('round-progress').textContent ?? '';
    expect(progress).toMatch(/^Retrying .* after 429/);
    expect(progress).not.toMatch(/10\.1\.2\.3|sk-live/);
  });

  it('names a refused upload or recording by the service’s reason, without the credential in it', async () => {
    render(view());
    await ready();
    const pdf = Object.assign(new File([new Uint8Array(64)], 'brief.pdf', { type: 'application/pdf' }), { arrayBuffer: async () => new ArrayBuffer(64) });
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [pdf] } });
    await screen.findByText('brief.pdf skipped — Storage refused [redacted]');
    const recording = Object.assign(new File([new Uint8Array(64)], 'interview.m4a', { type: 'audio/mp4' }), { arrayBuffer: async () => new ArrayBuffer(64) });
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [recording] } });
    await screen.findByText('interview.m4a');
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Refuse me' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('interview.m4a skipped — Another recording holds [redacted]');
    expect(document.body.textContent).not.toContain('dXNlcjpwYXNz');
  });

  it('a refused recording message keeps what was typed during its upload and offers its own text', async () => {
    // A chat sends at once (a task first applies its project's settings).
    render(view({ mode: 'chat' }));
    await ready();
    const recording = Object.assign(new File([new Uint8Array(64)], 'interview.m4a', { type: 'audio/mp4' }), { arrayBuffer: async () => new ArrayBuffer(64) });
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [recording] } });
    await screen.findByText('interview.m4a');
    const message = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(message, { target: { value: 'Refuse me' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    fireEvent.change(message, { target: { value: 'Typed on' } });
    await screen.findByText('interview.m4a skipped — Another recording holds [redacted]');
    expect(message.value).toBe('Typed on');
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    expect(message.value).toBe('Typed on\nRefuse me');
  });

  // The service's own words about a failure pass through the same scrubbing as any other; a
  // refusal with a code the page knows is told in the page's own sentence instead.
  it.each<[string, Record<string, unknown>, RegExp]>([
    ['error', { code: 'RELAY', message: 'Relay refused Authorization: Basic dXNlcjpwYXNz' }, /Relay refused \[redacted\]/],
    ['turn_end', { status: 'error', error: 'Relay refused Authorization: Basic dXNlcjpwYXNz' }, /Relay refused \[redacted\]/],
    ['turn_done', { status: 'failed', message: 'Relay refused Authorization: Basic dXNlcjpwYXNz' }, /Relay refused \[redacted\]/],
    ['input_rejected', { code: 'INVALID', request_id: 'r-x', message: 'Relay refused Authorization: Basic dXNlcjpwYXNz' }, /Relay refused \[redacted\]/],
    ['input_rejected', { code: 'TURN_ALREADY_RUNNING', request_id: 'r-y', message: 'Relay refused Authorization: Basic dXNlcjpwYXNz' }, /^A round is already running\.$/],
  ])('shows a failure from %s without the credential it names', async (type, data, shown) => {
    render(view());
    await ready();
    // A refusal names a message sent here (one sent elsewhere is worded by the page alone).
    let event = data;
    if (type === 'input_rejected') {
      fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Draft the brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      const sent = await waitFor(() => socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string });
      event = { ...data, request_id: sent.request_id };
    }
    socket().emit(type, event);
    await screen.findByText(shown);
    expect(document.body.textContent).not.toContain('dXNlcjpwYXNz');
  });
});

describe('what the user typed is never overwritten', () => {
  const input = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const sentIds = () => socket().sent.filter((m) => (m as { type: string }).type === 'user_message').map((m) => (m as { request_id: string }).request_id);

  // A refusal delivered twice is one refusal: the second says nothing, least of all that the
  // message was guidance.
  it.each([
    ['a message refused while a round runs', 'TURN_ALREADY_RUNNING', false, 'A round is already running.'],
    ['guidance refused', 'STEERING_REJECTED', true, 'Guidance was not received. Your draft is retained; retry when ready.'],
  ] as const)('%s twice shows one notice', async (_case, code, guidance, shown) => {
    render(view());
    await ready();
    // Text written while a round runs is guidance for it.
    if (guidance) socket().emit('turn_start', { request_id: 'r0', input: 'Go' });
    fireEvent.change(input(), { target: { value: 'Shorter, please' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    for (let i = 0; i < 2; i += 1) socket().emit('input_rejected', { code, request_id: sentIds()[0], message: 'Busy with the last round.' });
    await screen.findByText(shown);
    expect(screen.getAllByText(shown)).toHaveLength(1);
    if (!guidance) expect(screen.queryByText('Guidance was not received. Your draft is retained; retry when ready.')).toBeNull();
  });

  // A refusal as a round already running is told in the page's own sentence in either language,
  // never in the service's English, once, sent to start a round or behind the one that streams.
  it.each([
    ['en-US', false, 'A round is already running.'],
    ['zh-CN', false, '已有一轮正在运行。'],
    ['zh-CN', true, '已有一轮正在运行。'],
  ] as const)('in %s, a message refused as a round already running (sent behind a streaming answer: %s) is told once in the page\'s words', async (locale, behind, shown) => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    if (behind) {
      socket().emit('turn_start', { request_id: 'r0', input: 'Tides?' });
      socket().emit('assistant_delta', { text: 'The tides ' });
    }
    const box = screen.getByRole('textbox', { name: locale === 'zh-CN' ? '消息' : 'Message' });
    fireEvent.change(box, { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    for (let i = 0; i < 2; i += 1) {
      socket().emit('input_rejected', { code: 'TURN_ALREADY_RUNNING', request_id: sentIds()[0], message: 'The agent is busy with another turn. Token sk-live-0123456789abcdef' });
    }
    await screen.findByText(shown);
    expect(screen.getAllByText(shown)).toHaveLength(1);
    expect(document.body.textContent).not.toContain('busy with another turn');
    expect(document.body.textContent).not.toContain('sk-live');
  });

  // A message the service took from elsewhere (a transcribed recording) and refused: nothing of
  // the user's goes back to the composer, no guidance is said lost, and the running round goes on.
  it.each([
    ['while a round runs', 'TURN_ALREADY_RUNNING', 'A message not sent from this window (such as a recording) was refused because a round was already running. Send it again once the round ends.'],
    ['for another reason', 'INVALID_INPUT', 'A message not sent from this window (such as a recording) was refused.'],
  ] as const)('a refusal of a message this window never sent, %s, says so and claims no kept draft', async (_case, code, shown) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r0', input: 'Go' });
    fireEvent.change(input(), { target: { value: 'Typed meanwhile' } });
    for (let i = 0; i < 2; i += 1) {
      socket().emit('input_rejected', { code, request_id: 'recording-rec-9', message: 'A round is already running. Your message was kept as a draft. Cookie: dXNlcjpwYXNz' });
    }
    await screen.findByText(shown);
    expect(screen.getAllByText(shown)).toHaveLength(1);
    expect(document.body.textContent).not.toMatch(/draft is retained|kept as a draft|dXNlcjpwYXNz/);
    expect(input().value).toBe('Typed meanwhile');
    expect(round()).toBe('running');
  });

  it.each([
    { typedSince: '', expected: 'Draft the weather brief', offered: false },
    { typedSince: 'Also add the tides', expected: 'Also add the tides', offered: true },
  ])('a refused message after typing "$typedSince" leaves "$expected" in the composer', async ({ typedSince, expected, offered }) => {
    render(view());
    await ready();
    fireEvent.change(input(), { target: { value: 'Draft the weather brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    fireEvent.change(input(), { target: { value: typedSince } });
    socket().emit('input_rejected', { code: 'INVALID', request_id: sentIds()[0] });
    await waitFor(() => expect(input().value).toBe(expected));
    expect(screen.queryByTestId('refused-message') !== null).toBe(offered);
    if (!offered) return;
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    expect(input().value).toBe('Also add the tides\nDraft the weather brief');
    expect(screen.queryByTestId('refused-message')).toBeNull();
  });

  // A message refused while its new task was not shown (the frame sent it) waits aside with the
  // service's reason: opening the task says why, and claims nothing about text typed since.
  it('a message refused while its task was not shown waits aside with the service\'s reason', async () => {
    keepAside('s-1', { text: 'Draft the weather brief', attachments: [], reason: 'Not allowed for this account.' as ServiceText });
    render(view({ sessionId: 's-1' }));
    await ready();
    const aside = await screen.findByTestId('refused-message');
    expect(aside.textContent).toContain('Your message was not sent: Not allowed for this account.');
    expect(aside.textContent).not.toContain('What you typed since');
    fireEvent.click(within(aside).getByRole('button', { name: 'Restore' }));
    expect(input().value).toBe('Draft the weather brief');
  });

  // Retry runs the service's last round again: beside a refused message, which never ran, it
  // would pay for the round before it once more. The message goes back into the composer instead.
  it('a refused message offers no Retry that would run the finished round before it again', async () => {
    render(view());
    await ready();
    completeRound('r0', 'Draft the weather brief', 'Here is the brief.');
    fireEvent.change(input(), { target: { value: 'Add the tides' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    socket().emit('input_rejected', { code: 'INVALID', request_id: sentIds()[0], message: 'The message is too long.' });
    await screen.findByText('The message is too long.');
    await waitFor(() => expect(input().value).toBe('Add the tides'));
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    expect(socket().sent.some((m) => (m as { type: string }).type === 'retry')).toBe(false);
  });

  it('leaving the conversation and coming back keeps its attached files and the refused message waiting aside', async () => {
    const { rerender } = render(view({ sessionId: 's-a' }));
    await ready();
    const drop = (name: string) => fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File(['facts'], name, { type: 'text/plain' })] } });
    const chips = () => screen.queryAllByTestId('attachment-chip').map((c) => c.textContent);
    drop('notes.txt');
    fireEvent.change(input(), { target: { value: 'Draft the weather brief' } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    fireEvent.change(input(), { target: { value: 'Also add the tides' } });
    socket().emit('input_rejected', { code: 'INVALID', request_id: sentIds()[0] });
    await screen.findByTestId('refused-message');
    drop('tides.txt');
    await waitFor(() => expect(chips()).toEqual([expect.stringContaining('tides.txt')]));

    rerender(view({ sessionId: 's-b' }));
    expect(chips()).toEqual([]);
    rerender(view({ sessionId: 's-a' }));
    expect(input().value).toBe('Also add the tides');
    expect(chips()).toEqual([expect.stringContaining('tides.txt')]);
    fireEvent.click(within(screen.getByTestId('refused-message')).getByRole('button', { name: 'Restore' }));
    expect(input().value).toBe('Also add the tides\nDraft the weather brief');
    expect(chips()).toEqual([expect.stringContaining('tides.txt'), expect.stringContaining('notes.txt')]);
  });

  // An upload that fails while its conversation is not shown: the file is gone from the composer,
  // and coming back says why, beside the files that were taken.
  it('an upload that fails while the conversation is left says so when it is shown again', async () => {
    const held = deferred<void>();
    vi.mocked(fetch).mockImplementation(async (input, init) => {
      if (String(input).includes('/attachments/pdf')) await held.promise;
      return answer(input, init);
    });
    const { rerender } = render(view({ sessionId: 's-a' }));
    await ready();
    const pdf = new File([new Uint8Array(64)], 'brief.pdf', { type: 'application/pdf' });
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File(['facts'], 'notes.txt', { type: 'text/plain' }), pdf, new File(['tides'], 'tides.txt', { type: 'text/plain' })] } });
    const chips = () => screen.queryAllByTestId('attachment-chip').map((c) => c.textContent);
    await waitFor(() => expect(chips()).toHaveLength(3));
    rerender(view({ sessionId: 's-b' }));
    await act(async () => held.resolve());
    rerender(view({ sessionId: 's-a' }));
    await waitFor(() => expect(chips()).toEqual([expect.stringContaining('notes.txt'), expect.stringContaining('tides.txt')]));
    expect(screen.getByTestId('attachment-notes').textContent).toContain('brief.pdf skipped — Storage refused [redacted]');
  });

  it('a task started with a prompt and a capability, left and opened again, still has both', async () => {
    const start = { prompt: 'Design a website for: ', capability: { skill: 'website-production', source: 'workflow' as const, workflowId: 'website-production' } };
    const { rerender } = render(view({ sessionId: 's-w', start }));
    await ready();
    expect(input().value).toBe('Design a website for: ');
    expect(screen.getByTestId('capability-chip')).toBeTruthy();

    // Back by the Task switch or the task list: the start was used the first time.
    rerender(view({ sessionId: 's-b' }));
    expect(screen.queryByTestId('capability-chip')).toBeNull();
    rerender(view({ sessionId: 's-w' }));
    expect(input().value).toBe('Design a website for: ');
    expect(screen.getByTestId('capability-chip')).toBeTruthy();
    fireEvent.change(input(), { target: { value: 'Design a website for: the harbour festival' } });
    await ready();
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    expect(socket().sent.find((m) => (m as { type: string }).type === 'user_message')).toMatchObject({ text: 'Design a website for: the harbour festival', workflow_id: 'website-production' });
    // Sent, it is gone: the next message asks for nothing.
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-w' }));
    expect(screen.queryByTestId('capability-chip')).toBeNull();
  });

  it('a task started with a prompt, a capability and a file is as the user left it when the view comes back with the same start', async () => {
    // Back from another view (a persona's Back): the frame still holds what the task started with.
    const start = {
      prompt: 'Design a website for: ',
      capability: { skill: 'website-production', source: 'workflow' as const, workflowId: 'website-production' },
      files: [new File(['facts'], 'brief.txt', { type: 'text/plain' })],
    };
    const chips = () => screen.queryAllByTestId('attachment-chip').map((c) => c.textContent);
    const { rerender } = render(view({ sessionId: 's-v', start }));
    await ready();
    await waitFor(() => expect(chips()).toEqual([expect.stringContaining('brief.txt')]));
    fireEvent.change(input(), { target: { value: 'Design a website for: the harbour festival' } });
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-v', start }));
    await ready();
    expect(input().value).toBe('Design a website for: the harbour festival');
    expect(chips()).toEqual([expect.stringContaining('brief.txt')]);
    expect(screen.getByTestId('capability-chip')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    // Sent, the capability went with it: coming back again asks for nothing more.
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-v', start }));
    expect(screen.queryByTestId('capability-chip')).toBeNull();
  });

  it('a message with a file, left before it was acknowledged and refused when sent again, comes back with its file', async () => {
    const { rerender } = render(view({ sessionId: 's-f' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    fireEvent.drop(document.querySelector('.conversation')!, { dataTransfer: { files: [new File(['facts'], 'notes.txt', { type: 'text/plain' })] } });
    fireEvent.change(input(), { target: { value: 'Draft the weather brief' } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-f' }));
    await ready();
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    socket().emit('input_rejected', { code: 'INVALID', request_id: sentIds()[0] });
    await waitFor(() => expect(input().value).toBe('Draft the weather brief'));
    expect(screen.queryAllByTestId('attachment-chip').map((c) => c.textContent)).toEqual([expect.stringContaining('notes.txt')]);
  });

  it('a message sent while connecting and then left goes out once, as the same message, when the conversation is back', async () => {
    const { rerender } = render(view({ sessionId: 's-c' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    fireEvent.change(input(), { target: { value: 'Draft the weather brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    const first = socket();
    expect(first.sent).toEqual([]);
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-c' }));
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['Draft the weather brief']);
    await ready();
    const messages = () => socket().sent.filter((m) => (m as { type: string }).type === 'user_message') as Array<{ text: string; request_id: string }>;
    expect(messages().map((m) => m.text)).toEqual(['Draft the weather brief']);
    // Refused after all: the text comes back to the composer.
    socket().emit('input_rejected', { code: 'INVALID', request_id: messages()[0]!.request_id });
    await waitFor(() => expect(input().value).toBe('Draft the weather brief'));
  });

  // The message went out before the user left: the service may have it and run it, so a Stop
  // pressed while the view back is still connecting stops its round rather than taking the text
  // back to the composer (one more Send would order the work twice).
  it('a message sent before leaving and sent again on return stays in the thread when Stop is pressed while connecting', async () => {
    const { rerender } = render(view({ sessionId: 's-c' }));
    await ready();
    fireEvent.change(input(), { target: { value: 'Draft the weather brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Draft the weather brief' })));
    rerender(view({ sessionId: 's-b' }));
    rerender(view({ sessionId: 's-c' }));
    await waitFor(() => expect(socket().url).toContain('s-c'));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    expect(screen.getAllByTestId('user-message').map((m) => m.textContent)).toEqual(['Draft the weather brief']);
    expect(input().value).toBe('');
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Draft the weather brief' })));
    expect(input().value).toBe('');
  });

  it('a second refusal while the first waits aside keeps both messages', async () => {
    render(view());
    await ready();
    const sendAndTypeOn = async (text: string, typedSince: string, count: number) => {
      fireEvent.change(input(), { target: { value: text } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(sentIds()).toHaveLength(count));
      fireEvent.change(input(), { target: { value: typedSince } });
      socket().emit('input_rejected', { code: 'INVALID', request_id: sentIds()[count - 1] });
      await waitFor(() => expect(screen.getByTestId('refused-message')).toBeTruthy());
    };
    await sendAndTypeOn('Draft the weather brief', 'Add the tides', 1);
    await sendAndTypeOn('Add the tides', 'And the wind', 2);
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    expect(input().value).toBe('And the wind\nDraft the weather brief\nAdd the tides');
  });
});

describe('project settings before a round', () => {
  const desk = { id: 'desk', name: 'News desk', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '', updatedAt: '' };
  const saved = { id: 'desk', name: 'News desk', rules: 'Use metric units', materials: ['/srv/desk'], output_directory: '/srv/out' };
  const contexts = () => service.requests.filter((r) => r.path === '/v1/work-projects/context');
  const userMessages = () => socket().sent.filter((m) => (m as { type: string }).type === 'user_message');

  function typeAndSend(text: string) {
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  }

  it('a task of a project has its settings applied before its round starts', async () => {
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { s1: 'desk' } };
    service.projectSettings = { desk: saved };
    const held = deferred<void>();
    service.context.held = held.promise;
    render(view());
    await ready();
    typeAndSend('Draft the weather brief');
    await waitFor(() => expect(contexts()).toEqual([{ method: 'POST', path: '/v1/work-projects/context', body: { session_id: 's1', project: saved } }]));
    expect(userMessages()).toEqual([]);
    await act(async () => held.resolve());
    await waitFor(() => expect(userMessages()).toEqual([expect.objectContaining({ text: 'Draft the weather brief' })]));
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('');
  });

  it('a task without a project is sent at once, whatever the project context endpoint would answer', async () => {
    projects = { ...emptyStore(), projects: [desk], taskAssignments: {} };
    service.context.fail = true;
    render(view());
    await ready();
    typeAndSend('Draft the weather brief');
    await waitFor(() => expect(userMessages()).toEqual([expect.objectContaining({ text: 'Draft the weather brief' })]));
    expect(contexts()).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a task started with prepared images holds them as attachments and sends them with its first message', async () => {
    const png = new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])], 'poster.png', { type: 'image/png' });
    render(view({ start: { prompt: 'Rework the poster', files: [png] } }));
    await ready();
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Rework the poster');
    await screen.findByText('poster.png');
    await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(userMessages()).toHaveLength(1));
    expect(userMessages()[0]).toEqual(expect.objectContaining({
      text: 'Rework the poster',
      attachments: [{ name: 'poster.png', mime_type: 'image/png', data: expect.stringMatching(/^data:image\/png;base64,iVBORw0KGgo/) }],
    }));
  });

  it('keeps the message in the composer when the settings cannot be applied, and sends it on the next try', async () => {
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { s1: 'desk' } };
    service.projectSettings = { desk: saved };
    service.context.fail = true;
    render(view());
    await ready();
    typeAndSend('Draft the weather brief');
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not apply project settings\./);
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief');
    expect(screen.queryByTestId('user-message')).toBeNull();
    expect(userMessages()).toEqual([]);

    service.context.fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(userMessages()).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(contexts()).toHaveLength(2);
  });

  it('gives up applying the settings when the service never answers, and keeps the message', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      projects = { ...emptyStore(), projects: [desk], taskAssignments: { s1: 'desk' } };
      service.projectSettings = { desk: saved };
      service.context.held = new Promise(() => undefined);
      render(view());
      await ready();
      typeAndSend('Draft the weather brief');
      await waitFor(() => expect(contexts()).toHaveLength(1));
      act(() => { vi.advanceTimersByTime(PROJECT_SETTINGS_TIME_LIMIT_MS); });
      expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not apply project settings\./);
      expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Draft the weather brief');
      expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).readOnly).toBe(false);
      expect(userMessages()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('puts a message started for the user into the composer when its settings cannot be applied', async () => {
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { s1: 'desk' } };
    service.context.fail = true;
    render(view({ start: { prompt: 'Run the weekly digest', requestId: 'r-auto' } }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not apply project settings\./);
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Run the weekly digest');
    expect(userMessages()).toEqual([]);
  });

  it('sends a message typed while a round is being restored as a new round, and a refusal ends the restoring', async () => {
    service.messages = [{ role: 'user', text: 'Draft the weather brief', request_id: 'r0' }];
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { s5: 'desk' } };
    render(view({ sessionId: 's5', isNew: false }));
    await waitFor(() => expect(document.querySelector('.conversation')!.getAttribute('data-round')).toBe('restoring'));
    typeAndSend('Also the tides');
    await waitFor(() => expect(contexts()).toHaveLength(1));
    await ready();
    await waitFor(() => expect(userMessages()).toHaveLength(1));
    const sentMessage = userMessages()[0] as Record<string, unknown>;
    expect([sentMessage.steering, sentMessage.mode]).toEqual([undefined, 'interactive']);
    socket().emit('input_rejected', { code: 'INVALID', request_id: sentMessage.request_id });
    await waitFor(() => expect(document.querySelector('.conversation')!.getAttribute('data-round')).toBe('failed'));
  });

  it('sends guidance to a running round without applying the settings again, and a chat never applies them', async () => {
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { s1: 'desk' } };
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Draft the weather brief' });
    typeAndSend('Shorter, please');
    await waitFor(() => expect(userMessages()).toEqual([expect.objectContaining({ text: 'Shorter, please', steering: true })]));
    cleanup();
    render(view({ sessionId: 'c1', mode: 'chat' }));
    await ready();
    typeAndSend('Hello');
    await waitFor(() => expect(userMessages()).toHaveLength(1));
    expect(contexts()).toEqual([]);
  });
});

describe('side panel', () => {
  it('shows the project defaults and the linked materials this round read', async () => {
    projects = {
      ...emptyStore(),
      projects: [{ id: 'desk', name: 'News desk', archived: false, rules: 'Use metric units\n\nCite the source of every figure', materials: ['/srv/desk'], outputDirectory: '', createdAt: '', updatedAt: '' }],
      taskAssignments: { s1: 'desk' },
    };
    render(view({ panelOpen: true }));
    await ready();
    expect(screen.getByText('No recorded project material reads in this round.')).toBeTruthy();
    socket().emit('turn_start', { request_id: 'r1', input: 'Draft the weather brief' });
    socket().emit('tool_proposed', { name: 'read_file', arguments: { path: '/srv/desk/facts.md' } }, { tool_call_id: 'c1' });
    socket().emit('tool_proposed', { name: 'read_file', arguments: { path: '/tmp/elsewhere.md' } }, { tool_call_id: 'c2' });
    socket().emit('tool_proposed', { name: 'write_file', arguments: { path: '/srv/desk/out.md' } }, { tool_call_id: 'c3' });
    expect([...screen.getByTestId('round-rules').querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Use metric units', 'Cite the source of every figure']);
    expect([...screen.getByTestId('round-materials').querySelectorAll('li')].map((li) => li.textContent?.trim())).toEqual(['/srv/desk/facts.md']);
    expect(screen.queryByText('No project default rules.')).toBeNull();
  });

  it('previews a presentation through its own route, as text or as bytes it cannot show', async () => {
    service.artifacts = { s1: ['deck.pptx', 'raw.pptx'] };
    render(view({ panelOpen: true }));
    fireEvent.click(await screen.findByRole('button', { name: 'deck.pptx' }));
    await screen.findByText('Slide 1: The evening bulletin');
    fireEvent.click(screen.getByRole('button', { name: 'raw.pptx' }));
    await screen.findByText('No preview for this file.');
    const reads = service.requests.filter((r) => r.path.includes('/artifacts/')).map((r) => r.path);
    expect(reads).toEqual([
      `/v1/sessions/s1/artifacts/presentation?path=${encodeURIComponent('/w/deck.pptx')}`,
      `/v1/sessions/s1/artifacts/presentation?path=${encodeURIComponent('/w/raw.pptx')}`,
    ]);
  });
});

describe('composer dictation', () => {
  const readyStatus = { recording: false, supported: true, model_verified: true, test_passed: true };

  function bridge(handlers: Record<string, () => Promise<unknown>>) {
    const calls: string[] = [];
    window.__KELVANTO_BRIDGE__ = {
      invoke: (name: string) => {
        calls.push(name);
        return handlers[name]?.() ?? Promise.resolve(null);
      },
    };
    return calls;
  }

  it('shows starting and transcribing, appends the transcript, refreshes the status and focuses the input', async () => {
    const started = deferred<unknown>();
    const stopped = deferred<unknown>();
    const calls = bridge({
      get_dictation_status: () => Promise.resolve(readyStatus),
      start_dictation: () => started.promise,
      stop_dictation: () => stopped.promise,
    });
    render(view());
    const input = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(input, { target: { value: 'Draft' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Start dictation' }));
    expect(screen.getByRole('button', { name: 'Starting microphone…' })).toBeTruthy();
    await act(async () => started.resolve({ ...readyStatus, recording: true }));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop dictation' }));
    expect(screen.getByRole('button', { name: 'Transcribing…' })).toBeTruthy();
    const before = calls.filter((c) => c === 'get_dictation_status').length;
    await act(async () => stopped.resolve('  spoken words '));
    await waitFor(() => expect(input.value).toBe('Draft spoken words'));
    expect(document.activeElement).toBe(input);
    await waitFor(() => expect(calls.filter((c) => c === 'get_dictation_status').length).toBeGreaterThan(before));
  });

  it('adds the transcript to the draft as it is when the transcript arrives', async () => {
    const stopped = deferred<unknown>();
    bridge({
      get_dictation_status: () => Promise.resolve(readyStatus),
      start_dictation: () => Promise.resolve({ ...readyStatus, recording: true }),
      stop_dictation: () => stopped.promise,
    });
    render(view());
    const input = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(input, { target: { value: 'Draft' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Start dictation' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop dictation' }));
    fireEvent.change(input, { target: { value: 'Draft typed meanwhile' } });
    await act(async () => stopped.resolve('spoken words'));
    await waitFor(() => expect(input.value).toBe('Draft typed meanwhile spoken words'));
  });

  // A transcript that lands while a project task's settings are applied before its round.
  // Each case has its own conversation: the page keeps drafts by conversation.
  it.each<[string, string, boolean]>([
    ['a typed message is sent', 's-typed', false],
    ['a message started for the user cannot start', 's-auto', true],
  ])('a transcript that lands while the project settings apply stays in the composer when %s', async (_, sessionId, automation) => {
    const desk = { id: 'desk', name: 'News desk', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '', updatedAt: '' };
    projects = { ...emptyStore(), projects: [desk], taskAssignments: { [sessionId]: 'desk' } };
    service.projectSettings = { desk: { id: 'desk', name: 'News desk', rules: 'Use metric units', materials: [], output_directory: '' } };
    const held = deferred<void>();
    service.context.held = held.promise;
    service.context.fail = automation;
    const stopped = deferred<unknown>();
    bridge({
      get_dictation_status: () => Promise.resolve(readyStatus),
      start_dictation: () => Promise.resolve({ ...readyStatus, recording: true }),
      stop_dictation: () => stopped.promise,
    });
    render(view({ sessionId, ...(automation ? { start: { prompt: 'Run the weekly digest', requestId: 'r-auto' } } : {}) }));
    await ready();
    const input = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.click(await screen.findByRole('button', { name: 'Start dictation' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop dictation' }));
    if (!automation) {
      fireEvent.change(input, { target: { value: 'Draft the weather brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    }
    await waitFor(() => expect(service.requests.some((r) => r.path === '/v1/work-projects/context')).toBe(true));
    await act(async () => stopped.resolve('spoken words'));
    await waitFor(() => expect(input.value).toContain('spoken words'));
    await act(async () => held.resolve());
    const sentTexts = () => socket().sent.filter((m) => (m as { type: string }).type === 'user_message').map((m) => (m as { text: string }).text);
    if (automation) {
      await screen.findByRole('alert');
      expect(sentTexts()).toEqual([]);
      // The refused message waits aside instead of replacing what was dictated.
      expect(input.value).toBe('spoken words');
      fireEvent.click(within(screen.getByTestId('refused-message')).getByRole('button', { name: 'Restore' }));
      expect(input.value).toBe('spoken words\nRun the weekly digest');
    } else {
      await waitFor(() => expect(sentTexts()).toEqual(['Draft the weather brief']));
      expect(input.value).toBe('spoken words');
    }
  });

  it('says dictation is unavailable without a status, and follows voice-input changes', async () => {
    render(view());
    fireEvent.click(screen.getByRole('button', { name: 'Start dictation' }));
    expect(await screen.findByText('Voice dictation is unavailable.')).toBeTruthy();
    act(() => events.emit('kelvanto:voice-input-changed', { ...readyStatus, test_passed: false }));
    expect(await screen.findByRole('button', { name: 'Configure Voice Input in Settings' })).toBeTruthy();
    act(() => events.emit('kelvanto:voice-input-changed', readyStatus));
    expect(await screen.findByRole('button', { name: 'Start dictation' })).toBeTruthy();
  });
});

describe('what fails is said, and nothing streams forever', () => {
  it.each([503, 200])('says a stored conversation could not be opened (answered %i) instead of showing the home screen, and reads it again', async (status) => {
    service.failing = ['/v1/sessions/s6/messages'];
    service.failStatus = status;
    service.messages = [{ role: 'user', text: 'Draft the weather brief', request_id: 'r0' }];
    render(view({ sessionId: 's6', isNew: false }));
    const failure = await screen.findByTestId('open-failure');
    expect(failure.textContent).toContain('Could not open this conversation.');
    // The service's reason and the status follow the sentence.
    expect(failure.textContent).toContain('The store is offline.');
    if (status !== 200) expect(failure.textContent).toContain(`HTTP ${status}`);
    expect(screen.queryByText('What shall we work on?')).toBeNull();
    service.failing = [];
    fireEvent.click(within(failure).getByRole('button', { name: 'Retry' }));
    await screen.findByText('Draft the weather brief');
    expect(screen.queryByTestId('open-failure')).toBeNull();
  });

  it('says when a file cannot be shown in its folder or the Inbox switch cannot change', async () => {
    service.artifacts = { s1: ['a.md'] };
    service.failing = ['/v1/sessions/s1/artifacts/reveal', '/v1/sessions/s1/unattended'];
    localStorage.setItem(LEGACY_MODULES_FLAG, '1');
    render(view({ panelOpen: true }));
    await ready();
    fireEvent.click(await screen.findByRole('button', { name: 'Show in folder' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Could not show this file in its folder.');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Send approvals to Inbox' }));
    await screen.findByText(/Could not change where approvals go\. Try again\./);
  });

  it('files of the task that could not be read say so with a retry, never "No files yet."', async () => {
    service.artifacts = { s1: ['brief.md'] };
    service.failing = ['/v1/sessions/s1/artifacts'];
    render(view({ panelOpen: true }));
    await ready();
    const failure = await screen.findByTestId('artifacts-failure');
    expect(failure.textContent).toMatch(/^Could not load the files of this task\./);
    expect(screen.queryByText('No files yet.')).toBeNull();
    service.failing = [];
    fireEvent.click(within(failure).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('brief.md')).toBeTruthy();
    expect(screen.queryByTestId('artifacts-failure')).toBeNull();
  });

  it('knowledge bases that could not be read say so in the add menu and are read again by Retry', async () => {
    signedIn = true;
    service.failing = ['/v1/knowledge/scopes'];
    render(view());
    await ready();
    fireEvent.click(screen.getByRole('button', { name: 'Add workflow, knowledge, or file' }));
    const item = await screen.findByRole('menuitem', { name: /Knowledge sources/ });
    await waitFor(() => expect((item as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(item);
    const alert = await screen.findByRole('alert');
    // The knowledge service's own sentence for its failure (its texts are Chinese).
    expect(alert.textContent).toContain('知识库服务暂时不可用');
    service.failing = [];
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await within(screen.getByTestId('knowledge-menu')).findByText('Desk notes')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the service’s task total in the side panel, as the usage meter does', async () => {
    signedIn = true;
    service.usageTokens = 12345;
    render(view({ panelOpen: true }));
    await ready();
    await screen.findByText('Task total: 12,345 tokens');
    expect(screen.getByTestId('usage-meter').textContent).toContain('12,345');
  });

  it('joins the references the service resolved to a message typed here, and ends a late answer', async () => {
    render(view());
    await ready();
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Use the style guide' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent.some((m) => (m as { type: string }).type === 'user_message')).toBe(true));
    const requestId = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    socket().emit('turn_start', { request_id: requestId, input: 'Use the style guide', references: [{ name: 'Station style guide' }] });
    expect(screen.getByTestId('message-reference').textContent?.trim()).toBe('Station style guide');
    socket().emit('assistant_message', { text: 'Done.' });
    socket().emit('turn_done', { status: 'completed' });
    socket().emit('assistant_delta', { text: 'late piece' });
    expect(screen.queryByText(/late piece/)).toBeNull();
    expect(document.querySelector('[data-streaming="true"]')).toBeNull();
  });
});

// The cost of a streamed piece: the same whatever the thread's length, and nothing but the
// streaming answer parsed again.
describe('an answer streaming into a long thread', () => {
  const stored = (rounds: number) =>
    Array.from({ length: rounds }, (_, i) => [
      { role: 'user', text: `Draft item ${i + 1}`, request_id: `seed-${i + 1}` },
      { role: 'assistant', text: `Item **${i + 1}**:\n\n| Step | Owner |\n|---|---|\n| Facts | Desk |`, request_id: `seed-${i + 1}` },
    ]).flat();

  // Opens a conversation of `rounds` stored rounds, streams one answer of 20 pieces into it, and
  // counts what the thread drew meanwhile.
  async function streamInto(rounds: number) {
    service.messages = stored(rounds);
    const rendered = render(view({ sessionId: `long-${rounds}`, isNew: false }));
    await ready();
    await waitFor(() => expect(screen.getAllByTestId('assistant-message')).toHaveLength(rounds));
    socket().emit('turn_start', { request_id: 'r-new', input: 'Draft the closing headlines' });
    drawn.parsed.length = 0;
    drawn.icons.length = 0;
    for (let i = 0; i < 20; i += 1) socket().emit('assistant_delta', { text: `piece ${i} ` });
    const counted = { parsed: [...drawn.parsed], answers: drawn.icons.filter((n) => n === 'Sparkles').length };
    expect(screen.getAllByTestId('assistant-message')).toHaveLength(rounds + 1);
    rendered.unmount();
    return counted;
  }

  it('parses and renders only the streaming answer, as often in a thread of 40 rounds as in one of 2', async () => {
    const short = await streamInto(2);
    const long = await streamInto(40);
    for (const { parsed } of [short, long]) {
      expect(parsed.length).toBeGreaterThan(0);
      expect(parsed.filter((text) => !text.startsWith('piece 0'))).toEqual([]);
    }
    expect(long.answers).toBe(short.answers);
    expect(long.parsed).toEqual(short.parsed);
    // One render of the streaming answer per piece at most.
    expect(long.answers).toBeLessThanOrEqual(20);
  });
});

// Hostile orders around a message the user sent while the stream reconnected mid-answer.
describe('a message sent while a running round reconnects', () => {
  const userTexts = () => screen.getAllByTestId('user-message').map((m) => m.textContent);
  const answers = () => screen.getAllByTestId('assistant-message');
  const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;

  // A round of the conversation whose answer has begun to stream.
  async function startAnswer(mode: 'task' | 'chat') {
    render(view({ mode }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 0 });
  }

  async function sendWhileConnecting(mode: 'task' | 'chat', text = 'And the moon?') {
    render(view({ mode }));
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('reasoning_delta', { text: 'Thinking of the moon.', seq: 0 });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 1 });
    await dropConnection();
    fireEvent.change(box(), { target: { value: text } });
    if (mode === 'chat') fireEvent.keyDown(box(), { key: 'Enter' });
    else fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getAllByTestId('user-message')).toHaveLength(2));
    socket().emit('ready', { conversation_mode: mode, running: true, execution: { state: 'running' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text })));
    return (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
  }

  // Every event of the replay and the refusal delivered twice, and the user typing more before
  // the refusal comes: one answer, the thread as before, the new text kept and the refused one aside.
  // (The refusal's notice stands after the answer, so the final answer delivered again is no longer
  // the thread's last item.)
  it.each([['task'], ['chat']] as const)('in a %s, a refusal and the final answer each delivered twice after the user typed more leave one answer and the new text', async (mode) => {
    const id = await sendWhileConnecting(mode);
    for (let n = 0; n < 2; n += 1) {
      socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
      socket().emit('reasoning_delta', { text: 'Thinking of the moon.', seq: 0 });
      socket().emit('assistant_delta', { text: 'The tides ', seq: 1 });
      socket().emit('assistant_delta', { text: 'follow the moon.', seq: 2 });
    }
    fireEvent.change(box(), { target: { value: 'Also the sun' } });
    socket().emit('input_rejected', { request_id: id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    socket().emit('input_rejected', { request_id: id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    socket().emit('assistant_message', { text: 'The tides follow the moon.' });
    socket().emit('assistant_message', { text: 'The tides follow the moon.' });
    socket().emit('turn_done', { status: 'completed' });
    socket().emit('turn_done', { status: 'completed' });
    expect(userTexts()).toEqual(['Tides?']);
    expect(answers()).toHaveLength(1);
    expect(answers()[0]!.textContent).toContain('The tides follow the moon.');
    expect(box().value).toBe('Also the sun');
    expect(screen.getAllByText('A round is already running.')).toHaveLength(1);
    fireEvent.click(within(screen.getByTestId('refused-message')).getByRole('button', { name: 'Restore' }));
    expect(box().value).toBe('Also the sun\nAnd the moon?');
  });

  // Taken once the round ends: two rounds, two answers, and each answer's actions name its own turn.
  it.each([
    ['Regenerate', 0, '/v1/sessions/s1/regenerate', { turn: 1 }],
    ['Regenerate', 1, '/v1/sessions/s1/regenerate', { turn: 2 }],
    ['Branch to new chat', 0, '/v1/sessions/s1/branch', { answer_turn: 1 }],
  ] as const)('in a chat, a message taken after the round ends: %s on answer %d names its own turn', async (action, which, path, turn) => {
    const id = await sendWhileConnecting('chat');
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 1 });
    socket().emit('input_ack', { request_id: id });
    socket().emit('input_ack', { request_id: id });
    socket().emit('assistant_delta', { text: 'follow the moon.', seq: 2 });
    socket().emit('assistant_message', { text: 'The tides follow the moon.' });
    socket().emit('turn_done', { status: 'completed' });
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', seq: 0 });
    socket().emit('assistant_delta', { text: 'The moon ', seq: 0 });
    socket().emit('assistant_message', { text: 'The moon pulls the sea.' });
    socket().emit('turn_done', { status: 'completed' });
    expect(userTexts()).toEqual(['Tides?', 'And the moon?']);
    expect(answers().map((a) => a.textContent?.includes('The moon pulls the sea.'))).toEqual([false, true]);
    fireEvent.click(within(answers()[which]!).getByRole('button', { name: action }));
    await waitFor(() => expect(service.requests).toContainEqual(expect.objectContaining({ method: 'POST', path: expect.stringContaining(path), body: expect.objectContaining(turn) })));
  });

  // Stop pressed while connecting, with the message still waiting to go: the message comes back
  // to the composer, but the round it was sent behind still runs until the Stop reaches the
  // service. Its replay and its end settle that round's one answer, stopped.
  it('in a chat, Stop while connecting with a message waiting behind the answer keeps one answer until the round stops', async () => {
    await startAnswer('chat');
    await dropConnection();
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(screen.getAllByTestId('user-message')).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: 'Stop response' }));
    await waitFor(() => expect(box().value).toBe('And the moon?'));
    expect(userTexts()).toEqual(['Tides?']);
    socket().emit('ready', { conversation_mode: 'chat', running: true, execution: { state: 'running' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' })));
    expect(socket().sent.filter((m) => (m as { type: string }).type === 'user_message')).toEqual([]);
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'The tides ', seq: 0 });
    socket().emit('assistant_delta', { text: 'rise.', seq: 1 });
    socket().emit('interrupted');
    socket().emit('turn_done', { status: 'interrupted' });
    expect(userTexts()).toEqual(['Tides?']);
    expect(answers()).toHaveLength(1);
    expect(answers()[0]!.textContent).toContain('The tides rise.');
    expect(round()).toBe('stopped');
  });

  // In a chat the service took the first message, its start not told yet, and a second waits
  // behind it when the service dies. Back, it runs a held recording first, whose answer and end
  // come on the new connection before anything else. The user saw the recording's answer under
  // the first message, and once the thread was read back the waiting message above the recording
  // and its own answer under the recording's.
  it('in a chat, a held recording\'s round ended after the service came back shows under the recording, and a message waiting behind follows it', async () => {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    const sentIds = () => (socket().sent.filter((m) => (m as { type: string }).type === 'user_message') as Array<{ request_id: string }>).map((m) => m.request_id);
    fireEvent.change(box(), { target: { value: 'Tides?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(sentIds()).toHaveLength(1));
    const first = sentIds()[0]!;
    socket().emit('input_ack', { request_id: first });
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(userTexts()).toEqual(['Tides?', 'And the moon?']));
    service.messages = [
      { role: 'user', text: 'Tides?', request_id: first },
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
      { role: 'assistant', text: 'The field report says it rained.' },
    ];
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'completed' } });
    socket().emit('assistant_message', { text: 'The field report says it rained.', request_id: 'recording-7' });
    socket().emit('turn_done', { status: 'completed', request_id: 'recording-7' });
    await waitFor(() => expect(sentIds().length).toBeGreaterThan(0));
    const second = sentIds().at(-1)!;
    await screen.findByText('Summarise the field report');
    socket().emit('input_ack', { request_id: second });
    socket().emit('turn_start', { request_id: second, input: 'And the moon?' });
    socket().emit('assistant_message', { text: 'The moon pulls the sea.', request_id: second });
    socket().emit('turn_done', { status: 'completed', request_id: second });
    await waitFor(() => expect(round()).toBe('completed'));
    const thread = [...document.querySelectorAll('[data-testid="user-message"], [data-testid="assistant-message"]')].map((i) => i.querySelector('.msg-body')?.textContent?.trim() ?? i.textContent?.trim());
    expect(thread).toEqual(['Tides?', 'Summarise the field report', 'The field report says it rained.', 'And the moon?', 'The moon pulls the sea.']);
  });

  // In a chat the user presses Retry on a failed round and, before the retry starts, sends the
  // next message on Enter. The retry starts under the service's own id: the user saw the first
  // message shown a second time, as a round of its own, below the failure.
  it('in a chat, a message sent while a Retry waits to start leaves the retried round under its own message', async () => {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    socket().emit('turn_end', { status: 'aborted', request_id: 'r1' });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'retry' })));
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    const second = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    socket().emit('turn_start', { request_id: 'svc-1', input: 'Tides?' });
    socket().emit('input_rejected', { request_id: second, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    socket().emit('assistant_message', { text: 'The tides follow the moon.', request_id: 'svc-1' });
    socket().emit('turn_done', { status: 'completed', request_id: 'svc-1' });
    await waitFor(() => expect(round()).toBe('completed'));
    expect(userTexts()).toEqual(['Tides?']);
    expect(answers().map((a) => a.textContent)).toEqual([expect.stringContaining('The tides follow the moon.')]);
    expect(box().value).toBe('And the moon?');
  });

  // In a chat a message sent while the answer streams is refused (its notice stays), a third
  // waits behind the round, and the connection drops; the round and the third message's round end
  // unheard, the latter failing, its end delivered on the new connection. Once the thread was read
  // back the user saw the failure above the third message, as if the round before had failed and
  // the third had not.
  it('in a chat, a failure heard after a drop stays under its own message once the thread is read back, below a refusal\'s notice', async () => {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    const sent = () => socket().sent.filter((m) => (m as { type: string }).type === 'user_message') as Array<{ request_id: string; text: string }>;
    fireEvent.change(box(), { target: { value: 'And the sun?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(sent()).toHaveLength(1));
    socket().emit('input_rejected', { request_id: sent()[0]!.request_id, code: 'TURN_ALREADY_RUNNING', message: 'A round is already running.' });
    await screen.findByText('A round is already running.');
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(sent()).toHaveLength(2));
    const third = sent()[1]!.request_id;
    service.messages = [{ role: 'user', text: 'Tides?', request_id: 'r1' }, { role: 'user', text: 'And the moon?', request_id: third }];
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'failed' } });
    socket().emit('turn_end', { status: 'aborted', request_id: third });
    await waitFor(() => expect(service.requests.filter((r) => r.path === '/v1/sessions/s1/messages')).not.toHaveLength(0));
    await waitFor(() => expect(round()).toBe('failed'));
    const thread = () => [...document.querySelectorAll('[data-testid="user-message"], .notice')].map((i) => i.textContent ?? '');
    await waitFor(() => expect(thread().some((t) => t.includes('did not complete'))).toBe(true));
    expect(thread().findIndex((t) => t.includes('did not complete'))).toBeGreaterThan(thread().findIndex((t) => t.includes('And the moon?')));
  });

  // In a chat the next message, sent while the round ran, reaches the service just as that round
  // fails: taken, it runs next. The user saw Retry on the failure above it, and pressing it ran the
  // next message's round a second time (a retry runs the last turn again), shown as a new message.
  it('in a chat, a failure with a message sent since waiting for its round offers no Retry until that round ends', async () => {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    const second = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    socket().emit('turn_end', { status: 'aborted', request_id: 'r1' });
    socket().emit('input_ack', { request_id: second });
    await waitFor(() => expect(round()).toBe('failed'));
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    socket().emit('turn_start', { request_id: second, input: 'And the moon?' });
    socket().emit('turn_end', { status: 'aborted', request_id: second });
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'retry' })));
  });

  // Sent on Enter while the answer streams, the connection then drops before the service said
  // anything of the message; the round ends during the gap, and the message goes out again on the
  // new connection and starts its own round: each answer once, in order, the earlier one whole.
  it.each([
    ['the read finds the earlier round only', false],
    ['the read finds the message stored too', true],
  ] as const)('in a chat, a message sent while the answer streams and resent after a drop in which the round ended: %s', async (_case, storedToo) => {
    await startAnswer('chat');
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    const id = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    await dropConnection();
    service.messages = [
      { role: 'user', text: 'Tides?', request_id: 'r1' },
      { role: 'assistant', text: 'The tides follow the moon.' },
      ...(storedToo ? [{ role: 'user', text: 'And the moon?', request_id: id }] : []),
    ];
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'completed' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', request_id: id })));
    socket().emit('input_ack', { request_id: id });
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', seq: 0 });
    await screen.findByText('The tides follow the moon.');
    socket().emit('assistant_message', { text: 'The moon pulls the sea.' });
    socket().emit('turn_done', { status: 'completed' });
    expect(userTexts()).toEqual(['Tides?', 'And the moon?']);
    expect(answers().map((a) => a.textContent)).toEqual([expect.stringContaining('The tides follow the moon.'), expect.stringContaining('The moon pulls the sea.')]);
    expect(round()).toBe('completed');
  });

  // The round ended while the page was away: "ready" says nothing runs, the message starts its own
  // round, and the earlier round's end is read back (and, late, replayed): each answer once, in order.
  it.each([['task'], ['chat']] as const)('in a %s, a message sent while connecting after the round ended unheard', async (mode) => {
    await startAnswer(mode);
    await dropConnection();
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    if (mode === 'chat') fireEvent.keyDown(box(), { key: 'Enter' });
    else fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getAllByTestId('user-message')).toHaveLength(2));
    service.messages = [
      { role: 'user', text: 'Tides?', request_id: 'r1' },
      { role: 'assistant', text: 'The tides follow the moon.' },
    ];
    socket().emit('ready', { conversation_mode: mode, running: false, execution: { state: 'completed' } });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    const id = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    socket().emit('input_ack', { request_id: id });
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', seq: 0 });
    await screen.findByText('The tides follow the moon.');
    socket().emit('assistant_message', { text: 'The moon pulls the sea.' });
    socket().emit('turn_done', { status: 'completed' });
    expect(userTexts()).toEqual(['Tides?', 'And the moon?']);
    expect(answers().map((a) => a.textContent)).toEqual([expect.stringContaining('The tides follow the moon.'), expect.stringContaining('The moon pulls the sea.')]);
  });
});

// Each piece and end of a round names the round (its request id): the page knows the round it
// streams, and what another round sent (the end of the round before, delivered again after the
// next one began) neither ends the running round nor writes into its answer.
describe('what another round names, heard while the next one streams', () => {
  const answers = () => screen.getAllByTestId('assistant-message').map((a) => a.querySelector('.msg-body')?.textContent?.trim() ?? '');
  const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;

  // In a chat, round "r0" is answered whole, and the user sends the next message on Enter: its id.
  async function nextAfterRound(): Promise<string> {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    socket().emit('turn_start', { request_id: 'r0', input: 'Tides?' });
    socket().emit('assistant_delta', { text: 'Spring ', request_id: 'r0' });
    socket().emit('assistant_message', { text: 'Spring tides.', request_id: 'r0' });
    socket().emit('turn_done', { status: 'completed', request_id: 'r0' });
    fireEvent.change(box(), { target: { value: 'And the moon?' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'And the moon?' })));
    return (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
  }

  it.each<[string, Array<[string, Record<string, unknown>]>]>([
    ['the end of the round before, delivered again', [['assistant_message', { text: 'Spring tides.', request_id: 'r0' }], ['turn_done', { status: 'completed', request_id: 'r0' }]]],
    ['a piece of the round before, delivered again', [['assistant_delta', { text: 'Spring ', request_id: 'r0' }]]],
  ])('in a chat, %s leaves the running answer and its round as they were', async (_case, stale) => {
    const id = await nextAfterRound();
    socket().emit('input_ack', { request_id: id });
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', request_id: id });
    for (const [type, data] of stale) socket().emit(type, data);
    expect(round()).toBe('running');
    expect(answers()).toEqual(['Spring tides.', 'The moon']);
    socket().emit('assistant_delta', { text: 'pulls.', request_id: id });
    socket().emit('assistant_message', { text: 'The moon pulls.', request_id: id });
    socket().emit('turn_done', { status: 'completed', request_id: id });
    expect(answers()).toEqual(['Spring tides.', 'The moon pulls.']);
  });

  // A held recording's round runs after the round before and the user stops it; then the end of
  // the round before is delivered again (a late copy). The user saw that round's answer a second
  // time, under the recording.
  it('in a task, the end of the round before delivered again after the next round was stopped adds nothing', async () => {
    render(view());
    await ready();
    completeRound('r0', 'Tides?', 'Spring tides.');
    socket().emit('turn_start', { request_id: 'recording-1', input: 'Summarise the field report' });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' })));
    socket().emit('interrupted', { request_id: 'recording-1' });
    socket().emit('turn_done', { status: 'interrupted', request_id: 'recording-1' });
    await waitFor(() => expect(round()).toBe('stopped'));
    socket().emit('assistant_delta', { text: 'Spring ', request_id: 'r0' });
    socket().emit('assistant_message', { text: 'Spring tides.', request_id: 'r0' });
    socket().emit('turn_done', { status: 'completed', request_id: 'r0' });
    expect(answers()).toEqual(['Spring tides.']);
    expect(round()).toBe('stopped');
  });

  // The service acknowledged the next message and is about to start its round when a piece or the
  // end of the round before is delivered again. The user sees an extra answer bubble with the old
  // piece under the new message, or the round called over (Stop gone) before it starts.
  it.each<[string, Array<[string, Record<string, unknown>]>]>([
    ['a piece', [['assistant_delta', { text: 'Spring ', request_id: 'r0' }]]],
    ['the end', [['turn_done', { status: 'completed', request_id: 'r0' }]]],
  ])('in a chat, %s of the round before delivered again between the next message\'s acknowledgement and its start leaves one answer each', async (_case, stale) => {
    const id = await nextAfterRound();
    socket().emit('input_ack', { request_id: id });
    for (const [type, data] of stale) socket().emit(type, data);
    expect(round()).toBe('running');
    socket().emit('turn_start', { request_id: id, input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', request_id: id });
    socket().emit('assistant_message', { text: 'The moon pulls.', request_id: id });
    socket().emit('turn_done', { status: 'completed', request_id: id });
    expect(answers()).toEqual(['Spring tides.', 'The moon pulls.']);
  });

  // The page's round ended unheard in a long drop, and another round (a held recording) started
  // unheard too: once the page can tell (that round's named pieces, or the stored conversation read
  // back after the drop, with the round's answer and the recording's message after it), Stop must
  // not name the round that is over. The service ignores a Stop naming a round that does not run,
  // again after every recheck and every press: nothing would stop the round that runs.
  // So too when the page's round ended without an answer (it failed, or was stopped in another
  // window or by a denial in the Inbox) and the recording's round runs a long step that streams no
  // text yet: the user sees "Cancellation requested", then "still running after the Stop", and
  // every further press names the round that is over.
  const answered = [{ role: 'assistant', text: 'Part one, part two.' }];
  it.each<[string, boolean, Array<Record<string, string>>]>([
    ['a named piece of the round that runs', true, answered],
    ['the read-back showing the round over and another message after it', false, answered],
    ['the read-back showing the round failed and another message after it', false, [{ role: 'warning', text: 'The model timed out.' }]],
    ['the read-back showing the round stopped with a notice and another message after it', false, [{ role: 'notice', text: 'The file was not written. The task stopped as you asked.' }]],
    ['the read-back showing the round ended without a word and another message after it', false, []],
  ])('in a task, Stop after a drop in which the round ended and another started unheard, told by %s, does not name the round that is over', async (_case, piece, end) => {
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    socket().emit('assistant_delta', { text: 'Part one ', request_id: 'r1' });
    service.messages = [
      { role: 'user', text: 'Write the long round', request_id: 'r1' },
      ...end,
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
    ];
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    if (piece) socket().emit('assistant_delta', { text: 'The field report says ', request_id: 'recording-7' });
    await screen.findByText('Summarise the field report');
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' })));
    const stop = socket().sent.find((m) => (m as { type: string }).type === 'interrupt') as { request_id?: string };
    expect(stop.request_id).not.toBe('r1');
  });

  // The round's end and the next round's start are lost on a connection that stays open, and the
  // user presses Stop before anything of the next round is heard: the Stop names the round that is
  // over. Once a named piece tells which round runs (the stored thread read for it holding that
  // round's message or not), that Stop is spent: it is not moved to a round the user never saw
  // running. The round that runs shows running with Stop offered, and a new press names it; the
  // round the service then stops ends stopped.
  it.each<[string, Array<Record<string, string>>]>([
    ['not holding its message', []],
    ['holding its message after the round before', [
      { role: 'user', text: 'Write the long round', request_id: 'r1' },
      { role: 'assistant', text: 'Part one, part two.' },
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
    ]],
  ])('in a task, a Stop pressed before a round started unheard is heard of is spent, and a new press names that round, the stored thread %s', async (_case, stored) => {
    service.messages = stored;
    render(view());
    await ready();
    socket().emit('turn_start', { request_id: 'r1', input: 'Write the long round' });
    socket().emit('assistant_delta', { text: 'Part one ', request_id: 'r1' });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    const stops = () => socket().sent.filter((m) => (m as { type: string }).type === 'interrupt') as Array<{ request_id?: string }>;
    await waitFor(() => expect(stops().map((m) => m.request_id)).toEqual(['r1']));
    socket().emit('assistant_delta', { text: 'The field report says ', request_id: 'recording-7' });
    await waitFor(() => expect(screen.queryByText('Cancellation requested. Waiting for execution to stop.')).toBeNull());
    expect(round()).toBe('running');
    expect(stops().map((m) => m.request_id)).toEqual(['r1']);
    fireEvent.click(screen.getByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(stops().map((m) => m.request_id)).toEqual(['r1', 'recording-7']));
    socket().emit('interrupted', { request_id: 'recording-7' });
    socket().emit('turn_done', { status: 'interrupted', request_id: 'recording-7' });
    await waitFor(() => expect(round()).toBe('stopped'));
  });
});

describe('a chat\'s answers sent again while a round streams', () => {
  // In a chat, the user asks for a new take of an earlier answer while the next answer streams: the
  // service sends the chat's answers again. The user sees the streaming answer vanish and start
  // again mid-sentence, its beginning gone until the round's final text comes.
  it('in a chat, Regenerate on an earlier answer while the next one streams keeps what the next one streamed', async () => {
    render(view({ mode: 'chat' }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
    completeRound('r0', 'Tides?', 'Spring tides.');
    socket().emit('turn_start', { request_id: 'r2', input: 'And the moon?' });
    socket().emit('assistant_delta', { text: 'The moon ', request_id: 'r2' });
    fireEvent.click(within(screen.getAllByTestId('assistant-message')[0]!).getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(service.requests).toContainEqual(expect.objectContaining({ method: 'POST', path: '/v1/sessions/s1/regenerate' })));
    socket().emit('chat_answers', {
      messages: [
        { role: 'user', text: 'Tides?', request_id: 'r0' },
        { role: 'assistant', text: 'Take 2: Spring tides.', answer_index: 1, answer_count: 2 },
        { role: 'user', text: 'And the moon?', request_id: 'r2' },
      ],
    });
    socket().emit('assistant_delta', { text: 'pulls.', request_id: 'r2' });
    const shown = screen.getAllByTestId('assistant-message').map((a) => a.querySelector('.msg-body')?.textContent?.trim() ?? '');
    expect(shown).toEqual(['Take 2: Spring tides.', 'The moon pulls.']);
    expect(round()).toBe('running');
  });
});

// A retried round runs under an id of the service's own, which names no message of the thread.
describe('a retried round, named by an id no message has', () => {
  // The retried round ends unheard in a drop and a held recording's round starts unheard, busy with
  // a step that streams no text. The stored thread read back shows the retried round answered and
  // the recording's message after it, but Stop names the retried round, which the service ignores:
  // the user sees "Cancellation requested", then "still running after the Stop", again and again.
  it('in a task, Stop after a drop in which a retried round ended and a held recording\'s round started unheard does not name the retried round', async () => {
    render(view());
    await ready();
    await failAndRetry();
    socket().emit('turn_start', { request_id: 'retry-2', input: 'Go' });
    socket().emit('assistant_delta', { text: 'Going ', request_id: 'retry-2' });
    service.messages = [
      { role: 'user', text: 'Go', request_id: 'r1' },
      { role: 'warning', text: 'The model timed out.' },
      { role: 'assistant', text: 'Going, gone.' },
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
    ];
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    await screen.findByText('Summarise the field report');
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt' })));
    const stop = socket().sent.find((m) => (m as { type: string }).type === 'interrupt') as { request_id?: string };
    expect(stop.request_id).not.toBe('retry-2');
  });

  // The user's message is taken but its round never heard starting; the stored thread holds it and
  // a held recording's message after it. Answers the message's request id.
  async function takenThenRecordingStored() {
    render(view());
    await ready();
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Write the bulletin' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message' })));
    const id = (socket().sent.find((m) => (m as { type: string }).type === 'user_message') as { request_id: string }).request_id;
    socket().emit('input_ack', { request_id: id });
    service.messages = [
      { role: 'user', text: 'Write the bulletin', request_id: id },
      { role: 'user', text: 'Summarise the field report', request_id: 'recording-7' },
    ];
    return id;
  }

  // The user's message is taken but its start never comes; the service dies with it, comes back and
  // runs a held recording's round. The new connection's "ready" says a round runs, and the user
  // presses Stop on it at once: the page names its own message, which no longer runs. Once the
  // stored thread shows the recording's round running, the Stop goes out naming that round (it is
  // the round the user saw running), not spent while the round runs on.
  it('in a task, Stop pressed after a "ready" said a round runs reaches the held recording\'s round the page took for its own', async () => {
    const id = await takenThenRecordingStored();
    // The read-back answers only after the press.
    let answer!: () => void;
    service.messagesHeld = new Promise<void>((r) => { answer = r; });
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: true, execution: { state: 'running' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop task' }));
    expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt', request_id: id }));
    answer();
    await screen.findByText('Summarise the field report');
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'interrupt', request_id: 'recording-7' })));
    expect(screen.getByTestId('round-status').textContent).toContain('Cancellation requested. Waiting for execution to stop.');
  });

  // The user's message is taken but its start never comes: the connection drops, the service dies
  // with that round and comes back, runs a held recording's round, and that round fails unheard.
  // The new connection says nothing runs and delivers the recording's round's end again: the
  // failure is the recording's, shown under its message, not folded into the lost round above.
  it('in a task, a held recording\'s round that fails unheard after the round before was lost shows its own failure', async () => {
    await takenThenRecordingStored();
    await dropConnection();
    socket().emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'failed' } });
    socket().emit('turn_end', { status: 'aborted', request_id: 'recording-7' });
    const recording = await screen.findByText('Summarise the field report');
    await waitFor(() => expect(document.querySelectorAll('.thread .notice.error')).toHaveLength(1));
    const notice = document.querySelector('.thread .notice.error')!;
    expect(recording.compareDocumentPosition(notice) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(notice.textContent).toContain('This round did not complete');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  // A round fails and the user presses Retry; before the retried round starts, the failed round's
  // end is delivered again. The user sees the retry fail at once with a second failure notice and
  // a Retry offered again (which, pressed, asks the service for a second paid round) while the
  // service is running the first retry; the second notice stays above the retried round.
  it('in a task, the failed round\'s end delivered again while its retry waits to start leaves one failure and the retry under way', async () => {
    render(view());
    await ready();
    const failed: Array<[string, Record<string, unknown>]> = [
      ['turn_end', { status: 'max_iterations_exceeded', request_id: 'r1' }],
      ['turn_done', { status: 'failed', message: 'Failed: maximum iterations reached.', request_id: 'r1' }],
    ];
    socket().emit('turn_start', { request_id: 'r1', input: 'Go' });
    for (const [type, data] of failed) socket().emit(type, data);
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'retry' })));
    for (const [type, data] of failed) socket().emit(type, data);
    expect(round()).toBe('running');
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    socket().emit('turn_start', { request_id: 'retry-2', input: 'Go' });
    socket().emit('assistant_delta', { text: 'Going ', request_id: 'retry-2' });
    expect(document.querySelectorAll('.thread .notice.error')).toHaveLength(1);
  });

  const answers = () => screen.getAllByTestId('assistant-message').map((a) => a.querySelector('.msg-body')?.textContent?.trim() ?? '');
  const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const lastSentId = () => (socket().sent.filter((m) => (m as { type: string }).type === 'user_message').at(-1) as { request_id: string }).request_id;

  // A failed round is retried; the service runs it under an id of its own, which names no message.
  // The retried round ends, the user sends the next message, and while its answer streams the
  // retried round's end is delivered again. The user sees the running answer freeze (or a second
  // copy of the retried answer open under it), the round called over with Stop gone, or never end.
  it.each<[string, Array<[string, Record<string, unknown>]>]>([
    ['its answer and end', [['assistant_message', { text: 'Gone.', request_id: 'retry-2' }], ['turn_done', { status: 'completed', request_id: 'retry-2' }]]],
    ['its answer', [['assistant_message', { text: 'Gone.', request_id: 'retry-2' }]]],
  ])('in a task, %s of a retried round delivered again while the next message\'s round streams leave that round and its answer as they were', async (_case, stale) => {
    render(view());
    await ready();
    await failAndRetry();
    socket().emit('turn_start', { request_id: 'retry-2', input: 'Go' });
    socket().emit('assistant_message', { text: 'Gone.', request_id: 'retry-2' });
    socket().emit('turn_done', { status: 'completed', request_id: 'retry-2' });
    expect(round()).toBe('completed');
    fireEvent.change(box(), { target: { value: 'Next' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Next' })));
    const id = lastSentId();
    socket().emit('input_ack', { request_id: id });
    socket().emit('turn_start', { request_id: id, input: 'Next' });
    socket().emit('assistant_delta', { text: 'The next ', request_id: id, seq: 0 });
    for (const [type, data] of stale) socket().emit(type, data);
    expect(round()).toBe('running');
    socket().emit('assistant_delta', { text: 'answer.', request_id: id, seq: 1 });
    expect(answers()).toEqual(['Gone.', 'The next answer.']);
    socket().emit('assistant_message', { text: 'The next answer.', request_id: id });
    socket().emit('turn_done', { status: 'completed', request_id: id });
    expect(answers()).toEqual(['Gone.', 'The next answer.']);
    expect(round()).toBe('completed');
  });

});

// A message of the user's refused for a reason the page has no sentence of its own for: in Chinese,
// the notice is the page's Chinese sentence, not the service's English words.
describe('a refused message in Chinese', () => {
  beforeEach(() => localStorage.setItem('kelvanto:locale:v1', 'zh-CN'));

  it.each([
    ['a task, sent while nothing runs', 'task', false],
    ['a chat, sent while the answer streams', 'chat', true],
  ] as const)('in %s, a refusal the service words in English shows a Chinese notice', async (_case, mode, streaming) => {
    render(view({ mode }));
    await waitFor(() => expect(socket().readyState).toBe(1));
    socket().emit('ready', { conversation_mode: mode, running: false, execution: { state: 'idle' } });
    if (streaming) {
      socket().emit('turn_start', { request_id: 'r1', input: 'Tides?' });
      socket().emit('assistant_delta', { text: 'The tides ', request_id: 'r1' });
    }
    const input = screen.getByRole('textbox', { name: '消息' });
    fireEvent.change(input, { target: { value: 'Go on' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(socket().sent).toContainEqual(expect.objectContaining({ type: 'user_message', text: 'Go on' })));
    const id = (socket().sent.filter((m) => (m as { type: string }).type === 'user_message').at(-1) as { request_id: string }).request_id;
    socket().emit('input_rejected', { request_id: id, code: 'QUOTA_EXCEEDED', message: 'The daily quota of this account is used up.' });
    await waitFor(() => expect((screen.getByRole('textbox', { name: '消息' }) as HTMLTextAreaElement).value).toBe('Go on'));
    const notices = [...document.querySelectorAll('.thread .notice .notice-text')].map((n) => n.textContent ?? '');
    expect(notices.join('\n')).not.toContain('The daily quota');
    expect(notices.some((n) => /[\u4e00-\u9fff]/.test(n))).toBe(true);
  });
});
