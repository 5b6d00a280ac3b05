// @vitest-environment jsdom
// The studio rendered against a scripted service and a recording desktop bridge.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { parseAccountStatus } from '../../api/endpoints';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore } from '../../store/projects';
import { MediaStudioView, TOOL_UNCONFIRMED } from './MediaStudioView';
import { PresenterEditor, SAVE_UNCONFIRMED, IMAGE_IN_USE, SubjectLibrary } from './SubjectLibrary';
import { TalkingProduction } from './TalkingProduction';
import { DramaSubjects } from './DramaSubjects';
import { FILM_WAS_MADE } from './DramaComposition';
import { ACCEPTED_DRAFT_OPTIONS } from './dramaSubjects';
import { ProductionCard } from './ProductionCard';
import { ORDER_AGAIN_ASK, SavedActions } from './shared';
import { CANVAS_WINDOW_KEY, CLIP_INTENTS_KEY, COMPOSES_KEY, PRODUCTION_REQUESTS_KEY, SUBJECT_REQUESTS_KEY, TOOL_RUNS_KEY, TALKING_COVERS_KEY, TALKING_DRAFTS_KEY, readToolRun, readUnsavedBoard, writeToolRun } from './localState';
import { blankSegment, sha256Hex, type Segment } from './rules';
import { ACTION_TIME_LIMIT_MS, type Presenter } from './mediaApi';
import { ACCOUNT_CHANGED, KEPT_TIME_LIMIT_MS, keptAnswered, LISTED_WITHIN_MS, keptUnsettled, LIST_UNREAD, writeKeptRecord } from '../../api/keptRequest';

type Reply = Response | (() => Response | Promise<Response>);
interface Call {
  method: string;
  path: string;
  body: unknown;
  signal?: AbortSignal | null;
}

// A service answering by "METHOD path"; what is not scripted answers 404.
function service(routes: Record<string, Reply | ((call: Call) => Response | Promise<Response>)>) {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input), 'http://127.0.0.1');
    const method = init?.method ?? 'GET';
    const raw = init?.body;
    const body = typeof raw === 'string' ? JSON.parse(raw) : raw;
    const call = { method, path: url.pathname + url.search, body, signal: init?.signal };
    calls.push(call);
    const route = routes[`${method} ${url.pathname}${url.search}`] ?? routes[`${method} ${url.pathname}`];
    if (route === undefined) return json({ error: 'not scripted' }, 404);
    if (route instanceof Response) return route.clone();
    return (route as (c: Call) => Response | Promise<Response>)(call);
  }));
  return calls;
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

// The desktop bridge, recording each native call.
function bridge(answers: Record<string, unknown> = {}) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  window.__KELVANTO_BRIDGE__ = {
    invoke: async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      return answers[name] ?? null;
    },
  } as unknown as typeof window.__KELVANTO_BRIDGE__;
  return calls;
}

function frame(): FrameValue {
  const noop = () => undefined;
  const status = parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { connectors: ['media-studio'] } });
  return {
    status, account: 'acct', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' }, refreshStatus: async () => status,
    route: { view: 'media' }, navigate: noop, conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' },
    newTask: () => 'new-task', openSession: noop, switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [],
    projects: emptyStore(), saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

function show(node: ReactNode, events = new PageEvents(), over: Partial<FrameValue> = {}, locale = 'en-US') {
  localStorage.setItem('kelvanto:locale:v1', locale);
  return render(
    <LocaleProvider>
      <PageEventsProvider events={events}>
        <FrameContext.Provider value={{ ...frame(), ...over }}>{node}</FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

const texts = { 'en-US': 'x', 'zh-CN': 'x' };
const tool = (id: string, category: string) => ({ id, provider: 'p', title: { ...texts, 'en-US': id }, description: texts, category, ready: true, fields: [] });
const config = { schemaVersion: 1, voices: [{ id: 'v-f', language: 'zh-CN', name: 'Anchor F' }, { id: 'v-m', language: 'zh-CN', name: 'Anchor M' }], modes: ['std', 'pro'], maxAudioSeconds: 300, maxTtsCharacters: 2000 };
const idle = { 'GET /v1/talking/config': json(config), 'GET /v1/talking-productions': json({ schemaVersion: 1, projects: [] }), 'GET /v1/drama/documents': json({ schemaVersion: 1, documents: [] }) };

// The page's digests, computed outside the document's realm, whose buffers the platform's
// digest does not take.
function digestOf(data: ArrayBuffer | ArrayBufferView): ArrayBuffer {
  const bytes = ArrayBuffer.isView(data) ? Buffer.from(data.buffer, data.byteOffset, data.byteLength) : Buffer.from(data);
  const out = createHash('sha256').update(bytes).digest();
  return out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength) as ArrayBuffer;
}


beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(crypto.subtle, 'digest').mockImplementation(async (_algorithm, data) => digestOf(data as ArrayBuffer));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
});

describe('tools by their names', () => {
  it.each([
    ['en-US', 'Video and speech lip sync', 'Generation tasks', 'Results'],
    ['zh-CN', '视频口型同步', '生成任务', '结果'],
  ])('a tool\'s task and its result are named as the tool list names the tool (%s)', async (locale, name, tasksArea, resultsArea) => {
    const lipSync = { ...tool('lip-sync', 'video'), title: { 'en-US': 'Video and speech lip sync', 'zh-CN': '视频口型同步' } };
    const job = {
      id: 'j1', requestId: 'r1', operation: 'lip-sync', status: 'succeeded', error: '', credits: { used: 3, reserved: 0, pending: false },
      outputs: [{ kind: 'text', text: 'Synced.' }],
    };
    service({ ...idle, 'GET /v1/media/operations': json({ operations: [lipSync] }), 'GET /v1/media/jobs': json({ jobs: [job] }) });
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), {}, locale);
    fireEvent.click(await screen.findByRole('button', { name: tasksArea }));
    await waitFor(() => expect(document.querySelector('[data-task-kind="tool"] .vrow-title')?.textContent).toBe(name));
    fireEvent.click(document.querySelector('.media .vback') as HTMLElement);
    fireEvent.click(await screen.findByRole('button', { name: resultsArea }));
    expect(await screen.findByText(name)).toBeTruthy();
    expect(screen.queryByText('lip-sync')).toBeNull();
  });
});

describe('results say what they are', () => {
  it.each([
    ['en-US', 'Results', ['Tool video', 'Image', 'Audio']],
    ['zh-CN', '结果', ['工具视频', '图片', '音频']],
  ])('as users call it, never by a content type (%s)', async (locale, resultsArea, kinds) => {
    const job = {
      id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', credits: { used: 3, reserved: 0, pending: false },
      outputs: [
        { kind: 'video', url: '/v1/media/jobs/j1/output.mp4', name: 'promo', mimeType: 'video/mp4', bytes: 10 },
        { kind: 'image', url: '/v1/commercial-canvas/media/img-1/content', name: 'poster', mimeType: 'image/png', bytes: 10 },
        { kind: 'audio', url: '/v1/commercial-canvas/media/aud-1/content', name: 'jingle', mimeType: 'audio/wav', bytes: 10 },
      ],
    };
    service({ ...idle, 'GET /v1/media/jobs': json({ jobs: [job] }) });
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), {}, locale);
    fireEvent.click(await screen.findByRole('button', { name: resultsArea }));
    await screen.findByText('jingle');
    expect([...document.querySelectorAll('.result .vrow-sub')].map((el) => el.textContent)).toEqual(kinds);
  });
});

describe('results keep their own type', () => {
  it('saves an image through the media save with its own extension and bytes, and text as a transcript', async () => {
    const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]);
    const sha = Buffer.from(digestOf(png)).toString('hex');
    const job = {
      id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', credits: { used: 3, reserved: 0, pending: false },
      outputs: [
        { kind: 'image', url: '/v1/commercial-canvas/media/img-1/content', name: 'poster', mimeType: 'image/png', bytes: png.byteLength, sha256: sha },
        { kind: 'text', text: '00:00 Clear skies.', name: 'bulletin' },
      ],
    };
    service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [job] }),
      'GET /v1/commercial-canvas/media/img-1/content': () => new Response(png, { headers: { 'Content-Type': 'image/png' } }),
    });
    const native = bridge({ save_media_result: '/home/u/Pictures/poster.png', save_transcript: true });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    const image = (await screen.findByText('poster')).closest('.result') as HTMLElement;
    fireEvent.click(within(image).getByRole('button', { name: 'Download' }));
    await within(image).findByText('Saved to /home/u/Pictures/poster.png');
    const saved = native.find((c) => c.name === 'save_media_result')!;
    expect(saved.args.name).toBe('poster.png');
    expect(Array.from(saved.args.bytes as Uint8Array)).toEqual(Array.from(png));
    expect(saved.args.bytes).toBeInstanceOf(Uint8Array);
    expect(native.some((c) => c.name === 'begin_video_export')).toBe(false);
    within(image).getByRole('button', { name: 'Open containing folder' });

    const text = (await screen.findByText('bulletin')).closest('.result') as HTMLElement;
    fireEvent.click(within(text).getByRole('button', { name: 'Download' }));
    await within(text).findByText('Transcript saved.');
    expect(native.find((c) => c.name === 'save_transcript')!.args).toEqual({ name: 'bulletin.txt', text: '00:00 Clear skies.' });
  });
});

describe('tool descriptions', () => {
  // A tool's description is the service's words in each language: a secret in it never shows.
  it.each([
    ['en-US', 'Upscales via https://render.example/v1?key=Tq82Lz', 'Upscales via [redacted URL]'],
    ['zh-CN', '放大画质服务：授权码：qwhzvbnmrtyupkas', '放大画质服务：[redacted]'],
  ])('are shown scrubbed (%s)', async (locale, said, shown) => {
    service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [{ ...tool('upscale', 'video'), description: { 'en-US': said, 'zh-CN': said } }] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), {}, locale);
    expect((await screen.findAllByText(shown)).length).toBeGreaterThan(0);
    expect(document.body.textContent).not.toMatch(/render\.example|Tq82Lz|qwhzvbnmrtyupkas/);
  });
});

describe('upscale', () => {
  // An upscale of "archive.mp4" (src-1, 40 s at 0.5 credits a second) the service answers throughout.
  const upscaleService = () => service({
    ...idle,
    'GET /v1/media/operations': json({ operations: [tool('upscale', 'video')] }),
    'GET /v1/media/jobs': json({ jobs: [] }),
    'POST /v1/media/sources': (call) => json({ source: { id: 'src-1', name: 'archive.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
    'GET /v1/media/topaz/sources/src-1': json({ sourceId: 'src-1', duration: 40, pricePerSecond: 0.5 }),
    'DELETE /v1/media/sources/src-1': json({ ok: true }),
    'POST /v1/media/jobs': (call) => json({ job: { id: 'j9', requestId: requestIdOf(call), operation: 'upscale', status: 'queued', outputs: [] } }),
    'POST /v1/media/topaz/queue': json({ queue: ['j9'] }),
  });

  it.each([
    ['en-US', 'View all tools', 'Use', 'Choose file', 'No file chosen'],
    ['zh-CN', '查看全部工具', '使用', '选择文件', '未选择文件'],
  ])('a tool\'s file chooser speaks the page\'s language and shows the chosen file (%s)', async (locale, allTools, use, choose, none) => {
    upscaleService();
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), {}, locale);
    fireEvent.click(await screen.findByRole('button', { name: allTools }));
    fireEvent.click((await screen.findAllByRole('button', { name: use }))[0]!);
    const form = screen.getByRole('form', { name: locale === 'zh-CN' ? 'x' : 'upscale' });
    const chooser = within(form).getByText(choose);
    expect(chooser.tagName).toBe('LABEL');
    within(form).getByText(none);
    fireEvent.change(within(form).getByLabelText(locale === 'zh-CN' ? '源文件' : 'Source file'), { target: { files: [new File([new Uint8Array(8)], 'archive interview.mp4', { type: 'video/mp4' })] } });
    within(form).getByText('archive interview.mp4');
    expect(within(form).queryByText(none)).toBeNull();
  });

  it('shows the price and starts nothing until it is accepted; a declined price removes the upload', async () => {
    const calls = upscaleService();
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
    const form = screen.getByRole('form', { name: 'upscale' });
    fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [new File([new Uint8Array(2048)], 'archive.mp4', { type: 'video/mp4' })] } });
    const run = () => fireEvent.click(within(form).getByRole('button', { name: 'Run' }));

    run();
    let dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' });
    within(dialog).getByText('40 s · about 20 credits');
    expect(calls.some((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toBe(false);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(calls.some((c) => c.method === 'DELETE' && c.path === '/v1/media/sources/src-1')).toBe(true));
    expect(calls.some((c) => c.path === '/v1/media/jobs' && c.method === 'POST')).toBe(false);

    run();
    dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and start' }));
    await screen.findByRole('heading', { name: 'Generation tasks' });
    const order = calls.filter((c) => c.method === 'POST' && ['/v1/media/jobs', '/v1/media/topaz/queue'].includes(c.path)).map((c) => c.path);
    expect(order).toEqual(['/v1/media/jobs', '/v1/media/topaz/queue']);
  });

  it.each(['Cancel', 'Confirm and start'])('a price answered with %s after another account signed in neither touches that account\'s run nor acts on the source as it', async (answer) => {
    const calls = upscaleService();
    const others = { file: 'other.mp4', sourceId: 'src-b', requestId: 'req-b', jobId: '' };
    try {
      setIdentity('user-a');
      show(<MediaStudioView route={{ view: 'media' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
      fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
      const form = screen.getByRole('form', { name: 'upscale' });
      fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [new File([new Uint8Array(2048)], 'archive.mp4', { type: 'video/mp4' })] } });
      fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
      const dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' });
      const kept = readToolRun('upscale', 'user-a');
      setIdentity('user-b');
      writeToolRun('upscale', others, 'user-b');
      fireEvent.click(within(dialog).getByRole('button', { name: answer }));
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(readToolRun('upscale', 'user-b')).toEqual(others);
      expect(readToolRun('upscale', 'user-a')).toEqual(kept);
      expect(calls.filter((c) => c.method === 'DELETE' || (c.method === 'POST' && ['/v1/media/jobs', '/v1/media/topaz/queue'].includes(c.path)))).toEqual([]);
    } finally {
      setIdentity('');
    }
  });

  it('a price the service never reads out frees Run after a while, says the duration is unverified, and removes the upload', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let priced = 0;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('upscale', 'video')] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
      'POST /v1/media/sources': (call) => json({ source: { id: 'src-1', name: 'archive.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
      'GET /v1/media/topaz/sources/src-1': (call) => (priced++ === 0 ? neverAnswered(call) : json({ sourceId: 'src-1', duration: 40, pricePerSecond: 0.5 })),
      'DELETE /v1/media/sources/src-1': json({ ok: true }),
    });
    const { form, runButton } = await runToolGivenUp('upscale', new File([new Uint8Array(2048)], 'archive.mp4', { type: 'video/mp4' }));
    expect(within(form).getByRole('alert').textContent).toContain('Could not verify video duration.');
    expect(calls.some((c) => c.method === 'DELETE' && c.path === '/v1/media/sources/src-1')).toBe(true);
    fireEvent.click(runButton());
    await act(async () => vi.advanceTimersByTimeAsync(50));
    within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByText('40 s · about 20 credits');
    expect(calls.filter((c) => c.method === 'POST' && c.path.startsWith('/v1/media/sources'))).toHaveLength(2);
  });
});

// A talking production whose one segment has a version made from an older script.
function talkingService(
  over: { segment?: Partial<Segment>; versionInputs?: Partial<Segment>; operationState?: string; compositionState?: string } = {},
  more: Record<string, Reply | ((call: Call) => Response | Promise<Response>)> = {},
) {
  const segment = { ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f', chosenVersion: 'ver-1', ...over.segment };
  const version = { id: 'ver-1', segmentId: 'seg-1', assetId: 'a1', width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: { ...segment, ...over.versionInputs } };
  let revision = 3;
  // What it answered it made is listed after, as the service lists it: a segment's operation with
  // the operations, a film with the compositions.
  const made: Array<{ id: string; kind: string; state: string; segmentId?: string }> = [];
  const ordering = more['POST /v1/talking/projects/prod-1/operations'];
  const order: Record<string, (call: Call) => Promise<Response>> = ordering === undefined ? {} : {
    'POST /v1/talking/projects/prod-1/operations': async (call: Call) => {
      const answer = ordering instanceof Response ? ordering.clone() : await ordering(call);
      const op = await answer.clone().json().then((b: { operation?: { id?: unknown; kind?: string; state?: string; segmentId?: string } }) => b.operation, () => undefined);
      if (answer.ok && typeof op?.id === 'string' && op.id !== 'op-1' && !made.some((m) => m.id === op.id)) made.unshift({ id: op.id, kind: op.kind ?? 'segment', state: op.state ?? 'queued', ...(op.segmentId ? { segmentId: op.segmentId } : {}) });
      return answer;
    },
  };
  const listed = (kind: string) => made.filter((m) => (m.kind === 'compose') === (kind === 'compose'));
  return service({
    'GET /v1/talking/projects/prod-1/workspace': () => json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision, segments: [segment] } }),
    'POST /v1/talking/projects/prod-1/workspace': (call) => {
      revision += 1;
      return json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision, segments: (call.body as { segments: unknown[] }).segments } });
    },
    'GET /v1/talking/presenters': json({ schemaVersion: 1, presenters: [] }),
    'GET /v1/talking/projects/prod-1/operations': () => json({ schemaVersion: 1, operations: [...listed('segment'), { id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: over.operationState ?? 'ready' }] }),
    'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [version, { ...version, id: 'ver-2', inputs: segment }] }),
    'GET /v1/talking/projects/prod-1/compositions': () => json({ schemaVersion: 1, compositions: [...listed('compose').map(({ id, state }) => ({ id, state })), ...(over.compositionState ? [{ id: 'comp-1', state: over.compositionState }] : [])] }),
    'POST /v1/talking/operations/op-1/confirm': json({ schemaVersion: 1, operation: { id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: 'queued' } }),
    'POST /v1/talking/operations/comp-1/stop': json({ schemaVersion: 1, operation: { id: 'comp-1', kind: 'compose', state: 'stopped' } }),
    ...more,
    ...order,
  });
}

const production = { id: 'prod-1', title: 'Noon brief', revision: 1, updatedAt: '', cover: null };

describe('talking production versions', () => {
  it('marks a chosen version made from older inputs "Needs update" and keeps it out of the film', async () => {
    talkingService({ versionInputs: { script: 'Good morning, an older script.' } });
    show(<TalkingProduction project={production} config={null} />);
    const seg = await screen.findByRole('group', { name: 'Choose a version' });
    await within(seg).findByText('Needs update');
    expect((screen.getByRole('button', { name: 'Compose complete film' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('saves the version chosen for the film with the storyboard', async () => {
    const calls = talkingService();
    show(<TalkingProduction project={production} config={null} />);
    const group = await screen.findByRole('group', { name: 'Choose a version' });
    expect(within(group).queryByText('Needs update')).toBeNull();
    fireEvent.click(within(group).getByRole('button', { name: 'Version 2' }));
    await waitFor(() => expect(calls.some((c) => c.method === 'POST' && c.path.endsWith('/workspace'))).toBe(true));
    const saved = calls.find((c) => c.method === 'POST' && c.path.endsWith('/workspace'))!.body as { expectedRevision: number; segments: Segment[] };
    expect(saved.expectedRevision).toBe(3);
    expect(saved.segments[0]!.chosenVersion).toBe('ver-2');
  });

  it.each([
    ['a segment', { operationState: 'awaiting-confirmation' }, '[data-operation]', 'Confirm', '/v1/talking/operations/op-1/confirm'],
    ['a composition', { compositionState: 'awaiting-confirmation' }, '[data-composition]', 'Stop', '/v1/talking/operations/comp-1/stop'],
  ])('offers confirm and stop for %s awaiting confirmation', async (_case, state, row, action, path) => {
    const calls = talkingService(state);
    show(<TalkingProduction project={production} config={null} />);
    const waiting = (await screen.findByText('Queued')).closest(row) as HTMLElement;
    within(waiting).getByRole('button', { name: 'Confirm' });
    fireEvent.click(within(waiting).getByRole('button', { name: action }));
    await waitFor(() => expect(calls.some((c) => c.method === 'POST' && c.path === path)).toBe(true));
  });

  it.each([
    ['Confirm', '/v1/talking/operations/op-1/confirm'],
    ['Stop', '/v1/talking/operations/op-1/stop'],
  ])('a double click on %s of a payable stage sends one request and reports no failure', async (action, path) => {
    let answer: (r: Response) => void = () => undefined;
    const calls = talkingService({ operationState: 'awaiting-confirmation' }, {
      [`POST ${path}`]: () => new Promise<Response>((resolve) => {
        answer = resolve;
      }),
    });
    show(<TalkingProduction project={production} config={null} />);
    const waiting = (await screen.findByText('Queued')).closest('[data-operation]') as HTMLElement;
    const button = within(waiting).getByRole('button', { name: action });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(calls.filter((c) => c.path === path)).toHaveLength(1));
    await act(async () => answer(json({ schemaVersion: 1, operation: { id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: action === 'Confirm' ? 'queued' : 'stopped' } })));
    expect(calls.filter((c) => c.path === path)).toHaveLength(1);
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
  });

  it('a Confirm retried after a lost answer, refused as no longer awaiting, is the stage running, not a failure', async () => {
    let state = 'awaiting-confirmation';
    let confirms = 0;
    const calls = talkingService({}, {
      'GET /v1/talking/projects/prod-1/operations': () => json({ schemaVersion: 1, operations: [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state }] }),
      'POST /v1/talking/operations/op-1/confirm': () => {
        confirms += 1;
        if (confirms === 1) throw new TypeError('Failed to fetch');
        state = 'processing';
        return json({ error: { code: 'CONFLICT', message: 'The operation is not awaiting confirmation.' } }, 409);
      },
    });
    show(<TalkingProduction project={production} config={null} />);
    const row = async () => (await screen.findByText('Queued')).closest('[data-operation]') as HTMLElement;
    fireEvent.click(within(await row()).getByRole('button', { name: 'Confirm' }));
    await screen.findByText(/The request did not complete/);
    fireEvent.click(within(await row()).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(calls.filter((c) => c.path === '/v1/talking/operations/op-1/confirm')).toHaveLength(2));
    await waitFor(() => expect(document.querySelector('[data-operation="processing"]')).not.toBeNull());
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
  });

  it.each([
    [120, 'Segment 1: Audio must be 2–120 seconds. Adjust the file and select it again.'],
    [600, null],
  ])('audio of 200 s under a service limit of %i s: %s', async (limit, problem) => {
    const audio = { name: 'take.mp3', type: 'audio/mpeg', seconds: 200, assetId: 'au-1' };
    const calls = talkingService({ segment: { narration: 'audio', audio }, versionInputs: { narration: 'script', audio: null } });
    show(<TalkingProduction project={production} config={{ ...config, modes: ['std', 'pro'], maxAudioSeconds: limit }} />);
    await screen.findByRole('group', { name: 'Choose a version' });
    fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    if (problem === null) {
      await screen.findByRole('dialog', { name: 'Credit confirmation' });
    } else {
      await screen.findByText(problem);
      expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    }
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'))).toEqual([]);
  });

  it('tasks that could not be read say so, not "No talking operations yet.", until a retry reads them', async () => {
    let down = true;
    talkingService({}, {
      'GET /v1/talking/projects/prod-1/operations': () => (down ? json({ error: 'busy' }, 503) : json({ schemaVersion: 1, operations: [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: 'ready' }] })),
      'GET /v1/talking/projects/prod-1/compositions': json({ schemaVersion: 1, compositions: [] }),
    });
    show(<TalkingProduction project={production} config={null} />);
    const failed = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-tasks-failed]');
      if (!found) throw new Error('no failure shown yet');
      return found;
    });
    expect(failed.textContent).toContain('Could not refresh. Showing saved records; retry to get the latest changes.');
    expect(screen.queryByText('No talking operations yet.')).toBeNull();
    down = false;
    fireEvent.click(within(failed).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(document.querySelector('[data-operation="ready"]')).not.toBeNull());
    expect(document.querySelector('[data-tasks-failed]')).toBeNull();
  });

  it.each([['left', false], ['left and opened again', true]])('narration audio whose upload ends after the production was %s is in the storyboard kept here', async (_case, reopen) => {
    // The document plays no media: an audio file reads as 30 s long.
    vi.stubGlobal('Audio', class {
      duration = 30;
      onloadedmetadata: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_url: string) {
        queueMicrotask(() => this.onloadedmetadata?.());
      }
    });
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:audio', revokeObjectURL: () => undefined }));
    let answer: (r: Response) => void = () => undefined;
    const calls = talkingService({ segment: { narration: 'audio' } }, {
      'POST /v1/talking/uploads/prod-1': () => new Promise<Response>((resolve) => {
        answer = resolve;
      }),
    });
    const shown = show(<TalkingProduction project={production} config={null} />);
    await screen.findByRole('group', { name: 'Choose a version' });
    const bytes = new Uint8Array(16);
    fireEvent.change(screen.getByLabelText('MP3, WAV, M4A or AAC'), { target: { files: [new File([bytes], 'intro.mp3', { type: 'audio/mpeg' })] } });
    await waitFor(() => expect(calls.some((c) => c.path === '/v1/talking/uploads/prod-1')).toBe(true));
    shown.unmount();
    if (reopen) {
      show(<TalkingProduction project={production} config={null} />);
      await screen.findByRole('group', { name: 'Choose a version' });
    }
    const sha = await sha256Hex(bytes.buffer);
    await act(async () => answer(json({ schemaVersion: 1, asset: { id: 'audio-1', sha256: sha, bytes: 16, mimeType: 'audio/mpeg' } })));
    await waitFor(() => expect(JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY)!)['prod-1'].segments[0].audio).toMatchObject({ name: 'intro.mp3', assetId: 'audio-1' }));
    // The production open again shows it, and does not write its storyboard over it.
    if (reopen) expect((await screen.findByText('intro.mp3 · 30 s')).hasAttribute('data-audio-uploaded')).toBe(true);
  });

  it('says a failed operation keeps its media', async () => {
    talkingService({ operationState: 'failed' });
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByText('This operation failed. Completed media is retained; retry only when offered.');
  });

  it.each([
    ['unknown', 1000, false],
    ['unknown', 15_000, true],
    ['ready', 1000, false],
    ['ready', 15_000, true],
  ])('an operation in state %s is read again after %i ms: %s', async (state, wait, again) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const calls = talkingService({ operationState: state });
    show(<TalkingProduction project={production} config={null} />);
    const reads = () => calls.filter((c) => c.path.endsWith('/operations')).length;
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(reads()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(wait));
    expect(reads()).toBe(again ? 2 : 1);
  });
});

const lin: Presenter = {
  id: 'presenter-lin', name: 'Lin Xiao', features: 'navy suit', scope: 'personal', revision: 4, voice: 'v-f',
  images: [
    { id: 'img-medium', label: 'Medium shot', default: true, name: 'medium.png', inUse: true },
    { id: 'img-close', label: 'Close-up', default: false, name: 'close.png', inUse: false },
  ],
};

describe('presenter images and voice', () => {
  beforeEach(() => {
    vi.stubGlobal('createImageBitmap', async () => ({ width: 400, height: 600, close: () => undefined }));
  });

  it('keeps an image in use, changes the voice and the default, and adds an image', async () => {
    const calls = service({
      'POST /v1/talking/uploads/presenter-library': async (call) => {
        const sha = await sha256Hex(await (call.body as Blob).arrayBuffer());
        return json({ schemaVersion: 1, asset: { id: 'img-new', sha256: sha, bytes: (call.body as Blob).size, mimeType: 'image/png' } });
      },
      'POST /v1/talking/presenters': (call) => json({ schemaVersion: 1, requestId: (call.body as { requestId: string }).requestId, presenter: { ...lin, revision: 5 } }),
    });
    const saved = vi.fn();
    show(<PresenterEditor config={{ voices: config.voices, modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }} presenter={lin} onSaved={saved} onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Manage images and voice' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove image 1' }));
    within(dialog).getByText(IMAGE_IN_USE);
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(2);
    fireEvent.change(within(dialog).getByLabelText('Default narration voice'), { target: { value: 'v-m' } });
    fireEvent.click(within(within(dialog).getAllByRole('listitem')[1]!).getByRole('radio'));
    fireEvent.change(within(dialog).getByLabelText('Presenter image'), { target: { files: [new File([new Uint8Array(64)], 'wide.png', { type: 'image/png' })] } });
    fireEvent.change(within(within(dialog).getAllByRole('listitem')[2]!).getByLabelText('Framing label'), { target: { value: 'Wide shot' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(saved).toHaveBeenCalled());
    const body = calls.find((c) => c.path === '/v1/talking/presenters')!.body as Record<string, unknown>;
    expect(body).toMatchObject({
      id: 'presenter-lin', expectedRevision: 4, voice: 'v-m',
      images: [
        { assetId: 'img-medium', label: 'Medium shot', default: false },
        { assetId: 'img-close', label: 'Close-up', default: true },
        { assetId: 'img-new', label: 'Wide shot', default: false, name: 'wide.png' },
      ],
    });
  });

  // The new presenter form filled in and saved.
  function fillNewPresenter(dialog: HTMLElement) {
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'Zhou Min' } });
    fireEvent.change(within(dialog).getByLabelText('Default narration voice'), { target: { value: 'v-m' } });
    fireEvent.change(within(dialog).getByLabelText('Presenter image'), { target: { files: [new File([new Uint8Array(64)], 'zhou.png', { type: 'image/png' })] } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
  }

  // A new presenter filled in and saved, its first save answered by `first` and any later one saved.
  function saveNewPresenter(first: (call: Call) => Response | Promise<Response>) {
    let answered = 0;
    const calls = service({
      'POST /v1/talking/uploads/presenter-library': async (call) => {
        const sha = await sha256Hex(await (call.body as Blob).arrayBuffer());
        return json({ schemaVersion: 1, asset: { id: 'img-new', sha256: sha, bytes: (call.body as Blob).size, mimeType: 'image/png' } });
      },
      'POST /v1/talking/presenters': (call) => {
        answered += 1;
        if (answered === 1) return first(call);
        return json({ schemaVersion: 1, requestId: (call.body as { requestId: string }).requestId, presenter: { ...lin, id: 'presenter-new', name: 'Zhou Min' } });
      },
    });
    const saved = vi.fn();
    show(<PresenterEditor config={{ voices: config.voices, modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }} presenter={null} onSaved={saved} onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Add digital presenter' });
    fillNewPresenter(dialog);
    const saves = () => calls.filter((c) => c.path === '/v1/talking/presenters').map((c) => c.body as { requestId: string });
    return { calls, saved, dialog, saves };
  }

  // Answered by a failure that may come after the service saved: the cause is told, and the retry
  // is the same request.
  it.each([
    // The details cannot be changed for the same save: it is not told as a refusal to correct.
    [500, SAVE_UNCONFIRMED],
    [502, 'The media storage service could not complete the request. Try again shortly.'],
    [504, 'The request timed out. Check the connection and retry.'],
  ])('a new presenter whose save is answered %s says why and retries the same save', async (status, said) => {
    const { saved, dialog, saves } = saveNewPresenter(() => json({ error: 'upstream failed' }, status));
    await within(dialog).findByText(said);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Retry the same save' }));
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(saves()).toHaveLength(2);
    expect(saves()[1]).toEqual(saves()[0]);
  });

  it('a presenter save the service never answers is given up after a while, said, and retried as the same save', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { saved, dialog, saves } = saveNewPresenter((call) => neverAnswered(call));
    await act(async () => vi.waitFor(() => expect(saves()).toHaveLength(1)));
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    within(dialog).getByText(SAVE_UNCONFIRMED);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Retry the same save' }));
    await act(async () => vi.waitFor(() => expect(saved).toHaveBeenCalled()));
    expect(saves()[1]).toEqual(saves()[0]);
  });

  it('a new presenter whose save answer was lost is listed once the dialog is closed, so it is not added again', async () => {
    let listed: Presenter[] = [];
    service({
      'GET /v1/talking/presenters': () => json({ schemaVersion: 1, presenters: listed }),
      'POST /v1/talking/uploads/presenter-library': async (call) => {
        const sha = await sha256Hex(await (call.body as Blob).arrayBuffer());
        return json({ schemaVersion: 1, asset: { id: 'img-new', sha256: sha, bytes: (call.body as Blob).size, mimeType: 'image/png' } });
      },
      'POST /v1/talking/presenters': () => {
        listed = [{ ...lin, id: 'presenter-new', name: 'Zhou Min' }];
        throw new TypeError('Failed to fetch');
      },
    });
    show(<SubjectLibrary config={{ voices: config.voices, modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }} onUse={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add digital presenter' }));
    const dialog = screen.getByRole('dialog', { name: 'Add digital presenter' });
    fillNewPresenter(dialog);
    await within(dialog).findByText(SAVE_UNCONFIRMED);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(document.querySelector('[data-presenter="Zhou Min"]')).not.toBeNull());
  });

  it.each([
    ['carried out', true],
    ['did not carry out', false],
  ])('a presenter delete whose answer was lost and that the service %s ends as the list read again says', async (_case, carried) => {
    let listed = [lin];
    service({
      'GET /v1/talking/presenters': () => json({ schemaVersion: 1, presenters: listed }),
      'POST /v1/talking/presenters/presenter-lin/delete': () => {
        if (carried) listed = [];
        throw new TypeError('Failed to fetch');
      },
    });
    show(<SubjectLibrary config={null} onUse={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete digital presenter' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    if (carried) await waitFor(() => expect(document.querySelector('[data-presenter]')).toBeNull());
    else await screen.findByText('Deletion was not confirmed. The presenter remains in the list; retry the same deletion.');
    expect(screen.queryByText(/^Deletion was not confirmed/) === null).toBe(carried);
    expect(document.querySelector('[data-presenter="Lin Xiao"]') === null).toBe(carried);
  });

  it('keeps the dialog after an unconfirmed save and retries the same request, without a second upload', async () => {
    const { calls, saved, dialog, saves } = saveNewPresenter(() => {
      throw new TypeError('Failed to fetch');
    });
    await within(dialog).findByText(SAVE_UNCONFIRMED);
    expect(saved).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Retry the same save' }));
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(saves()).toHaveLength(2);
    expect(saves()[1]).toEqual(saves()[0]);
    expect(saves()[0]!.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(calls.filter((c) => c.path.startsWith('/v1/talking/uploads/'))).toHaveLength(1);
  });
});

describe('busy state', () => {
  it('tells the frame while a task runs and when it ends', async () => {
    let status = 'running';
    service({ ...idle, 'GET /v1/media/jobs': () => json({ jobs: [{ id: 'j1', requestId: 'r', operation: 'lip-sync', status, outputs: [] }] }) });
    const events = new PageEvents();
    const seen: boolean[] = [];
    events.on('kelvanto:media-studio-busy', (busy) => seen.push(busy));
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'Generation tasks' }));
    await waitFor(() => expect(seen.at(-1)).toBe(true));
    status = 'succeeded';
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Generation tasks' }));
    await waitFor(() => expect(seen.at(-1)).toBe(false));
  });
});

describe('kept on this computer', () => {
  const edited = 'Edited tonight, kept across openings.';
  const narration = async () => (await screen.findByLabelText('Narration')) as HTMLTextAreaElement;

  it('keeps an unsaved storyboard under its key and opens it again', async () => {
    talkingService();
    show(<TalkingProduction project={production} config={null} />);
    fireEvent.change(await narration(), { target: { value: edited } });
    await waitFor(() => {
      const stored = JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY)!) as Record<string, { revision: number; segments: Segment[] }>;
      expect(stored['prod-1']!.revision).toBe(3);
      expect(stored['prod-1']!.segments[0]!.script).toBe(edited);
    });
    cleanup();
    show(<TalkingProduction project={production} config={null} />);
    await waitFor(async () => expect((await narration()).value).toBe(edited));
  });

  // Another window's save of the open canvas: read again at once when nothing here is unsaved,
  // offered as a reload when it is; this window's own save is no news.
  it.each([
    ['another window, nothing unsaved', 'theirs', false, 2, false],
    ['another window, unsaved edits here', 'theirs', true, 1, true],
    ['an older revision', 'old', false, 1, false],
  ])('a canvas saved elsewhere: %s', async (_case, kind, edit, reads, offered) => {
    canvasService();
    const events = new PageEvents();
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    fireEvent.click(await screen.findByRole('button', { name: /Spring launch/ }));
    await screen.findByTestId('canvas-board');
    if (edit) fireEvent.click(screen.getAllByRole('button', { name: /^Add .* node$/ })[0]!);
    const projectReads = () => vi.mocked(fetch).mock.calls.filter(([url, init]) => String(url).endsWith('/v1/commercial-canvas/projects/cv-1') && (init?.method ?? 'GET') === 'GET').length;
    act(() => events.emit('kelvanto:canvas-changed', { id: 'cv-1', revision: kind === 'old' ? 2 : 3, requestId: 'req-elsewhere' }));
    if (offered) await screen.findByText('This canvas was saved in another window.');
    else await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await waitFor(() => expect(projectReads()).toBe(reads));
    expect(screen.queryByText('This canvas was saved in another window.') !== null).toBe(offered);
  });

  it.each([
    ['unreadable text', '{not json'],
    ['a list', '[]'],
    ['segments that are no list', JSON.stringify({ 'prod-1': { revision: 3, segments: 'x' } })],
    ['an entry that is no record', JSON.stringify({ 'prod-1': null })],
    ['a draft of an older storyboard', JSON.stringify({ 'prod-1': { revision: 2, segments: [{ ...blankSegment('seg-1'), script: edited }] } })],
  ])('shows the service storyboard over %s', async (_case, value) => {
    talkingService();
    localStorage.setItem(TALKING_DRAFTS_KEY, value);
    show(<TalkingProduction project={production} config={null} />);
    await waitFor(async () => expect((await narration()).value).toBe('Good evening, here is the news.'));
  });

  const film = new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112]);
  const cover = { assetId: 'cov-1', bytes: film.byteLength, mimeType: 'video/mp4', sha256: Buffer.from(digestOf(film)).toString('hex') };
  const covered = { ...production, cover };
  const still = 'data:image/jpeg;base64,/9j/AAAA';
  function coverService(ok: boolean) {
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:cover', revokeObjectURL: () => undefined }));
    service({
      'GET /v1/talking/assets/cov-1/content': () => (ok ? new Response(film, { headers: { 'Content-Type': 'video/mp4' } }) : json({ error: 'down' }, 503)),
      'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [] }),
    });
  }

  it('keeps a still of the cover and shows it when the cover cannot be refreshed', async () => {
    coverService(true);
    vi.spyOn(HTMLVideoElement.prototype, 'videoWidth', 'get').mockReturnValue(1280);
    vi.spyOn(HTMLVideoElement.prototype, 'videoHeight', 'get').mockReturnValue(720);
    const draw = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: draw } as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue(still);
    const { container } = show(<ProductionCard production={covered} onOpen={() => undefined} />);
    await waitFor(() => expect(container.querySelector('video')).not.toBeNull());
    fireEvent.loadedData(container.querySelector('video')!);
    expect(draw).toHaveBeenCalledWith(expect.anything(), 0, 0, 320, 180);
    expect(JSON.parse(localStorage.getItem(TALKING_COVERS_KEY)!)).toEqual({ 'prod-1': { assetId: 'cov-1', image: still } });

    cleanup();
    coverService(false);
    const again = show(<ProductionCard production={covered} onOpen={() => undefined} />);
    await screen.findByText('Could not refresh cover.');
    expect(again.container.querySelector('img.production-thumbnail')!.getAttribute('src')).toBe(still);
  });

  it('shows the newer cover when the read of the cover before it answers late', async () => {
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (blob: Blob) => `blob:${blob.size}`, revokeObjectURL: () => undefined }));
    const newer = new Uint8Array([...film, 1]);
    let releaseOlder: () => void = () => undefined;
    service({
      'GET /v1/talking/assets/cov-1/content': () => new Promise<Response>((resolve) => { releaseOlder = () => resolve(new Response(film, { headers: { 'Content-Type': 'video/mp4' } })); }),
      'GET /v1/talking/assets/cov-2/content': () => new Response(newer, { headers: { 'Content-Type': 'video/mp4' } }),
      'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [] }),
    });
    const recovered = { ...production, cover: { assetId: 'cov-2', bytes: newer.byteLength, mimeType: 'video/mp4', sha256: Buffer.from(digestOf(newer)).toString('hex') } };
    function Recovering() {
      const [shown, setShown] = useState(covered);
      return <><button type="button" onClick={() => setShown(recovered)}>Recover</button><ProductionCard production={shown} onOpen={() => undefined} /></>;
    }
    const { container } = show(<Recovering />);
    fireEvent.click(screen.getByRole('button', { name: 'Recover' }));
    await waitFor(() => expect(container.querySelector('video')?.getAttribute('src')).toBe(`blob:${newer.byteLength}`));
    await act(async () => releaseOlder());
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(container.querySelector('video')?.getAttribute('src')).toBe(`blob:${newer.byteLength}`);
  });

  it.each([
    ['unreadable text', '{not json'],
    ['a still of another cover', JSON.stringify({ 'prod-1': { assetId: 'cov-0', image: still } })],
    ['something that is no image', JSON.stringify({ 'prod-1': { assetId: 'cov-1', image: 'javascript:alert(1)' } })],
    ['an entry that is no record', JSON.stringify({ 'prod-1': 7 })],
  ])('shows no still for %s', async (_case, value) => {
    coverService(false);
    localStorage.setItem(TALKING_COVERS_KEY, value);
    const { container } = show(<ProductionCard production={covered} onOpen={() => undefined} />);
    await screen.findByText('Could not refresh cover.');
    expect(container.querySelector('img')).toBeNull();
  });

  it('forgets what it kept of a production once the production is deleted', async () => {
    const kept = (id: string) => ({ revision: 1, segments: [blankSegment(`${id}-seg`)] });
    localStorage.setItem(TALKING_DRAFTS_KEY, JSON.stringify({ 'prod-1': kept('prod-1'), 'prod-2': kept('prod-2') }));
    localStorage.setItem(TALKING_COVERS_KEY, JSON.stringify({ 'prod-1': { assetId: 'cov-1', image: still } }));
    service({
      ...idle,
      'GET /v1/talking-productions': json({ schemaVersion: 1, projects: [production] }),
      'GET /v1/talking/projects/prod-1/operations': json({ schemaVersion: 1, operations: [] }),
      'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [] }),
      'POST /v1/talking-productions/prod-1/delete': json({ schemaVersion: 1, id: 'prod-1', revision: 2, state: 'deleted' }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    const card = (await screen.findAllByRole('button', { name: 'Noon brief' }))[0]!.closest('.production') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryAllByRole('button', { name: 'Noon brief' })).toEqual([]));
    expect(Object.keys(JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY)!) as object)).toEqual(['prod-2']);
    expect(JSON.parse(localStorage.getItem(TALKING_COVERS_KEY)!)).toEqual({});
  });

  it.each([
    ['carried out', true],
    ['did not carry out', false],
  ])('a production delete whose answer was lost and that the service %s ends as the list read again says', async (_case, carried) => {
    const kept = { revision: 1, segments: [blankSegment('prod-1-seg')] };
    localStorage.setItem(TALKING_DRAFTS_KEY, JSON.stringify({ 'prod-1': kept }));
    let listed = [production];
    service({
      ...idle,
      'GET /v1/talking-productions': () => json({ schemaVersion: 1, projects: listed }),
      'GET /v1/talking/projects/prod-1/operations': json({ schemaVersion: 1, operations: [] }),
      'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [] }),
      'POST /v1/talking-productions/prod-1/delete': () => {
        if (carried) listed = [];
        throw new TypeError('Failed to fetch');
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    const card = (await screen.findAllByRole('button', { name: 'Noon brief' }))[0]!.closest('.production') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    if (carried) {
      await waitFor(() => expect(screen.queryAllByRole('button', { name: 'Noon brief' })).toEqual([]));
      expect(JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY)!)).toEqual({});
      expect(screen.queryByText(/The request did not complete/)).toBeNull();
    } else {
      await screen.findByText(/The request did not complete/);
      expect(screen.queryAllByRole('button', { name: 'Noon brief' })).not.toEqual([]);
      expect(Object.keys(JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY)!) as object)).toEqual(['prod-1']);
    }
  });

  it.each([
    ['a program', 'POST /v1/talking-productions/prod-1/delete', 'prod-1', () => document.querySelector('[data-production="Noon brief"]')],
    ['a short drama', `POST /v1/drama/projects/${DRAMA}/delete`, DRAMA, () => document.querySelector('[data-drama="Night shift"]')],
  ])('%s whose delete is on its way cannot be deleted again meanwhile, and goes without a failure said', async (_case, route, id, row) => {
    // The first delete waits for `answer`; one sent meanwhile is refused, the revision having moved on.
    let answer: () => void = () => undefined;
    let sent = 0;
    const { calls } = studioService({}, {
      [route]: () => (sent++ > 0 ? json({ error: 'conflict' }, 409) : new Promise<Response>((resolve) => {
        answer = () => resolve(json({ schemaVersion: 1, id, revision: 2, state: 'deleted' }));
      })),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await waitFor(() => expect(row()).not.toBeNull());
    const remove = () => within(row() as HTMLElement).getByRole('button', { name: 'Delete' }) as HTMLButtonElement;
    fireEvent.click(remove());
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    const [method, path] = route.split(' ');
    await waitFor(() => expect(calls.filter((c) => c.method === method && c.path === path)).toHaveLength(1));
    expect(remove().disabled).toBe(true);
    fireEvent.click(remove());
    const again = screen.queryByRole('dialog');
    if (again) fireEvent.click(within(again).getByRole('button', { name: 'Delete' }));
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    answer();
    await waitFor(() => expect(row()).toBeNull());
    expect(calls.filter((c) => c.method === method && c.path === path)).toHaveLength(1);
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
  });

  // Neither the delete nor the list read that would tell whether it went answers.
  it.each([
    ['a program', 'POST /v1/talking-productions/prod-1/delete', 'prod-1', () => document.querySelector('[data-production="Noon brief"]'),
      'GET /v1/talking-productions', json({ schemaVersion: 1, projects: [production] })],
    ['a short drama', `POST /v1/drama/projects/${DRAMA}/delete`, DRAMA, () => document.querySelector('[data-drama="Night shift"]'),
      'GET /v1/drama/documents', json({ schemaVersion: 1, documents: [dramaDoc] })],
  ])('%s whose delete the service never answers can be deleted again after a while, and is told as not done', async (_case, route, id, row, list, listed) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let sent = 0;
    let read = 0;
    const { calls } = studioService({}, {
      [route]: (call) => (sent++ === 0 ? neverAnswered(call) : json({ schemaVersion: 1, id, revision: 2, state: 'deleted' })),
      [list]: (call) => (read++ === 0 ? listed.clone() : neverAnswered(call)),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const remove = () => within(row() as HTMLElement).getByRole('button', { name: 'Delete' }) as HTMLButtonElement;
    const confirmDelete = async () => {
      fireEvent.click(remove());
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
      await act(async () => vi.advanceTimersByTimeAsync(50));
    };
    await confirmDelete();
    expect(remove().disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(2 * ACTION_TIME_LIMIT_MS));
    expect(screen.getByText(/The request did not complete/)).toBeTruthy();
    expect(remove().disabled).toBe(false);
    await confirmDelete();
    expect(row()).toBeNull();
    const [method, path] = route.split(' ');
    expect(calls.filter((c) => c.method === method && c.path === path)).toHaveLength(2);
  });

  function canvasService() {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    service({
      ...idle,
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: 2 }] }),
      'GET /v1/commercial-canvas/projects/cv-1': json({ schemaVersion: 1, project: { id: 'cv-1', title: 'Spring launch', revision: 2, nodes: [], edges: [] } }),
    });
  }

  it('opens the canvas open in this window again after a reload, and forgets it when left', async () => {
    canvasService();
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    fireEvent.click(await screen.findByRole('button', { name: /Spring launch/ }));
    await screen.findByTestId('canvas-board');
    await waitFor(() => expect(JSON.parse(sessionStorage.getItem(CANVAS_WINDOW_KEY)!)).toEqual({ account: 'acct', projectId: 'cv-1' }));
    expect(localStorage.getItem(CANVAS_WINDOW_KEY)).toBeNull();

    cleanup();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await screen.findByTestId('canvas-board');
    screen.getByText('Spring launch');
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    await screen.findByRole('button', { name: 'Open creation canvas' });
    expect(sessionStorage.getItem(CANVAS_WINDOW_KEY)).toBeNull();
  });

  it.each([
    ['unreadable text', '{not json'],
    ['an id that is no text', JSON.stringify({ account: 'acct', projectId: 5 })],
    ['another account', JSON.stringify({ account: 'other', projectId: 'cv-1' })],
  ])('starts on the overview for %s', async (_case, value) => {
    canvasService();
    sessionStorage.setItem(CANVAS_WINDOW_KEY, value);
    show(<MediaStudioView route={{ view: 'media' }} />);
    await screen.findByRole('button', { name: 'Open creation canvas' });
    expect(screen.queryByTestId('canvas-board')).toBeNull();
  });
});

// A studio holding work of every kind: a quick-tool job, a talking production with one
// operation, a short drama with its cloud jobs and a commercial.
const DRAMA = '0b6b8c1e-1111-4222-8333-444455556666';
const FILM_ASSET = '0b6b8c1e-2222-4222-8333-444455556666';
const CLIP_ASSET = '0b6b8c1e-3333-4222-8333-444455556666';
const dramaDoc = {
  id: DRAMA, revision: 1, title: 'Night shift', story: '', style: '', targetSeconds: 30, aspectRatio: '16:9', nativeAudio: true,
  segments: [{ id: 's1' }, { id: 's2' }], updatedAt: '',
};
interface Studio {
  denied: boolean;
  toolStatus: string;
  talkingState: string;
  dramaJobs: Array<Record<string, unknown>>;
}
function studioService(over: Partial<Studio> = {}, more: Record<string, Reply | ((call: Call) => Response | Promise<Response>)> = {}) {
  const now: Studio = { denied: false, toolStatus: 'succeeded', talkingState: 'ready', dramaJobs: [], ...over };
  const unless = (answer: () => Response) => () => (now.denied ? json({ error: 'signed out' }, 401) : answer());
  const calls = service({
    ...idle,
    'GET /v1/talking-productions': json({ schemaVersion: 1, projects: [production] }),
    'GET /v1/drama/documents': json({ schemaVersion: 1, documents: [dramaDoc] }),
    'GET /v1/media/jobs': unless(() => json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'lip-sync', status: now.toolStatus, outputs: [], credits: { used: 3, reserved: 0, pending: false } }] })),
    'GET /v1/talking/projects/prod-1/operations': unless(() => json({
      schemaVersion: 1, operations: [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: now.talkingState, credits: { used: 5, reserved: 2, pending: true } }],
    })),
    'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [] }),
    'GET /v1/talking/projects/prod-1/compositions': json({ schemaVersion: 1, compositions: [] }),
    'GET /v1/drama/cloud/jobs': unless(() => json({ schemaVersion: 1, jobs: now.dramaJobs.map((j) => ({ projectId: DRAMA, segmentId: 's1', assetId: '', ...j })), nextCursor: null })),
    ...more,
  });
  return { calls, now };
}

// The generation tasks shown on fake timers, with every busy report of the studio and a task's row.
async function showTasks(kind: string, over: Partial<Studio>, more: Parameters<typeof studioService>[1] = {}) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { calls, now } = studioService(over, more);
  const events = new PageEvents();
  const seen: boolean[] = [];
  events.on('kelvanto:media-studio-busy', (busy) => seen.push(busy));
  show(<MediaStudioView route={{ view: 'media' }} />, events);
  await act(async () => vi.advanceTimersByTimeAsync(50));
  fireEvent.click(screen.getByRole('button', { name: 'Generation tasks' }));
  await act(async () => vi.advanceTimersByTimeAsync(50));
  return { calls, now, seen, row: () => document.querySelector(`[data-task-kind="${kind}"]`) as HTMLElement };
}

describe('tasks of every kind', () => {
  it('shows the credits of every kind of task, and clears them all once access is refused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { now } = studioService({ toolStatus: 'running', dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'processing' }] });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'Generation tasks' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const rows = () => [...document.querySelectorAll('[data-task-kind]')].map((r) => [r.getAttribute('data-task-kind'), r.querySelector('.vrow-sub')!.textContent]);
    expect(rows()).toEqual([
      ['tool', 'Quick tools · Used (net) 3'],
      ['talking', 'Programs · Used (net) 5 · Reserved 2 · Settlement pending'],
      ['drama', 'Drama · No credit record'],
    ]);

    now.denied = true;
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(rows()).toEqual([]);
  });

  it.each([
    ['a drama clip being made', { dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'processing' }] }, { dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'ready' }] }],
    ['a talking operation whose outcome is unconfirmed', { talkingState: 'unknown' }, { talkingState: 'stopped' }],
    ['a quick-tool job whose outcome is unconfirmed', { toolStatus: 'interrupted' }, { toolStatus: 'succeeded' }],
  ])('counts %s as busy until it ends, without the task list open', async (_case, running, ended) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { now } = studioService(running);
    const events = new PageEvents();
    const seen: boolean[] = [];
    events.on('kelvanto:media-studio-busy', (busy) => seen.push(busy));
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(seen.at(-1)).toBe(true);
    Object.assign(now, ended);
    // An unconfirmed outcome is read again on the slow beat, not every 3 s.
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(seen.at(-1)).toBe(false);
  });

  it.each([
    ['talking', { talkingState: 'unknown' }, { talkingState: 'stopped' }, '/v1/talking/projects/prod-1/operations'],
    ['drama', { dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'unknown' }] }, { dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'ready' }] }, '/v1/drama/cloud/jobs?projectId='],
  ] as const)('an unconfirmed %s task offers Verify outcome, which ends it, and is not asked about every 3 s', async (kind, unknown, settled, path) => {
    const { calls, now, seen, row } = await showTasks(kind, unknown as Partial<Studio>);
    expect(row().getAttribute('data-job')).toBe('interrupted');
    expect(seen.at(-1)).toBe(true);
    const reads = () => calls.filter((c) => c.method === 'GET' && c.path.startsWith(path.split('?')[0]!)).length;
    const before = reads();
    await act(async () => vi.advanceTimersByTimeAsync(3500));
    expect(reads()).toBe(before);
    Object.assign(now, settled);
    fireEvent.click(within(row()).getByRole('button', { name: 'Verify outcome' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(calls.some((c) => c.path.startsWith(path))).toBe(true);
    expect(row().getAttribute('data-job')).not.toBe('interrupted');
    expect(seen.at(-1)).toBe(false);
  });

  it.each([
    ['talking', { talkingState: 'unknown' }],
    ['drama', { dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'unknown' }] }],
    ['tool', { toolStatus: 'interrupted' }],
  ] as const)('an unconfirmed %s task still unconfirmed after the user verified it no longer keeps the studio busy', async (kind, unknown) => {
    const { seen, row } = await showTasks(kind, unknown as Partial<Studio>, {
      'POST /v1/media/jobs/j1/review': json({ job: { id: 'j1', requestId: 'r1', operation: 'lip-sync', status: 'interrupted', outputs: [] } }),
    });
    expect(seen.at(-1)).toBe(true);
    fireEvent.click(within(row()).getByRole('button', { name: 'Verify outcome' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(row().getAttribute('data-job')).toBe('interrupted');
    expect(within(row()).getByRole('button', { name: 'Verify outcome' })).toBeTruthy();
    // Only the unconfirmed task of this kind is left unsettled; the others finished.
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(seen.at(-1)).toBe(false);
  });

  it('shows a task that ended while another area was open as ended on return, and a read given up meanwhile answering late does not bring it back', async () => {
    // A read of the tasks that the service answers only when the test says, whatever the page gave up.
    const late: Array<() => void> = [];
    let holding = false;
    let status = 'running';
    const { row } = await showTasks('tool', {}, {
      'GET /v1/media/jobs': () => {
        const answer = json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'lip-sync', status, outputs: [] }] });
        return holding ? new Promise<Response>((resolve) => late.push(() => resolve(answer))) : answer;
      },
    });
    expect(row().getAttribute('data-job')).toBe('running');
    holding = true;
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(late).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    holding = false;
    status = 'succeeded';
    await act(async () => vi.advanceTimersByTimeAsync(3050));
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(screen.getByRole('button', { name: 'Generation tasks' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(row().getAttribute('data-job')).toBe('succeeded');
    await act(async () => {
      late[0]!();
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(row().getAttribute('data-job')).toBe('succeeded');
  });

  it('a double click on Verify outcome of a quick-tool task sends one request and reports no failure', async () => {
    let answer: (r: Response) => void = () => undefined;
    const { calls, now, row } = await showTasks('tool', { toolStatus: 'interrupted' }, {
      'POST /v1/media/jobs/j1/review': () => new Promise<Response>((resolve) => {
        answer = resolve;
      }),
    });
    const verify = within(row()).getByRole('button', { name: 'Verify outcome' });
    fireEvent.click(verify);
    fireEvent.click(verify);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    now.toolStatus = 'succeeded';
    await act(async () => {
      answer(json({ job: { id: 'j1', requestId: 'r1', operation: 'lip-sync', status: 'succeeded', outputs: [] } }));
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(calls.filter((c) => c.path === '/v1/media/jobs/j1/review')).toHaveLength(1);
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
    expect(row().getAttribute('data-job')).toBe('succeeded');
  });

  // The first request is never answered (it ends only when the page gives it up); the next is.
  const hangsOnce = (answer: (call: Call) => Response) => {
    let hung = false;
    return (call: Call) => {
      if (hung) return answer(call);
      hung = true;
      return neverAnswered(call);
    };
  };

  it.each([
    ['a quick-tool Stop', 'tool', 'running', 'Stop', '/v1/media/jobs/j1/cancel', 'cancelled'],
    ['a quick-tool Verify outcome', 'tool', 'interrupted', 'Verify outcome', '/v1/media/jobs/j1/review', 'succeeded'],
    ['a talking Confirm', 'talking', 'awaiting-confirmation', 'Confirm', '/v1/talking/operations/op-1/confirm', 'queued'],
  ])('%s the service never answers frees its button after a while, says so, and is sent again', async (_case, kind, state, button, path, after) => {
    const answered = hangsOnce(() => json(kind === 'tool'
      ? { job: { id: 'j1', requestId: 'r1', operation: 'lip-sync', status: after, outputs: [] } }
      : { schemaVersion: 1, operation: { id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: after } }));
    let calls: Call[];
    if (kind === 'tool') calls = (await showTasks('tool', { toolStatus: state }, { [`POST ${path}`]: answered })).calls;
    else {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      calls = talkingService({ operationState: state }, { [`POST ${path}`]: answered });
      show(<TalkingProduction project={production} config={null} />);
      await act(async () => vi.advanceTimersByTimeAsync(50));
    }
    const scope = () => (kind === 'tool' ? document.querySelector('[data-task-kind="tool"]') : document.querySelector('[data-operation]')) as HTMLElement;
    const press = () => fireEvent.click(within(scope()).getByRole('button', { name: button }));
    press();
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect((within(scope()).getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    const alert = screen.getByText(/The request did not complete/);
    expect(alert.textContent).not.toMatch(/TimeoutError|timed out after/);
    expect((within(scope()).getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(false);
    press();
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(calls.filter((c) => c.method === 'POST' && c.path === path)).toHaveLength(2);
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
  });

  it('a quick-tool job the service never answers frees Run after a while, and the run again is the same request', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const calls = toolService(hangsOnce);
    const { form, runButton } = await runToolGivenUp('lip-sync', new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4' }));
    expect(within(form).getByRole('alert').textContent).toContain(TOOL_UNCONFIRMED);
    fireEvent.click(runButton());
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByRole('heading', { name: 'Generation tasks' })).toBeTruthy();
    const jobs = calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    expect(jobs).toHaveLength(2);
    expect(jobs[1]).toBe(jobs[0]);
  });

  it('a quick-tool upload the service never answers frees Run after a while, says so, and the run again starts the job once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
      'POST /v1/media/sources': hangsOnce((call) => json({ source: { id: 'src-1', name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } })),
      'POST /v1/media/jobs': (call) => json({ job: { id: 'j7', requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] } }),
    });
    const { form, runButton } = await runToolGivenUp('lip-sync', new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4' }));
    expect(within(form).getByRole('alert').textContent).not.toMatch(/TimeoutError|timed out after|^$/);
    fireEvent.click(runButton());
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByRole('heading', { name: 'Generation tasks' })).toBeTruthy();
    expect(calls.filter((c) => c.method === 'POST' && c.path.startsWith('/v1/media/sources'))).toHaveLength(2);
    expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(1);
  });

  it('a large quick-tool upload the service answers after more than the usual wait is not given up as lost', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // 600 MiB on its way for 90 seconds, as a big video takes to reach the service and be stored.
    const size = 600 * 2 ** 20;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
      'POST /v1/media/sources': (call) => new Promise<Response>((resolve, reject) => {
        const timer = setTimeout(() => resolve(json({ source: { id: 'src-1', name: 'interview.mp4', mimeType: 'video/mp4', bytes: size, sha256: 'a'.repeat(64) } })), 90_000);
        call.signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(call.signal!.reason);
        });
      }),
      'POST /v1/media/jobs': (call) => json({ job: { id: 'j7', requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] } }),
    });
    const file = new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4' });
    Object.defineProperty(file, 'size', { value: size });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'View all tools' }));
    fireEvent.click(screen.getByRole('button', { name: 'Use' }));
    const form = screen.getByRole('form', { name: 'lip-sync' });
    fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [file] } });
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    await act(async () => vi.advanceTimersByTimeAsync(90_050));
    expect(within(form).queryByRole('alert')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Generation tasks' })).toBeTruthy();
    expect(calls.filter((c) => c.method === 'POST' && c.path.startsWith('/v1/media/sources'))).toHaveLength(1);
    expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(1);
  });

  it.each([
    ['the presenter list', 'GET /v1/talking/presenters', 'Could not load the presenter list.'],
    ['the talking settings', 'GET /v1/talking/config', 'Could not load the talking settings.'],
  ])('%s the service never answers is given up after a while and told', async (_case, route, sentence) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    talkingService({}, { ...idle, 'GET /v1/talking-productions': json({ schemaVersion: 1, projects: [production] }), [route]: neverAnswered });
    show(<MediaStudioView route={{ view: 'media', production: 'talking:prod-1' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.queryByText(sentence, { exact: false })).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    const alert = screen.getByText(sentence, { exact: false }).closest('[role="alert"]') as HTMLElement;
    expect(alert.textContent).not.toMatch(/TimeoutError|timed out after/);
  });

  it('a new production the service never answers stops "Creating…", says the result is unconfirmed, and is created again as the same request', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const calls = service({
      ...idle,
      'POST /v1/talking-productions': hangsOnce((call) => json({ project: { ...(call.body as { id: string; title: string }), revision: 1, updatedAt: '' } })),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    fireEvent.change(screen.getByLabelText('Production name'), { target: { value: 'Evening brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByRole('button', { name: 'Creating…' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    expect(screen.getByRole('alert').textContent).toContain('The creation result is not confirmed.');
    fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByRole('heading', { name: 'Evening brief' })).toBeTruthy();
    const ids = calls.filter((c) => c.method === 'POST' && c.path === '/v1/talking-productions').map((c) => (c.body as { id: string }).id);
    expect(ids).toHaveLength(2);
    expect(ids[1]).toBe(ids[0]);
  });

  it('counts a short-drama save in flight as busy', async () => {
    let answer: (r: Response) => void = () => undefined;
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      [`PUT /v1/drama/projects/${DRAMA}`]: () => new Promise<Response>((resolve) => { answer = resolve; }),
    });
    const events = new PageEvents();
    const seen: boolean[] = [];
    events.on('kelvanto:media-studio-busy', (busy) => seen.push(busy));
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    fireEvent.click(await screen.findByRole('button', { name: /Night shift/ }));
    fireEvent.change(await screen.findByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(seen.at(-1)).toBe(true));
    answer(json({ error: 'conflict' }, 500));
    await waitFor(() => expect(seen.at(-1)).toBe(false));
  });
});

describe('results and productions of every kind', () => {
  const film = new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112, 9]);
  const playback = (id: string) => json({ schemaVersion: 1, id, sha256: Buffer.from(digestOf(film)).toString('hex'), mimeType: 'video/mp4', bytes: film.byteLength });

  it('results of programs that could not be read say so until a retry reads them, whatever the task list does meanwhile', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let down = true;
    const version = { id: 'ver-1', segmentId: 'seg-1', assetId: 'a1', width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null };
    studioService({}, {
      'GET /v1/talking/projects/prod-1/versions': () => (down ? json({ error: 'busy' }, 503) : json({ schemaVersion: 1, versions: [version] })),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'Results' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const failed = () => document.querySelector('[data-results-failed]');
    const shown = () => document.querySelectorAll('[data-result="prod-1"]').length;
    expect(failed()?.textContent).toContain('Could not load results. Try again.');
    down = false;
    // The task list is read again meanwhile, and reads well.
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(failed()).not.toBeNull();
    expect(shown()).toBe(0);
    fireEvent.click(within(failed() as HTMLElement).getByRole('button', { name: 'Retry' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(failed()).toBeNull();
    expect(shown()).toBe(1);
  });

  it('lists the short drama film and clips among results and saves them like every video', async () => {
    studioService({ dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'ready', assetId: CLIP_ASSET }, { id: 'dj-2', kind: 'composition', state: 'ready', assetId: FILM_ASSET }] }, {
      [`GET /v1/drama/cloud/assets/${FILM_ASSET}/playback`]: playback(FILM_ASSET),
    });
    const native = bridge({ read_video_artifact: film, begin_video_export: 'receipt-1', finish_video_export: '/home/u/Videos/Night shift.mp4' });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    fireEvent.change(await screen.findByLabelText('Result source'), { target: { value: 'drama' } });
    await waitFor(() => expect([...document.querySelectorAll('.result .vrow-title')].map((x) => x.textContent)).toEqual(['Night shift.mp4', 'Night shift · 1.mp4']));
    const row = screen.getByText('Night shift.mp4').closest('.result') as HTMLElement;
    within(row).getByText('Complete film');
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    await within(row).findByText('Saved to /home/u/Videos/Night shift.mp4');
    expect(native.find((c) => c.name === 'read_video_artifact')!.args.path).toBe(`/v1/drama/cloud/assets/${FILM_ASSET}/playback-content`);
    expect(native.find((c) => c.name === 'begin_video_export')!.args.name).toBe('Night shift.mp4');
    expect(Array.from(native.find((c) => c.name === 'append_video_export')!.args.bytes as Uint8Array)).toEqual(Array.from(film));
  });

  it('shows the clip count and progress of programs and commercials, with the commercial cover', async () => {
    const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:cover', revokeObjectURL: () => undefined }));
    const media = (assetId: string, mimeType: string) => ({ assetId, mimeType, bytes: png.byteLength, sha256: Buffer.from(digestOf(png)).toString('hex') });
    studioService({}, {
      'GET /v1/talking/projects/prod-1/workspace': json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 2, segments: [blankSegment('seg-1'), blankSegment('seg-2')] } }),
      'GET /v1/talking/projects/prod-1/versions': json({
        schemaVersion: 1, versions: ['v1', 'v2'].map((id) => ({ id, segmentId: 'seg-1', assetId: id, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64) })),
      }),
      'GET /v1/commercial-canvas/projects': json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: 2 }] }),
      'GET /v1/commercial-canvas/projects/cv-1': json({
        schemaVersion: 1, project: {
          id: 'cv-1', title: 'Spring launch', revision: 2, edges: [],
          nodes: [
            { id: 'n1', kind: 'subject', label: 'Bottle' },
            { id: 'n2', kind: 'image', label: 'Hero', asset: media('img-1', 'image/png') },
            { id: 'n3', kind: 'video', label: 'Spin', asset: media('vid-1', 'video/mp4') },
            { id: 'n4', kind: 'video', label: 'Pour' },
          ],
        },
      }),
      'GET /v1/commercial-canvas/media/img-1/content': () => new Response(png, { headers: { 'Content-Type': 'image/png' } }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    const program = (await screen.findAllByRole('button', { name: 'Noon brief' }))[0]!.closest('.production') as HTMLElement;
    await within(program).findByText('Programs · 2 clips · Production progress 1/2');
    const commercial = (await screen.findByText('Spring launch')).closest('[data-commercial]') as HTMLElement;
    await within(commercial).findByText('Commercials · 1 clips · Production progress 2/3');
    await waitFor(() => expect(commercial.querySelector('img')?.getAttribute('src')).toBe('blob:cover'));
  });

  it('shows the productions with their clip counts and progress while tasks are followed, without reading the tasks again first', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // The tasks were read as the studio opened; a read of them now would never answer.
    let held = false;
    const hold = (answer: () => Response) => (call: Call) => (held ? new Promise<Response>((_resolve, reject) => call.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))) : answer());
    const operations = json({ schemaVersion: 1, operations: [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: 'running' }] });
    const { calls } = studioService({ toolStatus: 'running' }, {
      'GET /v1/talking/projects/prod-1/operations': hold(() => operations.clone()),
      'GET /v1/drama/cloud/jobs': hold(() => json({ schemaVersion: 1, jobs: [], nextCursor: null })),
      'GET /v1/talking/projects/prod-1/workspace': json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 1, segments: [blankSegment('seg-1')] } }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    held = true;
    const read = () => calls.filter((c) => c.path.startsWith('/v1/talking/projects/prod-1/operations')).length;
    const before = read();
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const program = screen.getAllByRole('button', { name: 'Noon brief' })[0]!.closest('.production') as HTMLElement;
    within(program).getByText('Programs · 0 clips · Production progress 0/1');
    expect(read()).toBe(before);
  });

  it('cancels a download of a result given by address', async () => {
    const calls = service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'clip', status: 'succeeded', outputs: [{ kind: 'video', url: 'https://cdn.example.test/clip.mp4', name: 'clip', mimeType: 'video/mp4' }] }] }),
      'GET /clip.mp4': (call) => new Promise<Response>((_resolve, reject) => call.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    });
    const native = bridge({ begin_video_export: 'receipt-1' });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    const row = (await screen.findByText('clip')).closest('.result') as HTMLElement;
    expect(within(row).queryByRole('button', { name: 'Cancel' })).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(calls.some((c) => c.path === '/clip.mp4')).toBe(true));
    fireEvent.click(within(row).getByRole('button', { name: 'Cancel' }));
    await within(row).findByText('Video download cancelled.');
    expect(native.map((c) => c.name).filter((n) => n.endsWith('_video_export'))).toEqual(['begin_video_export', 'abort_video_export']);
    expect(within(row).queryByRole('button', { name: 'Cancel' })).toBeNull();
  });
});

// A request the service never answers: it ends only when the page gives it up.
const neverAnswered = (call: Call) => new Promise<Response>((_resolve, reject) => call.signal?.addEventListener('abort', () => reject(call.signal!.reason)));

// On fake timers: the tool `name` run on `file`, its Run held until the page gives up the request
// the service never answers.
async function runToolGivenUp(name: string, file: File) {
  show(<MediaStudioView route={{ view: 'media' }} />);
  await act(async () => vi.advanceTimersByTimeAsync(50));
  fireEvent.click(screen.getByRole('button', { name: 'View all tools' }));
  fireEvent.click(screen.getByRole('button', { name: 'Use' }));
  const form = screen.getByRole('form', { name });
  fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [file] } });
  const runButton = () => within(form).getByRole('button', { name: 'Run' }) as HTMLButtonElement;
  fireEvent.click(runButton());
  await act(async () => vi.advanceTimersByTimeAsync(50));
  expect(runButton().disabled).toBe(true);
  await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
  expect(runButton().disabled).toBe(false);
  return { form, runButton };
}

// A request whose answer was lost: the connection drops once, the same click again is the retry.
const dropOnce = (answer: (call: Call) => Response) => {
  let dropped = false;
  return (call: Call) => {
    if (!dropped) {
      dropped = true;
      throw new TypeError('Failed to fetch');
    }
    return answer(call);
  };
};
const requestIdOf = (call: Call) => (call.body as { requestId?: string }).requestId;

// One quick tool, "lip-sync": its source upload answers as sent, and its job as `answer` wraps it.
function toolService(answer: (job: (call: Call) => Response) => (call: Call) => Response | Promise<Response>) {
  return service({
    ...idle,
    'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
    'GET /v1/media/jobs': json({ jobs: [] }),
    'POST /v1/media/sources': (call) => json({ source: { id: 'src-1', name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
    'POST /v1/media/jobs': answer((call) => json({ job: { id: 'j7', requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] } })),
  });
}

describe('a retry is the same request', () => {
  // A paid start the service answered no to started nothing: it says why, holds nothing as
  // unconfirmed, and Run is a new request.
  it.each([
    ['by its status', () => json({ error: 'Not enough credits for this tool.' }, 402)],
    ['by its answer', () => json({ ok: false, error: 'Not enough credits for this tool.' })],
  ])('a quick-tool job refused %s is shown refused, and run again as a new request', async (_how, refusal) => {
    const calls = toolService((answer) => {
      let refused = false;
      return (call) => {
        if (refused) return answer(call);
        refused = true;
        return refusal();
      };
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
    const form = screen.getByRole('form', { name: 'lip-sync' });
    fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4' })] } });
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    const alert = await within(form).findByRole('alert');
    expect(alert.textContent).toContain('The task could not be created.');
    expect(alert.textContent).toContain('Not enough credits for this tool.');
    expect(alert.textContent).not.toContain(TOOL_UNCONFIRMED);
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    await screen.findByRole('heading', { name: 'Generation tasks' });
    const jobs = calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    expect(jobs).toHaveLength(2);
    expect(jobs[1]).not.toBe(jobs[0]);
  });

  it.each([
    ['a segment', 'Regenerate', 'segment'],
    ['the film', 'Compose complete film', 'compose'],
  ])('a talking operation for %s is sent again with its request id, and the lost connection is told in words', async (_case, action, kind) => {
    const answered = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': dropOnce((call) => json({ schemaVersion: 1, operation: { id: 'op-new', kind, segmentId: kind === 'segment' ? 'seg-1' : '', state: 'queued', requestId: requestIdOf(call) } })),
    });
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByRole('group', { name: 'Choose a version' });
    const submit = async () => {
      fireEvent.click(screen.getByRole('button', { name: action }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    };
    await submit();
    const alert = await screen.findByText(/The request did not complete/);
    expect(alert.textContent).toContain('The connection failed.');
    expect(document.body.textContent).not.toContain('Failed to fetch');
    await submit();
    await waitFor(() => expect(answered.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'))).toHaveLength(2));
    const sent = answered.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    expect(sent[0]).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent[1]).toBe(sent[0]);
    await waitFor(() => expect(screen.queryByText(/The request did not complete/)).toBeNull());
  });

  it('a segment whose answer was lost after the service made it is settled by Verify outcome with the operation listed under its id', async () => {
    let made: { id: string; state: string } | null = null;
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': (call) => {
        made = { id: requestIdOf(call)!, state: 'unknown' };
        throw new TypeError('Failed to fetch');
      },
      'GET /v1/talking/projects/prod-1/operations': () => json({
        schemaVersion: 1, operations: made === null ? [] : [{ id: 'op-new', kind: 'segment', segmentId: 'seg-1', state: made.state, requestId: made.id }],
      }),
    });
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByRole('group', { name: 'Choose a version' });
    fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await screen.findByText(/The request did not complete/);
    const sent = made!.id;
    expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY)).toContain(sent);
    // Opened again, the row of the unconfirmed operation offers to verify it; meanwhile it started.
    cleanup();
    show(<TalkingProduction project={production} config={null} />);
    const verify = await screen.findByRole('button', { name: 'Verify outcome' });
    made!.state = 'queued';
    fireEvent.click(verify);
    await screen.findByText('Outcome verified: Queued.');
    const row = document.querySelector('[data-operation]')!;
    expect(row.getAttribute('data-operation')).toBe('queued');
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'))).toHaveLength(1);
    expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY) ?? '').not.toContain(sent);
  });

  it.each([
    ['in the same form', false, false],
    ['after leaving the tool and choosing the same file again', true, false],
    ['after a reload and choosing the same file again', true, true],
  ])('a quick tool run again after a lost answer %s sends the same request id and does not upload again', async (_case, leave, reload) => {
    const calls = toolService(dropOnce);
    const shown = show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
    const open = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
      const form = screen.getByRole('form', { name: 'lip-sync' });
      // The same file chosen again is a new File object with the same name, size and time.
      fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [new File([new Uint8Array(leave ? 80 : 64)], 'interview.mp4', { type: 'video/mp4', lastModified: 1_700_000_000_000 })] } });
      return form;
    };
    let form = await open();
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    const alert = await within(form).findByRole('alert');
    expect(alert.textContent).toContain(TOOL_UNCONFIRMED);
    expect(alert.textContent).not.toContain('Failed to fetch');
    // Kept for the window, so a reload finds the run too.
    expect(localStorage.getItem(TOOL_RUNS_KEY)).toContain(requestIdOf(calls.find((c) => c.method === 'POST' && c.path === '/v1/media/jobs')!));
    if (reload) {
      shown.unmount();
      show(<MediaStudioView route={{ view: 'media' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
      form = await open();
    } else if (leave) {
      fireEvent.click(within(form).getByRole('button', { name: 'Cancel' }));
      await waitFor(() => expect(screen.queryByRole('form', { name: 'lip-sync' })).toBeNull());
      form = await open();
    }
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    await screen.findByRole('heading', { name: 'Generation tasks' });
    const jobs = calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    expect(jobs).toHaveLength(2);
    expect(jobs[1]).toBe(jobs[0]);
    expect(calls.filter((c) => c.method === 'POST' && c.path.startsWith('/v1/media/sources'))).toHaveLength(1);
  });

  // Refused with an error status, or with a 200 whose answer says it failed.
  it.each([
    ['an error status', () => json({ error: 'source expired' }, 400)],
    ['an answer that says it failed', () => json({ ok: false, error: 'source expired' })],
  ])('a quick tool whose job is refused as sent (%s) runs the next time as a new request with a fresh upload, not the refused one again', async (_how, refusal) => {
    let uploads = 0;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
      'POST /v1/media/sources': (call) => json({ source: { id: `src-${++uploads}`, name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
      'DELETE /v1/media/sources/src-1': json({}),
      // The first source expired on the service: a job on it is refused.
      'POST /v1/media/jobs': (call) => ((call.body as { inputs: { sourceId: string } }).inputs.sourceId === 'src-1'
        ? refusal()
        : json({ job: { id: 'j7', requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] } })),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
    const form = screen.getByRole('form', { name: 'lip-sync' });
    fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4', lastModified: 1_700_000_000_000 })] } });
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    const alert = await within(form).findByRole('alert');
    expect(alert.textContent).toContain('The task could not be created.');
    expect(alert.textContent).not.toContain(TOOL_UNCONFIRMED);
    await waitFor(() => expect((within(form).getByRole('button', { name: 'Run' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    await screen.findByRole('heading', { name: 'Generation tasks' });
    const jobs = calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs');
    expect(jobs.map((c) => (c.body as { inputs: { sourceId: string } }).inputs.sourceId)).toEqual(['src-1', 'src-2']);
    expect(requestIdOf(jobs[1]!)).not.toBe(requestIdOf(jobs[0]!));
    expect(calls.some((c) => c.method === 'DELETE' && c.path === '/v1/media/sources/src-1')).toBe(true);
  });

  // The storyboard save's answer is lost; the service applied it (its revision moved on) or not.
  it.each([
    ['applied', true, 4],
    ['did not apply', false, 3],
  ])('a storyboard save whose answer was lost and that the service %s is followed by a save the service takes', async (_case, applied, base) => {
    let lost = false;
    let saved: { revision: number; segments: unknown[] } = { revision: 3, segments: [{ ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f', chosenVersion: 'ver-1' }] };
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/workspace': (call) => {
        const sent = call.body as { expectedRevision: number; segments: unknown[] };
        if (!lost) {
          lost = true;
          if (applied) saved = { revision: 4, segments: sent.segments };
          throw new TypeError('Failed to fetch');
        }
        if (sent.expectedRevision !== saved.revision) return json({ error: 'the workspace changed' }, 409);
        saved = { revision: saved.revision + 1, segments: sent.segments };
        return json({ schemaVersion: 1, workspace: { projectId: 'prod-1', ...saved } });
      },
      'GET /v1/talking/projects/prod-1/workspace': () => json({ schemaVersion: 1, workspace: { projectId: 'prod-1', ...saved } }),
    });
    show(<TalkingProduction project={production} config={null} />);
    const group = await screen.findByRole('group', { name: 'Choose a version' });
    fireEvent.click(within(group).getByRole('button', { name: 'Version 2' }));
    const posts = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/workspace'));
    await waitFor(() => expect(posts()).toHaveLength(1));
    // Settled: a save not applied says so; one applied is kept here at the service's revision.
    if (!applied) expect((await screen.findByText(/The request did not complete/)).textContent).toContain('The connection failed.');
    else await waitFor(() => expect(JSON.parse(localStorage.getItem(TALKING_DRAFTS_KEY) ?? '{}')['prod-1']?.revision).toBe(4));
    fireEvent.click(within(group).getByRole('button', { name: /^Version 1/ }));
    await waitFor(() => expect(posts()).toHaveLength(2));
    expect((posts()[1]!.body as { expectedRevision: number }).expectedRevision).toBe(base);
    await waitFor(() => expect(saved.revision).toBe(base + 1));
    await waitFor(() => expect(screen.queryByText(/The request did not complete/)).toBeNull());
  });

  it('edits made after a storyboard save whose answer was lost, and that the service applied, are there when the production opens again', async () => {
    let saved: { revision: number; segments: unknown[] } = { revision: 3, segments: [{ ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f', chosenVersion: 'ver-1' }] };
    // The connection is down from the save on until the production is left.
    let down = false;
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/workspace': (call) => {
        const sent = call.body as { expectedRevision: number; segments: unknown[] };
        if (sent.expectedRevision !== saved.revision) return json({ error: 'the workspace changed' }, 409);
        saved = { revision: saved.revision + 1, segments: sent.segments };
        if (!down) {
          down = true;
          throw new TypeError('Failed to fetch');
        }
        return json({ schemaVersion: 1, workspace: { projectId: 'prod-1', ...saved } });
      },
      'GET /v1/talking/projects/prod-1/workspace': () => {
        if (down) throw new TypeError('Failed to fetch');
        return json({ schemaVersion: 1, workspace: { projectId: 'prod-1', ...saved } });
      },
    });
    const shown = show(<TalkingProduction project={production} config={null} />);
    fireEvent.click(within(await screen.findByRole('group', { name: 'Choose a version' })).getByRole('button', { name: 'Version 2' }));
    await screen.findByText(/The request did not complete/);
    fireEvent.change(screen.getByDisplayValue('Good evening, here is the news.'), { target: { value: 'Good evening, typed after the save.' } });
    shown.unmount();
    down = false;
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByDisplayValue('Good evening, typed after the save.');
    // Saved again, it goes from the revision the lost save made.
    fireEvent.click(within(screen.getByRole('group', { name: 'Choose a version' })).getByRole('button', { name: /^Version 1/ }));
    await waitFor(() => expect(saved.revision).toBe(5));
    const posts = calls.filter((c) => c.method === 'POST' && c.path.endsWith('/workspace'));
    expect((posts[posts.length - 1]!.body as { segments: Segment[] }).segments[0]!.script).toBe('Good evening, typed after the save.');
  });

  // The service made the production, but its answer was a failure: lost, a timeout or a failure midway.
  it.each([
    ['lost', 0, 'The creation result is not confirmed.', true],
    ['a service failure', 500, 'The creation result is not confirmed.', true],
    ['a gateway failure', 502, 'The creation result is not confirmed.', true],
    ['a timeout', 504, 'The creation result is not confirmed.', true],
    ['a refusal', 400, 'Could not create this production.', false],
  ])('a production creation answered by %s says so, and its retry is the same request only when it may have been made', async (_case, status, said, same) => {
    let answered = false;
    const calls = service({
      ...idle,
      'POST /v1/talking-productions': (call) => {
        const sent = call.body as { id: string; title: string };
        if (!answered) {
          answered = true;
          if (status === 0) throw new TypeError('Failed to fetch');
          return json({ error: 'upstream failed' }, status);
        }
        return json({ project: { id: sent.id, title: sent.title, revision: 1, updatedAt: '' } });
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    fireEvent.change(screen.getByLabelText('Production name'), { target: { value: 'Evening brief' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    expect((await screen.findByRole('alert')).textContent).toContain(said);
    fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    await screen.findByRole('heading', { name: 'Evening brief' });
    const ids = calls.filter((c) => c.method === 'POST' && c.path === '/v1/talking-productions').map((c) => (c.body as { id: string }).id);
    expect(ids).toHaveLength(2);
    expect(ids[1] === ids[0]).toBe(same);
  });

  // A reload forgets what the page held; the window keeps what it stored.
  it.each([
    ['a program', 'talking', 'POST /v1/talking-productions'],
    ['a short drama', 'drama', 'POST /v1/drama/projects'],
  ])('%s whose creation was not confirmed is created again as the same request after the studio was left or reloaded', async (_case, kind, route) => {
    const drama = kind === 'drama';
    const calls = service({
      ...idle,
      [route]: dropOnce((call) => {
        const sent = call.body as { id: string; title: string; aspectRatio?: string };
        return json(drama
          ? { schemaVersion: 1, project: { ...dramaDoc, id: sent.id, title: sent.title, aspectRatio: sent.aspectRatio, segments: [] }, cloud: false }
          : { project: { id: sent.id, title: sent.title, revision: 1, updatedAt: '' } });
      }),
    });
    const create = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      fireEvent.change(screen.getByLabelText('Production kind'), { target: { value: kind } });
      fireEvent.change(screen.getByLabelText('Production name'), { target: { value: 'Evening brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    };
    const shown = show(<MediaStudioView route={{ view: 'media' }} />);
    await create();
    expect((await screen.findByRole('alert')).textContent).toContain('The creation result is not confirmed.');
    const sent = () => calls.filter((c) => `${c.method} ${c.path.split('?')[0]}` === route).map((c) => (c.body as { id: string }).id);
    expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY)).toContain(sent()[0]);
    shown.unmount();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await create();
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).toBe(sent()[0]);
    await waitFor(() => expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY) ?? '').not.toContain(sent()[0]));
  });

  it('a talking operation whose answer was lost is kept for the window, so a reload sends it again with its request id', async () => {
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': dropOnce((call) => json({ schemaVersion: 1, operation: { id: 'op-new', kind: 'segment', segmentId: 'seg-1', state: 'queued', requestId: requestIdOf(call) } })),
    });
    const regenerate = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Regenerate' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    };
    const shown = show(<TalkingProduction project={production} config={null} />);
    await regenerate();
    await screen.findByText(/The request did not complete/);
    const sent = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY)).toContain(sent()[0]);
    shown.unmount();
    show(<TalkingProduction project={production} config={null} />);
    await regenerate();
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).toBe(sent()[0]);
    await waitFor(() => expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY) ?? '').not.toContain(sent()[0]));
  });

  const leaves = [['in the same view', false], ['after the drama is left and opened again', true]] as const;

  it.each(leaves)('a subject registration sent again after a lost answer %s goes with the same id', async (_case, leave) => {
    const subjectId = '0b6b8c1e-4444-4222-8333-444455556666';
    const image = { assetId: '0b6b8c1e-5555-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) };
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [{ kind: 'subject', id: subjectId, revision: 1, value: { name: 'Captain Ye', role: 'character', description: '', image, voice: null, previousId: null, lifecycle: 'active' } }] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'POST /v1/drama/registrations': dropOnce((call) => json({ schemaVersion: 1, registration: { id: (call.body as { id: string }).id, subjectId, state: 'queued', sequence: 1 } })),
    });
    const view = () => <DramaSubjects linked={[subjectId]} onLinkedChange={() => undefined} />;
    const shown = show(view());
    fireEvent.click(await screen.findByRole('button', { name: 'Register subject' }));
    await screen.findByRole('alert');
    // Kept for the window, so a reload finds it too; gone once answered.
    const first = (calls.find((c) => c.method === 'POST' && c.path === '/v1/drama/registrations')!.body as { id: string }).id;
    expect(localStorage.getItem(SUBJECT_REQUESTS_KEY)).toContain(first);
    if (leave) {
      shown.unmount();
      show(view());
    }
    await waitFor(() => expect((screen.getByRole('button', { name: 'Register subject' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Register subject' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Register subject' })).toBeNull());
    const sent = calls.filter((c) => c.method === 'POST' && c.path === '/v1/drama/registrations').map((c) => (c.body as { id: string }).id);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toBe(sent[0]);
    expect(localStorage.getItem(SUBJECT_REQUESTS_KEY) ?? '').not.toContain(first);
  });

  it('a registration the service never answers is given up with a message, and the subject buttons work again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const subjectId = '0b6b8c1e-4444-4222-8333-777755556666';
    const image = { assetId: '0b6b8c1e-5555-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) };
    const never = (call: Call) => new Promise<Response>((_, reject) => call.signal?.addEventListener('abort', () => reject(call.signal!.reason)));
    service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [{ kind: 'subject', id: subjectId, revision: 1, value: { name: 'Captain Ye', role: 'character', description: '', image, voice: null, previousId: null, lifecycle: 'active' } }] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'POST /v1/drama/registrations': never,
    });
    show(<DramaSubjects linked={[subjectId]} onLinkedChange={() => undefined} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const register = () => screen.getByRole('button', { name: 'Register subject' }) as HTMLButtonElement;
    fireEvent.click(register());
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(register().disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    expect(screen.getByRole('alert').textContent).not.toBe('');
    expect(register().disabled).toBe(false);
  });

  it('a subject whose registration answer was lost, and that the service then reports failed, is registered again with a new id', async () => {
    const subjectId = '0b6b8c1e-4444-4222-8333-777755556666';
    const image = { assetId: '0b6b8c1e-5555-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) };
    let made: unknown[] = [];
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [{ kind: 'subject', id: subjectId, revision: 1, value: { name: 'Captain Ye', role: 'character', description: '', image, voice: null, previousId: null, lifecycle: 'active' } }] }),
      'GET /v1/drama/registrations': () => json({ schemaVersion: 1, registrations: made }),
      'POST /v1/drama/registrations': dropOnce((call) => json({ schemaVersion: 1, registration: { id: (call.body as { id: string }).id, subjectId, state: 'queued', sequence: 1 } })),
    });
    const view = () => <DramaSubjects linked={[subjectId]} onLinkedChange={() => undefined} />;
    const shown = show(view());
    fireEvent.click(await screen.findByRole('button', { name: 'Register subject' }));
    await screen.findByRole('alert');
    const posts = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/drama/registrations').map((c) => (c.body as { id: string }).id);
    // The service made it, and it failed; the drama opened again reads it.
    made = [{ id: posts()[0], subjectId, state: 'failed', sequence: 2 }];
    shown.unmount();
    show(view());
    await screen.findByText('Registration failed');
    fireEvent.click(screen.getByRole('button', { name: 'Register subject' }));
    await waitFor(() => expect(posts()).toHaveLength(2));
    expect(posts()[1]).not.toBe(posts()[0]);
  });

  it('a subject form left open when the drama is closed is found as it was left when the drama opens again', async () => {
    service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
    });
    const view = (keepKey: string) => <DramaSubjects linked={[]} keepKey={keepKey} onLinkedChange={() => undefined} />;
    let shown = show(view('drama-1'));
    fireEvent.click(await screen.findByRole('button', { name: 'New subject' }));
    fireEvent.change(screen.getByLabelText('Subject name'), { target: { value: 'Captain Ye' } });
    fireEvent.change(screen.getByLabelText('Appearance and traits'), { target: { value: 'Grey beard, yellow coat' } });
    fireEvent.change(screen.getByLabelText('Image prompt'), { target: { value: 'A lighthouse keeper' } });
    shown.unmount();
    // Another drama, or this one in another account, has no form open; this one has it as it was left.
    for (const [drama, account] of [['drama-2', 'acct'], ['drama-1', 'acct-2']]) {
      shown = show(view(drama!), new PageEvents(), { account });
      await screen.findByRole('button', { name: 'New subject' });
      expect(screen.queryByRole('group', { name: 'New subject' })).toBeNull();
      shown.unmount();
    }
    shown = show(view('drama-1'));
    const form = await screen.findByRole('group', { name: 'New subject' });
    expect((within(form).getByLabelText('Subject name') as HTMLInputElement).value).toBe('Captain Ye');
    expect((within(form).getByLabelText('Appearance and traits') as HTMLTextAreaElement).value).toBe('Grey beard, yellow coat');
    expect((within(form).getByLabelText('Image prompt') as HTMLTextAreaElement).value).toBe('A lighthouse keeper');
    // Cancelled, it is gone for good.
    fireEvent.click(within(form).getByRole('button', { name: 'Cancel' }));
    shown.unmount();
    show(view('drama-1'));
    await screen.findByRole('button', { name: 'New subject' });
    expect(screen.queryByRole('group', { name: 'New subject' })).toBeNull();
  });

  it('a subject whose save ends after the drama was closed is in the story when the drama opens again', async () => {
    const oldId = '0b6b8c1e-4444-4222-8333-999955556666';
    const image = { assetId: '0b6b8c1e-5555-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) };
    const value = { name: 'Captain Ye', role: 'character', description: '', image, voice: null, previousId: null, lifecycle: 'active' };
    let answer: (r: Response) => void = () => undefined;
    let sent: { id: string } = { id: '' };
    service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [{ kind: 'subject', id: oldId, revision: 1, value }] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
      'POST /v1/drama/subjects': (call) => new Promise<Response>((resolve) => {
        sent = call.body as { id: string };
        answer = resolve;
      }),
    });
    const linked: string[][] = [];
    const view = () => <DramaSubjects linked={[oldId]} keepKey="drama-saved" onLinkedChange={(ids) => linked.push(ids)} />;
    const shown = show(view());
    fireEvent.click(await screen.findByRole('button', { name: 'New version' }));
    const form = screen.getByRole('group', { name: 'New version of Captain Ye' });
    fireEvent.change(within(form).getByLabelText('Appearance and traits'), { target: { value: 'Grey beard' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save subject' }));
    await waitFor(() => expect(sent.id).not.toBe(''));
    shown.unmount();
    await act(async () => answer(json({ schemaVersion: 1, kind: 'subject', id: sent.id, revision: 1, value: { ...value, description: 'Grey beard', previousId: oldId } })));
    // What the closed drama was told goes nowhere: it is closed.
    linked.length = 0;
    show(view());
    await waitFor(() => expect(linked).toEqual([[sent.id]]));
    // The form is not offered again.
    expect(screen.queryByRole('group', { name: 'New version of Captain Ye' })).toBeNull();
  });

  it('a draft subject image whose progress read is lost to a dropped connection is followed on, and no second draft is offered', async () => {
    const draftId = '0b6b8c1e-7777-4222-8333-444455556666';
    vi.spyOn(crypto, 'randomUUID').mockReturnValue(draftId);
    const reads = [
      () => {
        throw new TypeError('Failed to fetch');
      },
      () => json({ schemaVersion: 1, draft: { id: draftId, state: 'generating' } }),
      () => json({ schemaVersion: 1, draft: { id: draftId, state: 'ready', asset: { assetId: '0b6b8c1e-8888-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) } } }),
    ];
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
      'POST /v1/drama/draft-views': (call) => json({ schemaVersion: 1, draft: { id: (call.body as { id: string }).id, state: 'generating' } }),
      [`GET /v1/drama/draft-views/${draftId}`]: () => reads.shift()!(),
    });
    show(<DramaSubjects linked={[]} onLinkedChange={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'New subject' }));
    fireEvent.change(screen.getByLabelText('Image prompt'), { target: { value: 'A lighthouse keeper in a yellow coat' } });
    const generate = screen.getByRole('button', { name: 'Generate draft image' }) as HTMLButtonElement;
    await waitFor(() => expect(generate.disabled).toBe(false));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fireEvent.click(generate);
      await act(() => vi.advanceTimersByTimeAsync(0));
      screen.getByText('Generating draft image…');
      // The first read is lost: the draft is still being made, and asking for another is not offered.
      await act(() => vi.advanceTimersByTimeAsync(1000));
      const editor = screen.getByRole('group', { name: 'New subject' });
      expect(within(editor).getByRole('alert').textContent).toBe('The network request could not complete. Check the connection and retry.');
      expect(screen.queryByText('The draft image could not be made. Try again.')).toBeNull();
      screen.getByText('Generating draft image…');
      expect(generate.disabled).toBe(true);
      // The connection is back: the draft is followed to its end, and the lost read is no longer said.
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(within(editor).queryByRole('alert')).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(1000));
      screen.getByRole('button', { name: 'Use this draft' });
    } finally {
      vi.useRealTimers();
    }
    expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/drama/draft-views')).toHaveLength(1);
  });

  it.each(leaves)('a draft subject image asked again after a lost answer %s goes with the same id', async (_case, leave) => {
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
      'POST /v1/drama/draft-views': dropOnce((call) => json({ schemaVersion: 1, draft: { id: (call.body as { id: string }).id, state: 'generating' } })),
    });
    const view = () => <DramaSubjects linked={[]} onLinkedChange={() => undefined} />;
    const open = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'New subject' }));
      fireEvent.change(screen.getByLabelText('Image prompt'), { target: { value: 'A lighthouse keeper in a yellow coat' } });
      const generate = screen.getByRole('button', { name: 'Generate draft image' }) as HTMLButtonElement;
      await waitFor(() => expect(generate.disabled).toBe(false));
      return generate;
    };
    const shown = show(view());
    let generate = await open();
    fireEvent.click(generate);
    await screen.findByRole('alert');
    if (leave) {
      shown.unmount();
      show(view());
      generate = await open();
    }
    await waitFor(() => expect(generate.disabled).toBe(false));
    fireEvent.click(generate);
    await screen.findByText('Generating draft image…');
    const sent = calls.filter((c) => c.method === 'POST' && c.path === '/v1/drama/draft-views').map((c) => (c.body as { id: string }).id);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toBe(sent[0]);
  });

  it('a draft subject image whose answer comes after the drama was closed is not made a second time from the form kept', async () => {
    let answer: () => void = () => undefined;
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
      'POST /v1/drama/draft-views': (call) => {
        const reply = json({ schemaVersion: 1, draft: { id: (call.body as { id: string }).id, state: 'generating' } });
        if (calls.filter((c) => c.method === 'POST').length > 1) return reply;
        return new Promise<Response>((resolve) => {
          answer = () => resolve(reply);
        });
      },
    });
    const view = () => <DramaSubjects linked={[]} keepKey="drama-draft-late" onLinkedChange={() => undefined} />;
    const generate = async () => {
      const button = await screen.findByRole('button', { name: 'Generate draft image' }) as HTMLButtonElement;
      await waitFor(() => expect(button.disabled).toBe(false));
      fireEvent.click(button);
    };
    const shown = show(view());
    fireEvent.click(await screen.findByRole('button', { name: 'New subject' }));
    fireEvent.change(screen.getByLabelText('Image prompt'), { target: { value: 'A keeper answered late' } });
    await generate();
    await waitFor(() => expect(calls.some((c) => c.method === 'POST')).toBe(true));
    shown.unmount();
    await act(async () => answer());
    show(view());
    await generate();
    await screen.findByText('Generating draft image…');
    const sent = calls.filter((c) => c.method === 'POST' && c.path === '/v1/drama/draft-views').map((c) => (c.body as { id: string }).id);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toBe(sent[0]);
  });

  // A first try the service refused made nothing, and one asked from another account is that
  // account's own: either way the next try is a new request, never answered with the old record.
  const refusedFirst = (answer: (call: Call) => Response) => {
    let refused = false;
    return (call: Call) => {
      if (refused) return answer(call);
      refused = true;
      return json({ error: { code: 'CREDIT_INSUFFICIENT', message: 'Not enough credits' } }, 402);
    };
  };
  it.each([
    ['draft', 'after a refusal', refusedFirst, 'acct'],
    ['draft', 'after a lost answer, from another account,', dropOnce, 'acct-2'],
    ['registration', 'after a refusal', refusedFirst, 'acct'],
    ['registration', 'after a lost answer, from another account,', dropOnce, 'acct-2'],
  ] as const)('a subject %s asked again %s goes with a new id', async (kind, when, first, account) => {
    const subjectId = `0b6b8c1e-4444-4222-8333-${kind === 'draft' ? '1' : '2'}${account === 'acct' ? '1' : '2'}0000000000`;
    const image = { assetId: '0b6b8c1e-5555-4222-8333-444455556666', mimeType: 'image/png', bytes: 8, sha256: 'c'.repeat(64) };
    const calls = service({
      'GET /v1/drama/subjects': json({ schemaVersion: 1, subjects: [{ kind: 'subject', id: subjectId, revision: 1, value: { name: 'Captain Ye', role: 'character', description: '', image, voice: null, previousId: null, lifecycle: 'active' } }] }),
      'GET /v1/drama/registrations': json({ schemaVersion: 1, registrations: [] }),
      'GET /v1/drama/draft-views/options': json({ schemaVersion: 1, options: ACCEPTED_DRAFT_OPTIONS[0] }),
      'POST /v1/drama/draft-views': first((call) => json({ schemaVersion: 1, draft: { id: (call.body as { id: string }).id, state: 'generating' } })),
      'POST /v1/drama/registrations': first((call) => json({ schemaVersion: 1, registration: { id: (call.body as { id: string }).id, subjectId, state: 'queued', sequence: 1 } })),
    });
    const view = () => <DramaSubjects linked={[subjectId]} onLinkedChange={() => undefined} />;
    const ask = async () => {
      if (kind === 'registration') {
        const register = await screen.findByRole('button', { name: 'Register subject' }) as HTMLButtonElement;
        await waitFor(() => expect(register.disabled).toBe(false));
        return fireEvent.click(register);
      }
      fireEvent.click(await screen.findByRole('button', { name: 'New subject' }));
      fireEvent.change(screen.getByLabelText('Image prompt'), { target: { value: `A keeper asked ${when}` } });
      const generate = screen.getByRole('button', { name: 'Generate draft image' }) as HTMLButtonElement;
      await waitFor(() => expect(generate.disabled).toBe(false));
      fireEvent.click(generate);
    };
    const shown = show(view());
    await ask();
    await screen.findByRole('alert');
    shown.unmount();
    show(view(), new PageEvents(), { account });
    await ask();
    await waitFor(() => expect(calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/${kind === 'draft' ? 'draft-views' : 'registrations'}`)).toHaveLength(2));
    const sent = calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/${kind === 'draft' ? 'draft-views' : 'registrations'}`).map((c) => (c.body as { id: string }).id);
    expect(sent[1]).not.toBe(sent[0]);
  });

  it('a talking operation the service never answers is given up after a while, said, and sent again as the same request', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let sent = 0;
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': (call) => (sent++ === 0
        ? neverAnswered(call)
        : json({ schemaVersion: 1, operation: { id: 'op-new', kind: 'segment', segmentId: 'seg-1', state: 'queued', requestId: requestIdOf(call) } })),
    });
    show(<TalkingProduction project={production} config={null} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const regenerate = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
      // The operations are read before anything is ordered.
      await act(async () => vi.advanceTimersByTimeAsync(50));
      fireEvent.click(within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
      await act(async () => vi.advanceTimersByTimeAsync(50));
    };
    await regenerate();
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    expect(screen.getByText(/The request did not complete/).textContent).not.toMatch(/TimeoutError|timed out after/);
    await regenerate();
    const ids = calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    expect(ids).toHaveLength(2);
    expect(ids[1]).toBe(ids[0]);
    expect(screen.queryByText(/The request did not complete/)).toBeNull();
  });

  it('a talking operation refused as sent is sent the next time as a new request, not the refused one again', async () => {
    let answered = 0;
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': (call) => (answered++ === 0
        ? json({ error: 'not enough credits' }, 402)
        : json({ schemaVersion: 1, operation: { id: 'op-new', kind: 'segment', segmentId: 'seg-1', state: 'queued', requestId: requestIdOf(call) } })),
    });
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByRole('group', { name: 'Choose a version' });
    const regenerate = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    };
    await regenerate();
    await screen.findByText(/The request did not complete/);
    await regenerate();
    const sent = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).not.toBe(sent()[0]);
    await waitFor(() => expect(screen.queryByText(/The request did not complete/)).toBeNull());
  });

  // The quick tool "lip-sync" run on `file` from the studio's overview; answers its form.
  const runLipSync = async (file: File) => {
    fireEvent.click(await screen.findByRole('button', { name: 'View all tools' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
    const form = screen.getByRole('form', { name: 'lip-sync' });
    fireEvent.change(within(form).getByLabelText('Source file'), { target: { files: [file] } });
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    return form;
  };

  // A talking operation asked for with `button`, its credits confirmed.
  const askTalking = async (button: string | RegExp) => {
    fireEvent.click(await screen.findByRole('button', { name: button }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
  };
  // The production opened again, once it has read its operations.
  const reopenTalking = async (calls: Call[]) => {
    const reads = () => calls.filter((c) => c.method === 'GET' && c.path === '/v1/talking/projects/prod-1/operations').length;
    const read = reads();
    show(<TalkingProduction project={production} config={null} />);
    await waitFor(() => expect(reads()).toBeGreaterThan(read));
  };

  it('a talking operation the service made though its answer was lost is taken as that answer once listed finished, so the next ask is a new one', async () => {
    const listed = [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: 'ready', requestId: 'earlier' }];
    const calls = talkingService({}, {
      'GET /v1/talking/projects/prod-1/operations': () => json({ schemaVersion: 1, operations: listed }),
      'POST /v1/talking/projects/prod-1/operations': (call) => {
        let op = listed.find((o) => o.requestId === requestIdOf(call));
        if (op) return json({ schemaVersion: 1, operation: op });
        op = { id: `op-${listed.length + 1}`, kind: 'segment', segmentId: 'seg-1', state: 'failed', requestId: requestIdOf(call)! };
        listed.push(op);
        if (listed.length === 2) throw new TypeError('Failed to fetch');
        return json({ schemaVersion: 1, operation: op });
      },
    });
    const regenerate = () => askTalking('Regenerate');
    const before = show(<TalkingProduction project={production} config={null} />);
    await regenerate();
    await screen.findByText(/The request did not complete/);
    before.unmount();
    // Back later: the operation is listed as finished under the kept id, which settles it; asking
    // again is a new request, not the old one answered with what it already made.
    await reopenTalking(calls);
    await regenerate();
    const sent = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).not.toBe(sent()[0]);
    await waitFor(() => expect(screen.queryByText(/The request did not complete/)).toBeNull());
    await regenerate();
    await waitFor(() => expect(sent()).toHaveLength(3));
    expect(new Set(sent()).size).toBe(3);
    // The earlier one, the one whose answer was lost, and one per later ask.
    expect(listed).toHaveLength(4);
  });

  it('a segment asked for while the operations cannot be read orders nothing and says why; read again, it is ordered once', async () => {
    // The service makes one operation per request id; the operations are unreadable until `readable`.
    const listed = [{ id: 'op-1', kind: 'segment', segmentId: 'seg-1', state: 'ready', requestId: 'earlier' }];
    let readable = false;
    const calls = talkingService({}, {
      'GET /v1/talking/projects/prod-1/operations': () => (readable ? json({ schemaVersion: 1, operations: listed }) : json({ error: 'busy' }, 503)),
      'POST /v1/talking/projects/prod-1/operations': (call) => {
        let op = listed.find((o) => o.requestId === requestIdOf(call));
        if (!op) {
          op = { id: `op-${listed.length + 1}`, kind: 'segment', segmentId: 'seg-1', state: 'queued', requestId: requestIdOf(call)! };
          listed.push(op);
        }
        return json({ schemaVersion: 1, operation: op });
      },
    });
    const posted = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).length;
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByText(/Could not refresh/);
    fireEvent.click(await screen.findByRole('button', { name: /^(Generate segment|Regenerate)$/ }));
    await screen.findByText(LIST_UNREAD);
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    readable = true;
    await askTalking(/^(Generate segment|Regenerate)$/);
    await waitFor(() => expect(posted()).toBe(1));
    expect(listed).toHaveLength(2);
  });

  it('a quick-tool job the service made though its answer was lost is taken as that answer once listed, and a run after it is a new request', async () => {
    let listed: unknown[] = [];
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': () => json({ jobs: listed }),
      'POST /v1/media/sources': (call) => json({ source: { id: 'src-1', name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
      'POST /v1/media/jobs': (call) => {
        const job = { id: `j${listed.length + 1}`, requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] };
        listed = [job, ...listed];
        if (listed.length === 1) throw new TypeError('Failed to fetch');
        return json({ job });
      },
    });
    const file = new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4', lastModified: 1_700_000_000_000 });
    show(<MediaStudioView route={{ view: 'media' }} />);
    const runTool = () => runLipSync(file);
    await within(await runTool()).findByRole('alert');
    // The user finds the job listed, then runs the same file again for another one.
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Generation tasks' }));
    await waitFor(() => expect(document.querySelectorAll('[data-task-kind="tool"]')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    const sent = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    // Run again: the listed job is the run's answer, so it is not asked for a second time.
    await runTool();
    await screen.findByRole('heading', { name: 'Generation tasks' });
    expect(sent()).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Back to quick tools' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    await runTool();
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).not.toBe(sent()[0]);
  });

  it('a quick-tool run retried after its lost job showed up in the events is not made and paid again', async () => {
    const listed: Array<Record<string, unknown>> = [];
    let push: () => void = () => undefined;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': () => json({ jobs: listed }),
      'GET /v1/media/events': () => new Response(new ReadableStream<Uint8Array>({
        start(controller) {
          push = () => controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify({ jobs: listed })}\n\n`));
        },
      }), { headers: { 'Content-Type': 'text/event-stream' } }),
      'POST /v1/media/sources': (call) => json({ source: { id: 'src-1', name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } }),
      // The service makes one job per request id; the first answer is lost on the way.
      'POST /v1/media/jobs': (call) => {
        let job = listed.find((j) => j.requestId === requestIdOf(call));
        if (job) return json({ job });
        job = { id: `j${listed.length + 1}`, requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] };
        listed.unshift(job);
        push();
        if (listed.length === 1) throw new TypeError('Failed to fetch');
        return json({ job });
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    const form = await runLipSync(new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4', lastModified: 1_700_000_000_000 }));
    await within(form).findByRole('alert');
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    fireEvent.click(within(form).getByRole('button', { name: 'Run' }));
    await screen.findByRole('heading', { name: 'Generation tasks' });
    expect(listed).toHaveLength(1);
    expect(new Set(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf)).size).toBe(1);
  });

  // The request is held until `release` answers it; meanwhile another account signs in.
  const held = () => {
    let release: (answer: () => Response) => void = () => undefined;
    const route = () => new Promise<Response>((resolve, reject) => {
      release = (answer) => {
        try {
          resolve(answer());
        } catch (e) {
          reject(e);
        }
      };
    });
    return { route, release: (answer: () => Response) => release(answer) };
  };
  const lost = (): Response => {
    throw new TypeError('Failed to fetch');
  };

  // "Evening brief" created as a program: the first creation held, the next answered as sent.
  const heldCreation = () => {
    const first = held();
    let sent = 0;
    const calls = service({
      ...idle,
      'POST /v1/talking-productions': (call) => (sent++ === 0 ? first.route() : json({ project: { ...(call.body as { id: string; title: string }), revision: 1, updatedAt: '' } })),
    });
    const create = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      fireEvent.change(screen.getByLabelText('Production name'), { target: { value: 'Evening brief' } });
      fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    };
    const ids = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/talking-productions').map((c) => (c.body as { id: string }).id);
    return { first, create, ids };
  };

  it('a new production whose answer is lost after another account signed in stays with the account that sent it', async () => {
    const { first, create, ids } = heldCreation();
    try {
      setIdentity('user-a');
      const a = show(<MediaStudioView route={{ view: 'media' }} />);
      await create();
      await waitFor(() => expect(ids()).toHaveLength(1));
      a.unmount();
      setIdentity('user-b');
      await act(async () => first.release(lost));
      const b = show(<MediaStudioView route={{ view: 'media' }} />);
      await create();
      await waitFor(() => expect(ids()).toHaveLength(2));
      expect(ids()[1]).not.toBe(ids()[0]);
      await screen.findByRole('heading', { name: 'Evening brief' });
      b.unmount();
      setIdentity('user-a');
      show(<MediaStudioView route={{ view: 'media' }} />);
      await create();
      await waitFor(() => expect(ids()).toHaveLength(3));
      expect(ids()[2]).toBe(ids()[0]);
    } finally {
      setIdentity('');
    }
  });

  it('a new production still on its way when the view is left joins it on return, and after a lost answer is created again as the same request', async () => {
    const { first, create, ids } = heldCreation();
    const before = show(<MediaStudioView route={{ view: 'media' }} />);
    await create();
    await waitFor(() => expect(ids()).toHaveLength(1));
    // A reload would end the page mid-request; the service may have made the production.
    expect(localStorage.getItem(PRODUCTION_REQUESTS_KEY)).toContain(ids()[0]);
    before.unmount();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await create();
    await act(async () => first.release(lost));
    expect(ids()).toHaveLength(1);
    await screen.findByText('The creation result is not confirmed. Retry the same request to avoid creating a duplicate.');
    fireEvent.click(screen.getByRole('button', { name: 'Create and start' }));
    await screen.findByRole('heading', { name: 'Evening brief' });
    expect(ids()).toEqual([ids()[0], ids()[0]]);
  });

  it('a talking operation answered after another account signed in is not sent again with its spent id', async () => {
    const first = held();
    let sent = 0;
    // Done at once, so that the segment may be generated again once its operation is listed.
    const answer = (call: Call) => json({ schemaVersion: 1, operation: { id: `op-answered-${sent}`, kind: 'segment', segmentId: 'seg-1', state: 'ready', requestId: requestIdOf(call) } });
    const calls = talkingService({}, {
      'POST /v1/talking/projects/prod-1/operations': (call) => (sent++ === 0 ? first.route() : answer(call)),
    });
    const regenerate = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Regenerate' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    };
    const ids = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    try {
      setIdentity('user-a');
      const a = show(<TalkingProduction project={production} config={null} />);
      await regenerate();
      await waitFor(() => expect(ids()).toHaveLength(1));
      const call = calls.find((c) => c.method === 'POST' && c.path.endsWith('/operations'))!;
      a.unmount();
      setIdentity('user-b');
      await act(async () => first.release(() => answer(call)));
      setIdentity('user-a');
      show(<TalkingProduction project={production} config={null} />);
      await regenerate();
      await waitFor(() => expect(ids()).toHaveLength(2));
      expect(ids()[1]).not.toBe(ids()[0]);
    } finally {
      setIdentity('');
    }
  });

  it('segments generated together are not submitted as another account that signed in meanwhile', async () => {
    const first = held();
    let sent = 0;
    const segment = { ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f' };
    const calls = talkingService({ versionInputs: { script: 'Good morning, an older script.' } }, {
      'GET /v1/talking/projects/prod-1/workspace': json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 3, segments: [{ ...segment, chosenVersion: 'ver-1' }, { ...segment, id: 'seg-2' }] } }),
      'POST /v1/talking/projects/prod-1/operations': (call) => {
        const answer = () => json({ schemaVersion: 1, operation: { id: `op-${sent}`, kind: 'segment', segmentId: (call.body as { segmentId: string }).segmentId, state: 'queued', requestId: requestIdOf(call) } });
        return sent++ === 0 ? first.route() : answer();
      },
    });
    const submitted = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map((c) => (c.body as { segmentId: string }).segmentId);
    try {
      setIdentity('user-a');
      const a = show(<TalkingProduction project={production} config={null} />);
      await screen.findByRole('group', { name: 'Choose a version' });
      fireEvent.click(screen.getByRole('button', { name: 'Generate unfinished / changed segments' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
      await waitFor(() => expect(submitted()).toEqual(['seg-1']));
      a.unmount();
      setIdentity('user-b');
      const call = calls.find((c) => c.method === 'POST' && c.path.endsWith('/operations'))!;
      await act(async () => first.release(() => json({ schemaVersion: 1, operation: { id: 'op-0', kind: 'segment', segmentId: 'seg-1', state: 'queued', requestId: requestIdOf(call) } })));
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(submitted()).toEqual(['seg-1']);
    } finally {
      setIdentity('');
    }
  });

  it('a quick-tool run is not carried on under another account that signed in while its upload went up', async () => {
    const upload = held();
    let uploads = 0;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [tool('lip-sync', 'video')] }),
      'GET /v1/media/jobs': json({ jobs: [] }),
      'POST /v1/media/sources': (call) => {
        const n = uploads++;
        return n === 0 ? upload.route() : json({ source: { id: `src-${n}`, name: 'interview.mp4', mimeType: 'video/mp4', bytes: (call.body as Blob).size, sha256: 'a'.repeat(64) } });
      },
      'POST /v1/media/jobs': (call) => json({ job: { id: 'j7', requestId: requestIdOf(call), operation: 'lip-sync', status: 'queued', outputs: [] } }),
    });
    const file = new File([new Uint8Array(64)], 'interview.mp4', { type: 'video/mp4', lastModified: 1_700_000_000_000 });
    const runTool = () => runLipSync(file);
    const jobs = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs');
    try {
      setIdentity('user-a');
      const a = show(<MediaStudioView route={{ view: 'media' }} />);
      await runTool();
      await waitFor(() => expect(uploads).toBe(1));
      a.unmount();
      setIdentity('user-b');
      await act(async () => upload.release(() => json({ source: { id: 'src-0', name: 'interview.mp4', mimeType: 'video/mp4', bytes: 64, sha256: 'a'.repeat(64) } })));
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(jobs()).toHaveLength(0);
      show(<MediaStudioView route={{ view: 'media' }} />);
      await runTool();
      await screen.findByRole('heading', { name: 'Generation tasks' });
      expect(uploads).toBe(2);
      expect(jobs().map((c) => (c.body as { inputs: { sourceId: string } }).inputs.sourceId)).toEqual(['src-1']);
    } finally {
      setIdentity('');
    }
  });
});

describe('names that save and saves that open', () => {
  const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 7]);
  const sha = Buffer.from(digestOf(png)).toString('hex');
  const image = (name: string, i: number) => ({ kind: 'image', url: `/v1/commercial-canvas/media/img-${i}/content`, name, mimeType: 'image/png', bytes: png.byteLength, sha256: sha });
  const long = '长'.repeat(100);
  // The title a result carries, and the name the save dialog is offered.
  const cases: Array<[string, string]> = [
    ['Poster.PNG', 'Poster.png'],
    ['News 12:30', 'News 12_30.png'],
    ['a/b\\c', 'a_b_c.png'],
    ['.hidden', 'hidden.png'],
    [long, `${'长'.repeat(83)}.png`],
  ];

  it('a saved image that cannot be opened is not called a video', async () => {
    service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', outputs: [image('Poster', 0)] }] }),
      'GET /v1/commercial-canvas/media/img-0/content': () => new Response(png, { headers: { 'Content-Type': 'image/png' } }),
    });
    window.__KELVANTO_BRIDGE__ = {
      invoke: async (name: string, args: Record<string, unknown>) => {
        if (name === 'open_saved_video') throw new Error('gone');
        return name === 'save_media_result' ? `/home/u/Pictures/${String(args.name)}` : null;
      },
    } as unknown as typeof window.__KELVANTO_BRIDGE__;
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    const row = (await screen.findByText('Poster')).closest('.result') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    fireEvent.click(await within(row).findByRole('button', { name: 'Open file' }));
    await within(row).findByText(/Could not open the saved file\. Check that the file still exists\./);
    expect(within(row).queryByText(/saved video/)).toBeNull();
  });

  it('offers every result under a name the desktop accepts, and opens what it saved', async () => {
    service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', outputs: [...cases.map(([title], i) => image(title, i)), { kind: 'text', text: 'Clear skies.', name: 'Notes: 12/30' }] }] }),
      ...Object.fromEntries(cases.map((_c, i) => [`GET /v1/commercial-canvas/media/img-${i}/content`, () => new Response(png, { headers: { 'Content-Type': 'image/png' } })])),
    });
    // The dialog saves each file under the name it was offered.
    const native: Array<{ name: string; args: Record<string, unknown> }> = [];
    window.__KELVANTO_BRIDGE__ = {
      invoke: async (name: string, args: Record<string, unknown>) => {
        native.push({ name, args });
        return name === 'save_media_result' ? `/home/u/Pictures/${String(args.name)}` : name === 'save_transcript' ? true : null;
      },
    } as unknown as typeof window.__KELVANTO_BRIDGE__;
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    for (const [title, name] of cases) {
      const row = (await screen.findByText(title)).closest('.result') as HTMLElement;
      fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
      await within(row).findByText(`Saved to /home/u/Pictures/${name}`);
      expect(native.filter((c) => c.name === 'save_media_result').at(-1)!.args.name).toBe(name);
      expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255);
      fireEvent.click(within(row).getByRole('button', { name: 'Open file' }));
      await waitFor(() => expect(native.at(-1)).toEqual({ name: 'open_saved_video', args: { path: `/home/u/Pictures/${name}`, folder: false } }));
    }
    const text = screen.getByText('Notes: 12/30').closest('.result') as HTMLElement;
    fireEvent.click(within(text).getByRole('button', { name: 'Download' }));
    await within(text).findByText('Transcript saved.');
    expect(native.find((c) => c.name === 'save_transcript')!.args.name).toBe('Notes_ 12_30.txt');
  });

  it.each([
    ['a name the user changed to another kind in the dialog', '/home/u/Pictures/poster.bmp', false],
    ['an image saved as it was offered', '/home/u/Pictures/poster.png', true],
  ])('offers to open %s only where the desktop opens it', async (_case, savedTo, offered) => {
    service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', outputs: [image('poster', 0)] }] }),
      'GET /v1/commercial-canvas/media/img-0/content': () => new Response(png, { headers: { 'Content-Type': 'image/png' } }),
    });
    bridge({ save_media_result: savedTo });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    const row = (await screen.findByText('poster')).closest('.result') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    await within(row).findByText(`Saved to ${savedTo}`);
    expect(within(row).queryByRole('button', { name: 'Open file' }) !== null).toBe(offered);
    expect(within(row).queryByRole('button', { name: 'Open containing folder' }) !== null).toBe(offered);
  });

  it('a save the desktop refused with its own words shows them, not only the sentence', async () => {
    service({
      ...idle,
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'poster', status: 'succeeded', error: '', outputs: [image('poster', 0)] }] }),
      'GET /v1/commercial-canvas/media/img-0/content': () => new Response(png, { headers: { 'Content-Type': 'image/png' } }),
    });
    window.__KELVANTO_BRIDGE__ = {
      invoke: async (name: string) => {
        if (name === 'save_media_result') throw 'The chosen folder is on a read-only disk.';
        return null;
      },
    } as unknown as typeof window.__KELVANTO_BRIDGE__;
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    const row = (await screen.findByText('poster')).closest('.result') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    expect(await within(row).findByText('The chosen folder is on a read-only disk.')).toBeTruthy();
  });

  it.each([
    ['/home/u/Movies/Evening news.mp4', 'Open video'],
    ['/home/u/Pictures/poster.png', 'Open file'],
  ])('a copy saved at %s is opened with "%s"', (path, label) => {
    show(<SavedActions path={path} onError={() => undefined} />);
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });
});

describe('canvas work outlives a visit elsewhere', () => {
  const asset = { assetId: 'src-photo', bytes: 9, mimeType: 'image/png', sha256: null };
  // A stored canvas the service keeps as saved: a photo and a "Relight" edit of it waiting to run
  // (and an "Upscale" one too when `twoEdits`).
  function storedCanvas(twoEdits = false) {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let project = {
      id: 'cv-1', title: 'Spring launch', revision: 2,
      nodes: [
        { id: 'n-photo', kind: 'image', label: 'photo.png', x: 0, y: 0, asset },
        { id: 'n-relit', kind: 'image', label: 'Relight', x: 260, y: 40, edit: { tool: 'Relight', state: 'pending' } },
        ...(twoEdits ? [{ id: 'n-upscaled', kind: 'image', label: 'Upscale', x: 260, y: 200, edit: { tool: 'Upscale', state: 'pending' } }] : []),
      ],
      edges: [{ id: 'e-1', source: 'n-photo', target: 'n-relit' }, ...(twoEdits ? [{ id: 'e-2', source: 'n-photo', target: 'n-upscaled' }] : [])],
    };
    const job = { status: 'running' };
    // Set to take the next save (or the next edit's start) and lose its answer.
    // `refuseJob`: the next edit's start is refused (402), and makes nothing.
    const lose = { answer: false, job: false, save: false, refuseJob: false };
    // Set to hold the next save's (or the next edit start's) answer until it settles.
    const gate: { next: Promise<void> | null } = { next: null };
    const jobGate: { next: Promise<void> | null } = { next: null };
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: project.revision }, { id: 'cv-2', title: 'Autumn launch', revision: 1 }] }),
      'GET /v1/commercial-canvas/projects/cv-1': () => json({ schemaVersion: 1, project }),
      'GET /v1/commercial-canvas/projects/cv-2': () => json({ schemaVersion: 1, project: { id: 'cv-2', title: 'Autumn launch', revision: 1, nodes: [], edges: [] } }),
      // A save on another revision than the stored one is refused, as the service does.
      'PUT /v1/commercial-canvas/projects/cv-1': async (call) => {
        const body = call.body as { project: typeof project; requestId: string };
        const held = gate.next;
        gate.next = null;
        if (held) await held;
        if (lose.save) return json({ error: 'Storage is busy.' }, 503);
        if (body.project.revision !== project.revision) return json({ error: 'The canvas changed since it was read.' }, 409);
        project = { ...body.project, revision: body.project.revision + 1 };
        if (lose.answer) {
          lose.answer = false;
          return Promise.reject(new TypeError('Failed to fetch'));
        }
        return json({ schemaVersion: 1, acknowledgedRevision: project.revision, requestId: body.requestId });
      },
      'GET /v1/commercial-canvas/media/src-photo/content': () => new Response(new Uint8Array(9), { headers: { 'Content-Type': 'image/png' } }),
      'GET /v1/commercial-canvas/media/relit/content': () => new Response(new Uint8Array(9), { headers: { 'Content-Type': 'image/png' } }),
      'POST /v1/media/jobs': async (call) => {
        const held = jobGate.next;
        jobGate.next = null;
        if (held) await held;
        if (lose.refuseJob) {
          lose.refuseJob = false;
          return json({ error: 'Not enough credits.' }, 402);
        }
        if (lose.job) {
          lose.job = false;
          throw new TypeError('Failed to fetch');
        }
        return json({ job: { id: 'j-relight', requestId: requestIdOf(call), operation: 'canvas-image-edit', status: 'queued', outputs: [] } });
      },
      'GET /v1/media/jobs': () => json({
        jobs: [{
          id: 'j-relight', requestId: 'r', operation: 'canvas-image-edit', status: job.status,
          outputs: job.status === 'succeeded' ? [{ kind: 'image', url: '/v1/commercial-canvas/media/relit/content', name: 'relit', mimeType: 'image/png', bytes: 9, sha256: null }] : [],
        }],
      }),
    });
    const relit = () => project.nodes.find((n) => n.id === 'n-relit') as { edit?: { state: string; jobId?: string }; asset?: { assetId: string } } | undefined;
    // Another window saves its own board over the stored one.
    const elsewhere = (label: string) => {
      project = { ...project, revision: project.revision + 1, nodes: [...project.nodes, { id: 'n-other', kind: 'image', label, x: 0, y: 300, asset }] };
    };
    return { calls, job, relit, lose, gate, jobGate, elsewhere, stored: () => project };
  }

  // The first time from the list of canvases; again, the canvas still open there.
  const openCanvas = async (fromList = true) => {
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    if (fromList) fireEvent.click(await screen.findByRole('button', { name: /Spring launch/ }));
    await screen.findByRole('button', { name: /Run edits/ });
  };
  const leave = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    await screen.findByRole('button', { name: 'Open creation canvas' });
  };

  it('keeps nodes added but not saved when the user leaves and comes back', async () => {
    const { calls } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    const nodes = () => document.querySelectorAll('.react-flow__node').length;
    await waitFor(() => expect(nodes()).toBe(2));
    fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Video node' }));
    await waitFor(() => expect(nodes()).toBe(4));
    await leave();
    await openCanvas(false);
    expect(nodes()).toBe(4);
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false);
    expect(calls.some((c) => c.method === 'PUT')).toBe(false);

    // Going to the list of canvases asks before the unsaved nodes are dropped.
    fireEvent.click(screen.getByRole('button', { name: 'All canvases' }));
    const ask = await screen.findByRole('dialog', { name: 'Unsaved changes' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(nodes()).toBe(4);
  });

  it('keeps a board left unsaved by an account change for that account only, and offers it back', async () => {
    const { calls } = storedCanvas();
    const nodes = () => document.querySelectorAll('.react-flow__node').length;
    const offer = () => screen.queryByText('Unsaved changes to “Spring launch” were kept when this account was last left.');
    const events = new PageEvents();
    show(<MediaStudioView route={{ view: 'media' }} />, events, { account: 'acct-a' });
    await openCanvas();
    await waitFor(() => expect(nodes()).toBe(2));
    fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
    await waitFor(() => expect(nodes()).toBe(3));
    // Signed out: the frame and its views go.
    act(() => events.emit('kelvanto:account-changed', 'identity'));
    cleanup();

    // Another account sees nothing of it.
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), { account: 'acct-b' });
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    await screen.findByRole('button', { name: /Spring launch/ });
    expect(offer()).toBeNull();
    cleanup();

    // The account that made it gets it back, unsaved, until it saves it.
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), { account: 'acct-a' });
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    await waitFor(() => expect(offer()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Open kept changes' }));
    await waitFor(() => expect(nodes()).toBe(3));
    expect(offer()).toBeNull();
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(save.disabled).toBe(true));
    expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(1);
    expect(readUnsavedBoard('acct-a')).toBeNull();
  });

  // A save's answer is lost after the service stored it; or another window saved first. Either
  // way the next save must not be refused for good, and no edit may go unasked.
  it.each([
    ['the lost save was stored: the page takes its revision and the next save goes through', 'lost', null, ['photo.png', 'Relight', 'Image', 'Video']],
    ['another window saved: keeping the edits saves them on top of its canvas, its node kept', 'elsewhere', 'Keep my edits', ['photo.png', 'Relight', 'Image', 'Other window', 'Video']],
    ['another window saved: taking its canvas shows it and drops the edits asked about', 'elsewhere', 'Take the saved canvas', ['photo.png', 'Relight', 'Other window']],
  ])('a save after %s', async (_case, how, choice, labels) => {
    const { lose, elsewhere, stored } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    const save = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
    if (how === 'lost') lose.answer = true;
    else elsewhere('Other window');
    fireEvent.click(save());
    if (choice !== null) fireEvent.click(within(await screen.findByRole('alert')).getByRole('button', { name: choice }));
    if (choice !== 'Take the saved canvas') {
      await waitFor(() => expect(save().disabled).toBe(true));
      fireEvent.click(screen.getByRole('button', { name: 'Add Video node' }));
      fireEvent.click(save());
      await waitFor(() => expect(stored().nodes.map((n) => n.label)).toEqual(labels));
      await waitFor(() => expect(save().disabled).toBe(true));
    } else {
      await waitFor(() => expect([...document.querySelectorAll('.react-flow__node')].map((n) => n.getAttribute('data-id'))).toEqual(['n-photo', 'n-relit', 'n-other']));
      expect(stored().nodes.map((n) => n.label)).toEqual(labels);
    }
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // An answer about one canvas arrives after the user opened another: it must not land there.
  it.each([
    ['a failed save whose read of the stored canvas is still on its way', 'save'],
    ['the first save of a new canvas', 'new'],
  ])('another canvas opened during %s keeps its board', async (_case, how) => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    const spring = { id: 'cv-1', title: 'Spring launch', revision: 2, nodes: [{ id: 'n-a', kind: 'image', label: 'a.png', x: 0, y: 0 }], edges: [] };
    const autumn = { id: 'cv-2', title: 'Autumn launch', revision: 5, nodes: [{ id: 'n-b', kind: 'image', label: 'b.png', x: 0, y: 0 }], edges: [] };
    let answer: () => void = () => undefined;
    const held = () => new Promise<Response>((resolve) => { answer = () => resolve(json({ schemaVersion: 1, project: { ...spring, revision: 3, nodes: [] } })); });
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: 2 }, { id: 'cv-2', title: 'Autumn launch', revision: 5 }] }),
      // The first read opens the canvas; the one after the failed save waits.
      'GET /v1/commercial-canvas/projects/cv-1': () => (calls.filter((c) => c.path === '/v1/commercial-canvas/projects/cv-1' && c.method === 'GET').length > 1 ? held() : json({ schemaVersion: 1, project: spring })),
      'GET /v1/commercial-canvas/projects/cv-2': () => json({ schemaVersion: 1, project: autumn }),
      'PUT /v1/commercial-canvas/projects/cv-1': () => json({ error: 'The canvas changed since it was read.' }, 409),
      'PUT /v1/commercial-canvas/projects/cv-new': (call) => new Promise<Response>((resolve) => { answer = () => resolve(json({ schemaVersion: 1, acknowledgedRevision: 1, requestId: (call.body as { requestId: string }).requestId })); }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    const labels = () => [...document.querySelectorAll('.react-flow__node')].map((n) => n.getAttribute('data-id'));
    if (how === 'save') {
      fireEvent.click(await screen.findByRole('button', { name: /Spring launch/ }));
      await waitFor(() => expect(labels()).toEqual(['n-a']));
      fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      await waitFor(() => expect(calls.filter((c) => c.path === '/v1/commercial-canvas/projects/cv-1' && c.method === 'GET')).toHaveLength(2));
      fireEvent.click(screen.getByRole('button', { name: 'All canvases' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Unsaved changes' })).getByRole('button', { name: 'Discard changes' }));
    } else {
      fireEvent.change(await screen.findByLabelText('Canvas name'), { target: { value: 'Winter launch' } });
      vi.spyOn(crypto, 'randomUUID').mockReturnValueOnce('cv-new' as ReturnType<typeof crypto.randomUUID>);
      fireEvent.click(screen.getByRole('button', { name: 'New canvas' }));
      await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    }
    fireEvent.click(await screen.findByRole('button', { name: /Autumn launch/ }));
    await waitFor(() => expect(labels()).toEqual(['n-b']));
    fireEvent.click(screen.getByRole('button', { name: 'Add Video node' }));
    await waitFor(() => expect(labels()).toHaveLength(2));
    const lists = calls.filter((c) => c.path === '/v1/commercial-canvas/projects').length;
    answer();
    // Both answers end in a read of the list of canvases.
    if (how === 'new') await waitFor(() => expect(calls.filter((c) => c.path === '/v1/commercial-canvas/projects').length).toBeGreaterThan(lists));
    else await act(async () => { for (let i = 0; i < 5; i += 1) await Promise.resolve(); });
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    screen.getByText('Autumn launch');
    expect(labels()).toHaveLength(2);
    expect(labels()[0]).toBe('n-b');
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false);
  });

  // The studio asks for a new canvas under this name; its id, the first one made then, is "cv-new".
  const newCanvas = async (title: string) => {
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    fireEvent.change(await screen.findByLabelText('Canvas name'), { target: { value: title } });
    vi.spyOn(crypto, 'randomUUID').mockReturnValueOnce('cv-new' as ReturnType<typeof crypto.randomUUID>);
    fireEvent.click(screen.getByRole('button', { name: 'New canvas' }));
  };

  // The canvas area of a studio with nothing else in it, answering `routes` too.
  const canvasStudio = (routes: Parameters<typeof service>[0]) => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    return service({ ...idle, 'GET /v1/media/operations': json({ operations: [] }), 'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }), ...routes });
  };

  it('a new canvas whose save the service never answers is given up after a while and said', async () => {
    canvasStudio({
      'GET /v1/commercial-canvas/projects': json({ schemaVersion: 1, projects: [] }),
      'GET /v1/commercial-canvas/projects/cv-new': json({ error: 'No such canvas.' }, 404),
      'PUT /v1/commercial-canvas/projects/cv-new': neverAnswered,
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    fireEvent.change(await screen.findByLabelText('Canvas name'), { target: { value: 'Autumn launch' } });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(crypto, 'randomUUID').mockReturnValueOnce('cv-new' as ReturnType<typeof crypto.randomUUID>);
    fireEvent.click(screen.getByRole('button', { name: 'New canvas' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(screen.queryByText(/The canvas could not be saved/)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    expect(screen.getByText(/The canvas could not be saved/).textContent).not.toMatch(/TimeoutError|timed out after/);
  });

  it('a new canvas stored before its answer was lost, whose check fails too, is listed to be opened', async () => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let kept: { id: string; title: string; revision: number } | null = null;
    service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: kept ? [kept] : [] }),
      'GET /v1/commercial-canvas/projects/cv-new': () => json({ error: 'Storage is busy.' }, 503),
      'PUT /v1/commercial-canvas/projects/cv-new': () => {
        kept = { id: 'cv-new', title: 'Autumn launch', revision: 1 };
        return Promise.reject(new TypeError('Failed to fetch'));
      },
    });
    await newCanvas('Autumn launch');
    await screen.findByText(/The canvas could not be saved/);
    expect(await screen.findByRole('button', { name: /Autumn launch/ })).toBeTruthy();
  });

  // The first save of a new canvas loses its answer, the service having stored it, or not.
  it.each([
    ['stored: the canvas opens, made once', true],
    ['not stored: the failure is told, and trying again makes the same canvas', false],
  ])('a new canvas whose answer was lost, %s', async (_case, stores) => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let kept: unknown = null;
    let answered = false;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: [] }),
      'GET /v1/commercial-canvas/projects/cv-new': () => (kept ? json({ schemaVersion: 1, project: kept }) : json({ error: 'No such canvas.' }, 404)),
      'PUT /v1/commercial-canvas/projects/cv-new': (call) => {
        const body = call.body as { project: { revision: number }; requestId: string };
        if (answered || stores) kept = { ...body.project, revision: 1 };
        if (!answered) {
          answered = true;
          return Promise.reject(new TypeError('Failed to fetch'));
        }
        return json({ schemaVersion: 1, acknowledgedRevision: 1, requestId: body.requestId });
      },
    });
    await newCanvas('Autumn launch');
    if (!stores) {
      await screen.findByText(/The canvas could not be saved/);
      fireEvent.click(screen.getByRole('button', { name: 'New canvas' }));
    }
    await screen.findByTestId('canvas-board');
    screen.getByText('Autumn launch');
    expect(calls.filter((c) => c.method === 'PUT').map((c) => c.path)).toEqual(stores ? ['/v1/commercial-canvas/projects/cv-new'] : ['/v1/commercial-canvas/projects/cv-new', '/v1/commercial-canvas/projects/cv-new']);
  });

  // The first save of a new canvas loses its answer and the check fails too; the user renames it
  // and tries again. One canvas, under the name given last, whether the lost save was stored or not.
  it.each([
    ['stored under the first name: it is renamed', true],
    ['not stored: it is made under the new name', false],
  ])('a new canvas renamed after a lost answer, %s', async (_case, stores) => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    const kept = new Map<string, { title: string; revision: number; nodes: unknown[]; edges: unknown[] }>();
    let lost = true;
    let checks = 0;
    const calls = service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: [...kept].map(([id, p]) => ({ id, title: p.title, revision: p.revision })) }),
      'GET /v1/commercial-canvas/projects/cv-new': () => {
        checks += 1;
        if (checks === 1) return json({ error: 'Storage is busy.' }, 503);
        const p = kept.get('cv-new');
        return p ? json({ schemaVersion: 1, project: { id: 'cv-new', ...p } }) : json({ error: 'No such canvas.' }, 404);
      },
      'PUT /v1/commercial-canvas/projects/cv-new': (call) => {
        const body = call.body as { project: { title: string; revision: number; nodes: unknown[]; edges: unknown[] }; requestId: string };
        const revision = kept.get('cv-new')?.revision ?? 0;
        if (body.project.revision !== revision) return json({ error: 'the canvas changed elsewhere' }, 409);
        if (lost) {
          lost = false;
          if (stores) kept.set('cv-new', { ...body.project, revision: revision + 1 });
          return Promise.reject(new TypeError('Failed to fetch'));
        }
        kept.set('cv-new', { ...body.project, revision: revision + 1 });
        return json({ schemaVersion: 1, acknowledgedRevision: revision + 1, requestId: body.requestId });
      },
    });
    await newCanvas('Autumn launch');
    await screen.findByText(/The canvas could not be saved/);
    fireEvent.change(screen.getByLabelText('Canvas name'), { target: { value: 'Winter launch' } });
    fireEvent.click(screen.getByRole('button', { name: 'New canvas' }));
    await screen.findByTestId('canvas-board');
    screen.getByText('Winter launch');
    expect(new Set(calls.filter((c) => c.method === 'PUT').map((c) => c.path))).toEqual(new Set(['/v1/commercial-canvas/projects/cv-new']));
    expect([...kept].map(([id, p]) => [id, p.title])).toEqual([['cv-new', 'Winter launch']]);
    expect(screen.queryByText(/could not be saved/)).toBeNull();
  });

  // A save queued behind another when the account changes (sign-out or another account) must
  // not run once the view is gone: it would write this account's board into the next session.
  // Selecting a node while the save is on its way changes nothing that is stored: once the save
  // answers, nothing is left to save. A node added meanwhile still is.
  it.each([
    ['a node selected', false],
    ['a node added', true],
  ])('a save answered after %s leaves Save off only when nothing stored changed', async (_case, added) => {
    const { calls, gate } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    const save = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    let release: () => void = () => undefined;
    gate.next = new Promise<void>((resolve) => { release = resolve; });
    fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
    fireEvent.click(save());
    await waitFor(() => expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(1));
    const photo = document.querySelector('.react-flow__node[data-id="n-photo"]')!;
    fireEvent.click(photo);
    await waitFor(() => expect(photo.classList.contains('selected')).toBe(true));
    if (added) fireEvent.click(screen.getByRole('button', { name: 'Add Video node' }));
    release();
    await screen.findByText('Saved · revision 3');
    await waitFor(() => expect(save().disabled).toBe(!added));
  });

  it('drops a save still queued when the view goes with its account', async () => {
    const { calls, gate, stored } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    let release: () => void = () => undefined;
    gate.next = new Promise<void>((resolve) => { release = resolve; });
    fireEvent.click(screen.getByRole('button', { name: 'Add Image node' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Add Video node' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    cleanup();
    release();
    await waitFor(() => expect(stored().revision).toBe(3));
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(1);
    expect(stored().nodes.map((n) => n.label)).toEqual(['photo.png', 'Relight', 'Image']);
  });

  // The list of canvases could not be read (the service away): read again on Retry, or when the
  // service is back, and the failure no longer said once it is.
  it.each([
    ['Retry', 'retry'],
    ['the service back', 'back'],
  ])('a list of canvases that could not be read is read again on %s', async (_case, how) => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let down = true;
    service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => {
        if (down) throw new TypeError('Failed to fetch');
        return json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: 2 }] });
      },
    });
    const events = new PageEvents();
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    const failed = await screen.findByText(/Could not refresh/);
    down = false;
    if (how === 'retry') fireEvent.click(within(failed).getByRole('button', { name: 'Retry' }));
    else act(() => events.emit('kelvanto:account-changed', 'policy'));
    await screen.findByRole('button', { name: /Spring launch/ });
    expect(screen.queryByText(/Could not refresh/)).toBeNull();
  });

  // Retry is asked while the service is still away, and the service comes back ("ready") before
  // that read fails: the newer read's list stands, with no failure said.
  it('a list retry that fails after the service-back read succeeded leaves the list read', async () => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let mode: 'down' | 'hold' | 'up' = 'down';
    let failRetry: (() => void) | null = null;
    service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': json({ schemaVersion: 1, storage: 'host' }),
      'GET /v1/commercial-canvas/projects': () => {
        if (mode === 'down') throw new TypeError('Failed to fetch');
        if (mode === 'hold') return new Promise<Response>((_, reject) => { failRetry = () => reject(new TypeError('Failed to fetch')); });
        return json({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: 2 }] });
      },
    });
    const events = new PageEvents();
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    const failed = await screen.findByText(/Could not refresh/);
    mode = 'hold';
    fireEvent.click(within(failed).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(failRetry).not.toBeNull());
    mode = 'up';
    act(() => events.emit('kelvanto:canvas-changed', null));
    await screen.findByRole('button', { name: /Spring launch/ });
    await act(async () => { failRetry?.(); await new Promise((r) => setTimeout(r, 0)); });
    expect(screen.queryByText(/Could not refresh/)).toBeNull();
    screen.getByRole('button', { name: /Spring launch/ });
  });

  // The service is away when the canvas area opens, and comes back ("ready") using cloud storage:
  // where media is stored is not claimed while unknown, and once known the list is followed.
  it('where canvas media is stored is read again when the service is back', async () => {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let down = true;
    service({
      ...idle,
      'GET /v1/media/operations': json({ operations: [] }),
      'GET /v1/commercial-canvas/status': () => (down ? json({ error: 'away' }, 503) : json({ schemaVersion: 1, storage: 'cloud' })),
      'GET /v1/commercial-canvas/projects': () => json({ schemaVersion: 1, projects: [] }),
    });
    const events = new PageEvents();
    show(<MediaStudioView route={{ view: 'media' }} />, events);
    fireEvent.click(await screen.findByRole('button', { name: 'Open creation canvas' }));
    await screen.findByLabelText('Canvas name');
    expect(screen.queryByText(/Media is stored/)).toBeNull();
    down = false;
    act(() => events.emit('kelvanto:canvas-changed', null));
    await screen.findByText('Media is stored in the cloud.');
  });

  // A new canvas that could not be made while the list cannot be read either: both are said, the
  // failed save not hidden by the list's.
  it('a new canvas that could not be made is said even when the list cannot be read', async () => {
    canvasStudio({
      'GET /v1/commercial-canvas/projects': () => json({ error: 'Storage is busy.' }, 503),
      'GET /v1/commercial-canvas/projects/cv-new': () => json({ error: 'Storage is busy.' }, 503),
      'PUT /v1/commercial-canvas/projects/cv-new': () => json({ error: 'Storage is busy.' }, 503),
    });
    await newCanvas('Autumn launch');
    await screen.findByText(/The canvas could not be saved/);
    await waitFor(() => expect(screen.getAllByText(/Could not refresh/).length).toBeGreaterThan(0));
    screen.getByText(/The canvas could not be saved/);
  });

  // The start of a paid edit loses its answer; the window is reloaded and the edit run again:
  // it goes with the same request id, so the service runs and charges it once.
  it('runs an edit whose start was not answered again with its request id after a reload', async () => {
    const { calls, lose } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    const run = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Run edits (1)' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    };
    lose.job = true;
    await run();
    await screen.findByText(/The edit could not be started/);
    cleanup();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await run();
    const starts = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    await waitFor(() => expect(starts()).toHaveLength(2));
    expect(starts()[1]).toBe(starts()[0]);
  });

  // Run edits reads the stored canvas before it starts anything: an edit another window started
  // since this board was read is put on the board as stored and said, not started again; a canvas
  // that cannot be read starts nothing.
  it.each([
    ['started by another window: it is shown running and not started again', 'running', 'This was ordered since you asked for it, so it was not ordered again.'],
    ['that cannot be read: nothing is started', 'unread', 'The edit could not be started.'],
  ])('Run edits on a stored canvas %s', async (_case, stored, said) => {
    const canvas = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    const served = globalThis.fetch;
    vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
      if (!String(input).endsWith('/v1/commercial-canvas/projects/cv-1') || (init?.method ?? 'GET') !== 'GET') return served(input, init);
      if (stored === 'unread') return Promise.resolve(json({ error: 'Storage is busy.' }, 503));
      const project = canvas.stored();
      const nodes = project.nodes.map((n) => (n.id === 'n-relit' ? { ...n, edit: { tool: 'Relight', state: 'running', jobId: 'j-relight' } } : n));
      return Promise.resolve(json({ schemaVersion: 1, project: { ...project, revision: 3, nodes } }));
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Run edits (1)' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await screen.findByText((text) => text.startsWith(said));
    expect(canvas.calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toEqual([]);
    const node = document.querySelector('.react-flow__node[data-id="n-relit"] [data-edit]');
    expect(node?.getAttribute('data-edit')).toBe(stored === 'running' ? 'running' : 'pending');
  });

  // Each paid edit's starts, by the title the service is given: one request id each is one charge.
  const startsByEdit = (calls: Call[]) => {
    const ids = new Map<string, Set<string | undefined>>();
    for (const c of calls.filter((x) => x.method === 'POST' && x.path === '/v1/media/jobs')) {
      const title = (c.body as { title: string }).title;
      ids.set(title, (ids.get(title) ?? new Set()).add(requestIdOf(c)));
    }
    return new Map([...ids].map(([title, set]) => [title, set.size]));
  };
  const runEditsNow = async () => {
    fireEvent.click(await screen.findByRole('button', { name: /Run edits \(\d+\)/ }));
    const dialog = screen.queryByRole('dialog', { name: 'Credit confirmation' });
    if (dialog) fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and start' }));
  };

  // Two edits run; the answer to the first start is held until `release`.
  const runTwoEditsHeld = async () => {
    const canvas = storedCanvas(true);
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    let release: () => void = () => undefined;
    canvas.jobGate.next = new Promise<void>((resolve) => { release = resolve; });
    await runEditsNow();
    await waitFor(() => expect(canvas.calls.filter((c) => c.path === '/v1/media/jobs' && c.method === 'POST')).toHaveLength(1));
    return { ...canvas, release };
  };

  // Run edits asked again while the first run waits for the answer to its first start: each edit
  // is started under one request id, so the service charges it once.
  it('starts each edit once when Run edits is asked again while a run waits for its answers', async () => {
    const { calls, stored, release } = await runTwoEditsHeld();
    await runEditsNow();
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    release();
    await waitFor(() => expect(stored().nodes.filter((n) => n.edit?.state === 'running')).toHaveLength(2));
    expect(startsByEdit(calls)).toEqual(new Map([['photo · Relight', 1], ['photo · Upscale', 1]]));
  });

  // Another canvas is opened while the first canvas's edits start: that canvas's board is not
  // saved with them, and the first canvas's edits, run again there, are the same requests.
  it('edits of one canvas that start while another is opened are run again as the same requests', async () => {
    const { calls, release } = await runTwoEditsHeld();
    fireEvent.click(screen.getByRole('button', { name: 'All canvases' }));
    fireEvent.click(await screen.findByRole('button', { name: /Autumn launch/ }));
    await screen.findByText('Autumn launch', { selector: 'strong' });
    release();
    await waitFor(() => expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(2));
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'All canvases' }));
    fireEvent.click(await screen.findByRole('button', { name: /Spring launch/ }));
    await runEditsNow();
    await waitFor(() => expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(4));
    expect(startsByEdit(calls)).toEqual(new Map([['photo · Relight', 1], ['photo · Upscale', 1]]));
  });

  // The user signs out (or changes account) while a run waits for its first start: the edits
  // left are not started, since they would be paid by whoever is signed in next.
  it('starts no further edit once the view went with its account', async () => {
    const { calls, release } = await runTwoEditsHeld();
    cleanup();
    release();
    await act(async () => { await new Promise((r) => setTimeout(r, 10)); });
    expect(startsByEdit(calls)).toEqual(new Map([['photo · Relight', 1]]));
  });

  // Another account signs in while the view stays (its frame not yet told): the answer to the first
  // start comes, and the next paid edit is not started as the other account on the first's image.
  it('stops a run of edits, saying so, once another account signed in', async () => {
    try {
      setIdentity('user-a');
      const { calls, release } = await runTwoEditsHeld();
      setIdentity('user-b');
      release();
      await screen.findByText(ACCOUNT_CHANGED);
      expect(startsByEdit(calls)).toEqual(new Map([['photo · Relight', 1]]));
    } finally {
      setIdentity('');
    }
  });

  // Edits started, then the board that holds their jobs could not be saved: the board is unsaved
  // (Save offered, leaving asks), and shows the edits running.
  it('keeps a board whose save failed after its edits started unsaved, with Save offered and leaving or reloading asking', async () => {
    const { lose } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    lose.save = true;
    await runEditsNow();
    await screen.findByText(/The canvas could not be saved/);
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByRole('button', { name: /Run edits \(1\)/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'All canvases' }));
    await screen.findByText('This canvas has unsaved changes. Discard them?');
    // A reload asks too.
    const reload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(reload);
    expect(reload.defaultPrevented).toBe(true);
  });

  // The edit started, but the board that would hold its job could not be saved (it changed in
  // another window); after a reload the stored board still has the edit waiting. Run again, it is
  // the same request, not a second paid edit.
  // The service refused the start and made nothing: the next run is a new request, which a service
  // that remembers ids would otherwise refuse for good.
  it('runs an edit whose start was refused again as a new request', async () => {
    const { calls, lose } = storedCanvas();
    lose.refuseJob = true;
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    await runEditsNow();
    await screen.findByText(/Not enough credits/);
    await runEditsNow();
    const starts = () => calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs').map(requestIdOf);
    await waitFor(() => expect(starts()).toHaveLength(2));
    expect(starts()[1]).not.toBe(starts()[0]);
  });

  it('runs an edit again with its request id when the board holding its started job was not saved', async () => {
    const { calls, elsewhere } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    elsewhere('From another window');
    await runEditsNow();
    await screen.findByText(/The saved canvas differs from this board/);
    cleanup();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await runEditsNow();
    await waitFor(() => expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(2));
    expect(startsByEdit(calls)).toEqual(new Map([['photo · Relight', 1]]));
  });

  it.each([
    ['while the studio stays open', false],
    ['after the studio was closed and opened again', true],
  ])('saves a running edit with the board and puts its result on its node when it finishes %s', async (_case, reopen) => {
    const { calls, job, relit } = storedCanvas();
    show(<MediaStudioView route={{ view: 'media' }} />);
    await openCanvas();
    fireEvent.click(screen.getByRole('button', { name: 'Run edits (1)' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    // The paid edit is on the service's board before the user goes anywhere.
    await waitFor(() => expect(relit()?.edit).toEqual({ tool: 'Relight', state: 'running', jobId: 'j-relight' }));
    await leave();
    if (reopen) cleanup();
    job.status = 'succeeded';
    if (reopen) {
      show(<MediaStudioView route={{ view: 'media' }} />);
      await openCanvas();
    }
    await waitFor(() => expect(relit()).toMatchObject({ asset: { assetId: 'relit' }, edit: { state: 'done' } }));
    expect(calls.filter((c) => c.method === 'POST' && c.path === '/v1/media/jobs')).toHaveLength(1);
    if (!reopen) await openCanvas(false);
    await screen.findByText('Complete');
  });
});

describe('a list that could not be read says so', () => {
  it.each([
    ['the presenter list of a talking production', 'GET /v1/talking/presenters', 'Could not load the presenter list.'],
    ['the talking settings', 'GET /v1/talking/config', 'Could not load the talking settings.'],
  ])('%s: a failed read is told, with a retry that reads it again', async (_case, route, sentence) => {
    let down = true;
    const answers: Record<string, Response> = {
      'GET /v1/talking/presenters': json({ schemaVersion: 1, presenters: [lin] }),
      'GET /v1/talking/config': json(config),
    };
    const calls = talkingService({}, {
      ...idle,
      'GET /v1/talking-productions': json({ schemaVersion: 1, projects: [production] }),
      [route]: () => (down ? json({ error: 'busy' }, 503) : answers[route]!.clone()),
    });
    show(<MediaStudioView route={{ view: 'media', production: 'talking:prod-1' }} />);
    const alert = (await screen.findByText(new RegExp(sentence.replace('.', '\\.')))).closest('[role="alert"]') as HTMLElement;
    expect(alert.textContent).toContain('HTTP 503');
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByText(new RegExp(sentence.replace('.', '\\.')))).toBeNull());
    expect(calls.filter((c) => `${c.method} ${c.path}` === route).length).toBeGreaterThanOrEqual(2);
    if (route.endsWith('presenters')) await screen.findByRole('option', { name: 'Lin Xiao' });
    else await screen.findByRole('option', { name: 'Anchor F' });
  });
});

describe('every list read whole', () => {
  it('reads the versions, operations and compositions of a talking production page after page', async () => {
    const segment = { ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f' };
    const version = (id: string) => ({ id, segmentId: 'seg-1', assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: segment });
    const calls = talkingService({}, {
      'GET /v1/talking/projects/prod-1/versions': json({ schemaVersion: 1, versions: [version('ver-1')], nextCursor: 'page-2' }),
      'GET /v1/talking/projects/prod-1/versions?cursor=page-2': json({ schemaVersion: 1, versions: [version('ver-2')] }),
      'GET /v1/talking/projects/prod-1/operations': json({ schemaVersion: 1, operations: [], nextCursor: 'ops-2' }),
      'GET /v1/talking/projects/prod-1/operations?cursor=ops-2': json({ schemaVersion: 1, operations: [{ id: 'op-9', kind: 'segment', segmentId: 'seg-1', state: 'failed' }] }),
      'GET /v1/talking/projects/prod-1/compositions': json({ schemaVersion: 1, compositions: [], nextCursor: 'c-2' }),
      'GET /v1/talking/projects/prod-1/compositions?cursor=c-2': json({ schemaVersion: 1, compositions: [{ id: 'comp-9', state: 'processing' }] }),
      'GET /v1/talking/presenters': json({ schemaVersion: 1, presenters: [], nextCursor: 'pr-2' }),
      'GET /v1/talking/presenters?cursor=pr-2': json({ schemaVersion: 1, presenters: [lin] }),
    });
    show(<TalkingProduction project={production} config={null} />);
    const group = await screen.findByRole('group', { name: 'Choose a version' });
    within(group).getByRole('button', { name: 'Version 2' });
    await screen.findByText('This operation failed. Completed media is retained; retry only when offered.');
    expect(document.querySelector('[data-composition="processing"]')).not.toBeNull();
    await screen.findByRole('option', { name: 'Lin Xiao' });
    expect(calls.some((c) => c.path === '/v1/talking/presenters?cursor=pr-2')).toBe(true);
  });

  it('fails a talking list whose cursor repeats instead of asking forever', async () => {
    const calls = talkingService({}, {
      'GET /v1/talking/presenters': json({ schemaVersion: 1, presenters: [], nextCursor: 'again' }),
      'GET /v1/talking/presenters?cursor=again': json({ schemaVersion: 1, presenters: [lin], nextCursor: 'again' }),
    });
    show(<TalkingProduction project={production} config={null} />);
    await screen.findByText(/Could not load the presenter list\./);
    expect(calls.filter((c) => c.path.startsWith('/v1/talking/presenters'))).toHaveLength(2);
  });
});

describe('task rows and the smaller things', () => {
  it('titles a quick-tool task by its title and shows why it failed, with nothing secret in it', async () => {
    studioService({}, {
      'GET /v1/media/jobs': json({ jobs: [{ id: 'j1', requestId: 'r1', operation: 'lip-sync', title: 'Interview cut', status: 'failed', error: 'Input video too long. api_key=sk-live-123', outputs: [] }] }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Generation tasks' }));
    const row = (await screen.findByText('Interview cut')).closest('[data-task-kind]') as HTMLElement;
    const why = row.querySelector('[data-job-error]')!;
    expect(why.textContent).toContain('Input video too long.');
    expect(why.textContent).not.toContain('sk-live-123');
    expect(screen.queryByText('lip-sync')).toBeNull();
  });

  it('opens the form for programs after drama was chosen, offers audio results, and unfiles a deleted production', async () => {
    studioService({}, { 'POST /v1/talking-productions/prod-1/delete': json({ schemaVersion: 1, id: 'prod-1', revision: 2, state: 'deleted' }) });
    const saved: unknown[] = [];
    const filed = { ...emptyStore(), productionAssignments: { 'talking:prod-1': 'proj-1' } };
    show(<MediaStudioView route={{ view: 'media' }} />, new PageEvents(), { projects: filed, saveProjects: (store) => { saved.push(store); return true; } });
    fireEvent.click(await screen.findByRole('button', { name: /^Drama/ }));
    expect((await screen.findByLabelText('Production kind') as HTMLSelectElement).value).toBe('drama');
    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(await screen.findByRole('button', { name: /^Programs/ }));
    expect((await screen.findByLabelText('Production kind') as HTMLSelectElement).value).toBe('talking');

    const card = (await screen.findByText('Noon brief')).closest('.card') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Delete production' })).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect((saved[0] as { productionAssignments?: Record<string, string> }).productionAssignments?.['talking:prod-1']).toBeUndefined();

    fireEvent.click(screen.getByRole('button', { name: 'Back to creation center' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Results' }));
    within(await screen.findByLabelText('Result type')).getByRole('option', { name: 'Audio' });
  });
});

describe('drama clips', () => {
  it('leaves a segment whose clip is unconfirmed out of a batch, and regenerates a completed segment on its own', async () => {
    const { calls } = studioService({ dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'ready', segmentId: 's1' }, { id: 'dj-2', kind: 'clip', state: 'unknown', segmentId: 's2' }] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/cloud/generation-capacity': json({ schemaVersion: 1, limit: 4, active: 0, remaining: 4 }),
      [`GET /v1/drama/generations/${DRAMA}/estimate`]: json({ schemaVersion: 1, id: DRAMA, maximum: 12 }),
      'POST /v1/drama/cloud/intents/clip/batch': (call) => json({
        schemaVersion: 1, intents: (call.body as { requests: Array<{ id: string }> }).requests.map((r) => ({ requestId: r.id })), rejected: [],
      }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    fireEvent.click(await screen.findByRole('button', { name: /Night shift/ }));
    await waitFor(() => expect(document.querySelector('[data-clip="unknown"]')).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
    await screen.findByText('No unfinished segments. You can regenerate a completed segment individually.');
    expect(calls.some((c) => c.path === '/v1/drama/cloud/intents/clip/batch')).toBe(false);

    const first = document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    expect(within(document.querySelector('[data-drama-segment="2"]') as HTMLElement).queryByRole('button', { name: 'Regenerate' })).toBeNull();
    fireEvent.click(within(first).getByRole('button', { name: 'Regenerate' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await waitFor(() => expect(calls.some((c) => c.path === '/v1/drama/cloud/intents/clip/batch')).toBe(true));
    const batch = calls.find((c) => c.path === '/v1/drama/cloud/intents/clip/batch')!.body as { requests: Array<{ segmentId: string }> };
    expect(batch.requests.map((r) => r.segmentId)).toEqual(['s1']);
  });
});

describe('short-drama requests outlive the drama view', () => {
  const PRODUCTION = '0b6b8c1e-6666-4222-8333-444455556666';
  const COMPOSITION = '0b6b8c1e-7777-4222-8333-444455556666';
  const SECOND_CLIP = '0b6b8c1e-8888-4222-8333-444455556666';
  const readyClips = [
    { id: 'dj-1', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET },
    { id: 'dj-2', kind: 'clip', state: 'ready', segmentId: 's2', assetId: SECOND_CLIP },
  ];
  const openDrama = async () => {
    fireEvent.click(await screen.findByRole('button', { name: /Night shift/ }));
    await screen.findByRole('heading', { name: 'Film' });
  };
  const leaveAndReturn = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Back to my productions' }));
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'Film' })).toBeNull());
    await openDrama();
  };
  // The selections of a production saved as sent.
  const selectionsSaved = (call: Call) => {
    const sent = call.body as { productionId: string; selections: unknown[] };
    return json({ schemaVersion: 1, production: { id: sent.productionId, projectId: DRAMA, title: 'Night shift', selections: sent.selections } });
  };
  const showDrama = async () => {
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
  };
  // "Compose film" pressed once it can be; answers the credit confirmation's button.
  const askCompose = async () => {
    const button = await screen.findByRole('button', { name: 'Compose film' });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    return within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' });
  };
  // "Compose film" pressed if it is offered, and a credit confirmation it asks confirmed.
  const composeIfOffered = async () => {
    const button = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    if (button.disabled) return;
    fireEvent.click(button);
    const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
    if (credits !== null) fireEvent.click(within(credits).getByRole('button', { name: 'Confirm and start' }));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
  };
  const confirmCredits = async () => {
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
  };

  it.each([
    ['in the same view', false, false],
    ['after leaving the drama and coming back', true, false],
    ['while this computer refuses to store anything', true, true],
  ])('a film composed again after a lost answer %s carries the same receipt, so it is charged once', async (_case, leave, full) => {
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: dropOnce(() => json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } })),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    if (full) vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); });
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const compose = async () => fireEvent.click(await askCompose());
    await compose();
    const alert = await within(document.querySelector('.drama-film') as HTMLElement).findByRole('alert');
    expect(alert.textContent).not.toContain('Failed to fetch');
    if (leave) await leaveAndReturn();
    await compose();
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`);
    await waitFor(() => expect(composes()).toHaveLength(2));
    const receipts = composes().map((c) => (c.body as { receipt: string }).receipt);
    expect(receipts[0]).toMatch(/^[0-9a-f-]{36}$/);
    expect(receipts[1]).toBe(receipts[0]);
    expect(calls.filter((c) => c.path.endsWith('/estimate'))).toHaveLength(1);
    expect(localStorage.getItem('kelvanto:drama-requests:v1') ?? '').not.toContain(receipts[0]!);
  });

  it('a film whose compose answer was lost is shown once listed, and only composing again after that asks for a new estimate', async () => {
    let acted = false;
    const { calls, now } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(acted ? { compositionJobId: COMPOSITION } : {}) }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: () => {
        if (acted) return json({ schemaVersion: 1, id: PRODUCTION, job: { id: crypto.randomUUID(), kind: 'composition', state: 'queued' } });
        // The service starts the film, but its answer never arrives.
        acted = true;
        now.dramaJobs = [{ id: COMPOSITION, kind: 'composition', state: 'ready', segmentId: '' }, ...now.dramaJobs];
        throw new TypeError('Failed to fetch');
      },
    });
    await showDrama();
    const compose = async () => fireEvent.click(await askCompose());
    await compose();
    await within(document.querySelector('.drama-film') as HTMLElement).findByRole('alert');
    // Back later, the film is listed: it is the lost answer, settled as the production is read and
    // shown, and nothing more is ordered.
    const receipt = () => (calls.find((c) => c.method === 'POST' && c.path.endsWith('/compose'))!.body as { receipt: string }).receipt;
    await leaveAndReturn();
    await waitFor(() => expect(document.querySelector('[data-film="ready"]')).not.toBeNull());
    await waitFor(() => expect(JSON.stringify({ ...localStorage })).not.toContain(receipt()));
    expect(calls.filter((c) => c.path.endsWith('/estimate'))).toHaveLength(1);
    // Composing again then is a new film.
    await compose();
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`);
    await waitFor(() => expect(composes()).toHaveLength(2));
    const receipts = composes().map((c) => (c.body as { receipt: string }).receipt);
    expect(receipts[1]).not.toBe(receipts[0]);
    expect(calls.filter((c) => c.path.endsWith('/estimate'))).toHaveLength(2);
  });

  // The first film is answered and queued (the service lists it as being composed); "Compose film"
  // pressed again while it is being composed, with or without a clip chosen differently between.
  // Today the button is offered again at once, asks for a new estimate, and the confirmation starts
  // a second film under a new receipt: the user is charged for two films, the first still running.
  it.each([
    ['without a change', false],
    ['after choosing another clip', true],
  ])('a film being composed is not composed a second time by Compose film pressed again %s', async (_case, change) => {
    let films = 0;
    const OTHER_CLIP = '0b6b8c1e-9999-4222-8333-444455556666';
    const { calls, now } = studioService({ dramaJobs: [...readyClips, { id: 'dj-other', kind: 'clip', state: 'ready', segmentId: 's1', assetId: OTHER_CLIP }] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(films > 0 ? { compositionJobId: `0b6b8c1e-${String(films).padStart(4, '0')}-4222-8333-444455556666` } : {}) }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: () => {
        films += 1;
        now.dramaJobs = [{ id: `0b6b8c1e-${String(films).padStart(4, '0')}-4222-8333-444455556666`, kind: 'composition', state: 'queued', segmentId: '' }, ...now.dramaJobs];
        return json({ schemaVersion: 1, id: PRODUCTION, job: { id: `0b6b8c1e-${String(films).padStart(4, '0')}-4222-8333-444455556666`, kind: 'composition', state: 'queued' } });
      },
    });
    await showDrama();
    fireEvent.click(await askCompose());
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`);
    await waitFor(() => expect(composes()).toHaveLength(1));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    if (change) {
      const select = document.querySelector('.drama-film select') as HTMLSelectElement;
      fireEvent.change(select, { target: { value: OTHER_CLIP } });
    }
    await composeIfOffered();
    expect(composes()).toHaveLength(1);
    expect(films).toBe(1);
  });

  // The drama's film is listed with its outcome unconfirmed ("unknown"): the service may still be
  // composing it. A clip in that state holds Regenerate back until it is verified; the film's own
  // state must hold Compose film back the same way (or ask first), not start a second film beside it.
  it('a film whose outcome is unconfirmed is not composed a second time by Compose film', async () => {
    const { calls } = studioService({ dramaJobs: [{ id: COMPOSITION, kind: 'composition', state: 'unknown', segmentId: '' }, ...readyClips] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], compositionJobId: COMPOSITION }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: json({ schemaVersion: 1, id: PRODUCTION, job: { id: crypto.randomUUID(), kind: 'composition', state: 'queued' } }),
    });
    await showDrama();
    await waitFor(() => expect(document.querySelector('[data-film="unknown"]')).not.toBeNull());
    await composeIfOffered();
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toEqual([]);
  });

  // The film's outcome stays unconfirmed after "Verify outcome", so the user composes past it
  // knowingly; that second film ends (stopped) and the production names it. Back in the drama later,
  // the first film, still unconfirmed in the job list but no longer the production's, holds Compose
  // film back, and nothing on the page offers to verify it: no film can be composed again, ever.
  it('a film still unconfirmed after it was verified and composed past leaves Compose film or its Verify outcome offered after coming back', async () => {
    const SECOND_FILM = '0b6b8c1e-aaaa-4222-8333-444455556666';
    let films = 0;
    const { calls, now } = studioService({ dramaJobs: [{ id: COMPOSITION, kind: 'composition', state: 'unknown', segmentId: '' }, ...readyClips] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], compositionJobId: films > 0 ? SECOND_FILM : COMPOSITION }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: () => {
        films += 1;
        now.dramaJobs = [{ id: SECOND_FILM, kind: 'composition', state: 'stopped', segmentId: '' }, ...now.dramaJobs];
        return json({ schemaVersion: 1, id: PRODUCTION, job: { id: SECOND_FILM, kind: 'composition', state: 'queued' } });
      },
    });
    await showDrama();
    await waitFor(() => expect(document.querySelector('[data-film="unknown"]')).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Verify outcome' }));
    fireEvent.click(await askCompose());
    await waitFor(() => expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toHaveLength(1));
    await leaveAndReturn();
    await waitFor(() => expect(document.querySelector('[data-film="stopped"]')).not.toBeNull());
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const compose = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    const wayOut = { composeOffered: !compose.disabled, verifyOffered: screen.queryByRole('button', { name: 'Verify outcome' }) !== null };
    expect(wayOut).not.toEqual({ composeOffered: false, verifyOffered: false });
  });

  // The service makes the film but its answer is lost; the user then picks another take for a
  // segment and presses Compose film again. Today the changed choice is taken for a new film: a new
  // estimate, a new receipt, and a second film is made and charged beside the first, whose outcome
  // the page never checked.
  it('a film whose compose answer was lost is not composed a second time after another clip is chosen', async () => {
    const OTHER_CLIP = '0b6b8c1e-9999-4222-8333-444455556666';
    const receipts = new Set<string>();
    const { calls, now } = studioService({ dramaJobs: [...readyClips, { id: 'dj-other', kind: 'clip', state: 'ready', segmentId: 's1', assetId: OTHER_CLIP }] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(receipts.size > 0 ? { compositionJobId: COMPOSITION } : {}) }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: (call) => {
        const receipt = (call.body as { receipt: string }).receipt;
        const first = receipts.size === 0;
        receipts.add(receipt);
        now.dramaJobs = [{ id: COMPOSITION, kind: 'composition', state: 'queued', segmentId: '' }, ...now.dramaJobs];
        if (first) throw new TypeError('Failed to fetch');
        return json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } });
      },
    });
    await showDrama();
    fireEvent.click(await askCompose());
    await within(document.querySelector('.drama-film') as HTMLElement).findByRole('alert');
    fireEvent.change(document.querySelector('.drama-film select') as HTMLSelectElement, { target: { value: OTHER_CLIP } });
    const button = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    if (!button.disabled) {
      fireEvent.click(button);
      const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      if (credits !== null) fireEvent.click(within(credits).getByRole('button', { name: 'Confirm and start' }));
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    expect(calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`).length).toBeGreaterThan(0);
    expect(receipts.size).toBe(1);
  });

  // The compose's answer is lost and the productions do not show its film; other clips are chosen.
  // Compose film then asks before a second film: cancelled, nothing is ordered; confirmed, a new
  // film is composed under a new receipt, knowingly.
  it.each([
    ['Cancel', 1],
    ['Order again', 2],
  ])('a film whose compose answer was lost and that is not listed, other clips chosen, asks before composing another: %s', async (choice, films) => {
    const OTHER_CLIP = '0b6b8c1e-9999-4222-8333-444455556666';
    const { calls } = studioService({ dramaJobs: [...readyClips, { id: 'dj-other', kind: 'clip', state: 'ready', segmentId: 's1', assetId: OTHER_CLIP }] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: dropOnce(() => json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } })),
    });
    await showDrama();
    fireEvent.click(await askCompose());
    await within(document.querySelector('.drama-film') as HTMLElement).findByRole('alert');
    fireEvent.change(document.querySelector('.drama-film select') as HTMLSelectElement, { target: { value: OTHER_CLIP } });
    fireEvent.click(screen.getByRole('button', { name: 'Compose film' }));
    const ask = await screen.findByRole('dialog', { name: 'Order again' });
    expect(ask.textContent).toContain(ORDER_AGAIN_ASK);
    fireEvent.click(within(ask).getByRole('button', { name: choice }));
    if (choice === 'Order again') await confirmCredits();
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`);
    await waitFor(() => expect(composes()).toHaveLength(films));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(composes()).toHaveLength(films);
    expect(new Set(composes().map((c) => (c.body as { receipt: string }).receipt)).size).toBe(films);
  });

  // Another window (or computer) of the same account starts the drama's film just after this
  // window read the productions. This window's job list then shows that film queued, yet "Compose
  // film" stays offered: pressed, it asks for a new estimate and the confirmation starts a second
  // film beside the first, which the user is charged for twice. Sound: a film of this drama that
  // the job list shows being composed holds Compose film back here too, whatever production was read.
  it('a film another window started composing is not composed a second time here, though the productions were read before it', async () => {
    const FILM = '0b6b8c1e-aaaa-4222-8333-444455556666';
    let productionsRead = 0;
    let films = 0;
    const { calls, now } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => {
        productionsRead += 1;
        const answer = json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(productionsRead > 1 ? { compositionJobId: FILM } : {}) }] });
        // The other window's film is started right after this read.
        if (productionsRead === 1) now.dramaJobs = [{ id: FILM, kind: 'composition', state: 'queued', segmentId: '' }, ...now.dramaJobs];
        return answer;
      },
      // The production as the service holds it now names that film.
      'PUT /v1/drama/productions/selections': (call) => {
        const sent = call.body as { productionId: string; selections: unknown[] };
        return json({ schemaVersion: 1, production: { id: sent.productionId, projectId: DRAMA, title: 'Night shift', selections: sent.selections, compositionJobId: FILM } });
      },
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: () => {
        films += 1;
        return json({ schemaVersion: 1, id: PRODUCTION, job: { id: crypto.randomUUID(), kind: 'composition', state: 'queued' } });
      },
    });
    await showDrama();
    // This window's job list is read after that film started: it shows it queued.
    const productionsAt = () => calls.findIndex((c) => c.path.startsWith('/v1/drama/productions?'));
    await waitFor(() => expect(calls.some((c, i) => c.path.startsWith('/v1/drama/cloud/jobs?') && productionsAt() >= 0 && i > productionsAt())).toBe(true));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    await composeIfOffered();
    expect(films).toBe(0);
  });

  // The service is slow: the compose is answered only after the page's time limit, and its film is
  // listed (queued) after that. The film is then neither shown nor holding Compose film back: the
  // button is offered while the film is still being composed, and pressed, it asks for a film again
  // (the same receipt, confirmed once more) beside the one being composed. Sound: a film of this
  // drama that the job list shows being composed is shown and holds Compose film back, whether its
  // answer came in time or late.
  it('a film answered after the time limit and listed being composed holds Compose film back', async () => {
    const FILM = '0b6b8c1e-bbbb-4222-8333-444455556666';
    let made = false;
    let answerNow: () => void = () => undefined;
    const { calls, now } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(made ? { compositionJobId: FILM } : {}) }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: () => new Promise<Response>((done) => {
        answerNow = () => {
          made = true;
          now.dramaJobs = [{ id: FILM, kind: 'composition', state: 'queued', segmentId: '' }, ...now.dramaJobs];
          done(json({ schemaVersion: 1, id: PRODUCTION, job: { id: FILM, kind: 'composition', state: 'queued' } }));
        };
      }),
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const step = (ms = 50) => act(() => vi.advanceTimersByTimeAsync(ms));
    show(<MediaStudioView route={{ view: 'media' }} />);
    await step();
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    await step();
    fireEvent.click(screen.getByRole('button', { name: /Night shift/ }));
    await step();
    fireEvent.click(screen.getByRole('button', { name: 'Compose film' }));
    await step();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await step();
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`);
    expect(composes()).toHaveLength(1);
    await step(KEPT_TIME_LIMIT_MS + 1000);
    await act(async () => answerNow());
    // The job list is read again on its own beat, and shows the film queued.
    await step(16_000);
    const button = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    if (!button.disabled) {
      fireEvent.click(button);
      await step();
      const credits = screen.queryByRole('dialog', { name: 'Credit confirmation' });
      if (credits !== null) fireEvent.click(within(credits).getByRole('button', { name: 'Confirm and start' }));
      await step();
    }
    expect(composes()).toHaveLength(1);
    expect(document.querySelector('[data-film="queued"]')).not.toBeNull();
  });

  // The job list is read again as the credit confirmation is accepted: a film another window started
  // while it was shown, or a list that cannot be read then, sends nothing, says why, and leaves no
  // compose kept here that a later press would take for an earlier order of unknown outcome.
  it.each([
    ['a film another window started meanwhile', 'A complete film is already being composed. Wait for it to finish before composing another.'],
    ['a job list that cannot be read', LIST_UNREAD],
  ])('a film confirmed after %s is not composed, and nothing of it is kept', async (_case, said) => {
    let unreadable = false;
    let receipt = '';
    const { calls, now } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: (receipt = crypto.randomUUID()) }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } }),
      'GET /v1/drama/cloud/jobs': () => (unreadable ? json({ error: 'busy' }, 503) : json({ schemaVersion: 1, jobs: now.dramaJobs.map((j) => ({ projectId: DRAMA, segmentId: 's1', assetId: '', ...j })), nextCursor: null })),
    });
    await showDrama();
    const confirm = await askCompose();
    if (said === LIST_UNREAD) unreadable = true;
    else now.dramaJobs = [{ id: COMPOSITION, kind: 'composition', state: 'queued', segmentId: '' }, ...now.dramaJobs];
    fireEvent.click(confirm);
    await screen.findByText(said);
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toEqual([]);
    expect(receipt).not.toBe('');
    expect(JSON.stringify({ ...localStorage })).not.toContain(receipt);
  });

  // This window's credit confirmation is shown when another window of the same account confirms its
  // own film: that window keeps its compose and its request id, marked as being sent while its answer
  // is on its way, and no longer so once that answer was lost (its outcome unknown). Either way the
  // service has started that film and lists it only later. Confirmed here then, the job list does not
  // show that film yet: no second film goes out under this window's own receipt beside it, and that
  // window's kept receipt stays.
  it.each([
    ['is sending its film', true],
    ['lost the answer of its film', false],
  ])('a film confirmed here while another window %s is not composed beside it', async (_, sending) => {
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } }),
    });
    await showDrama();
    const confirm = await askCompose();
    // What the other window keeps.
    const selections = readyClips.map((c) => ({ segmentId: c.segmentId, assetId: c.assetId }));
    const theirs = crypto.randomUUID();
    const compose = { productionId: PRODUCTION, selections, receipt: theirs, maximum: 8, film: '' };
    writeKeptRecord(COMPOSES_KEY, DRAMA, { film: { id: crypto.randomUUID(), receipt: compose, ...(sending ? { sending: { page: crypto.randomUUID(), until: Date.now() + KEPT_TIME_LIMIT_MS } } : {}) } });
    fireEvent.click(confirm);
    await act(async () => { await new Promise((r) => setTimeout(r, 100)); });
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toEqual([]);
    expect(JSON.stringify({ ...localStorage })).toContain(theirs);
  });

  // Another account signs in while the credit confirmation is shown; confirmed then, nothing is sent
  // (the film is the first account's). That receipt never went out either: it is kept for no one, so
  // no later press of either account takes it for an earlier order of unknown outcome.
  it('a film confirmed after another account signed in is not composed, and nothing of it is kept', async () => {
    let receipt = '';
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: (receipt = crypto.randomUUID()) }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } }),
    });
    try {
      setIdentity('user-a');
      await showDrama();
      const confirm = await askCompose();
      setIdentity('user-b');
      fireEvent.click(confirm);
      await screen.findByText(ACCOUNT_CHANGED);
      expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toEqual([]);
      expect(receipt).not.toBe('');
      expect(JSON.stringify({ ...localStorage })).not.toContain(receipt);
    } finally {
      setIdentity('');
    }
  });

  // The service refuses with one code for every conflict; only one of a request made on the drama's
  // revision (its production created) is that revision changed elsewhere. A compose refused for its
  // own reason (its receipt out of date, another film being composed) says that reason, not the
  // sentence that sends the user to reopen a drama that did not change.
  const CHANGED_ELSEWHERE = 'This short drama changed elsewhere. Reopen it to load the latest version.';
  it.each([
    ['a compose whose confirmation is out of date', 'compose', 'The credit confirmation is out of date.', 'The credit confirmation is out of date.'],
    ['a compose while another film is being composed', 'compose', 'This film is already being composed.', 'This film is already being composed.'],
    ['the production created on a revision changed elsewhere', 'create', 'The short drama changed elsewhere.', CHANGED_ELSEWHERE],
  ])('%s refused as a conflict says so', async (_case, refused, reason, said) => {
    const conflict = () => json({ error: reason, code: 'drama_conflict' }, 409);
    studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: refused === 'create' ? [] : [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'POST /v1/drama/productions': conflict,
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: conflict,
    });
    await showDrama();
    if (refused === 'compose') fireEvent.click(await askCompose());
    else {
      const button = await screen.findByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
      await waitFor(() => expect(button.disabled).toBe(false));
      fireEvent.click(button);
    }
    const area = document.querySelector('.drama-film') as HTMLElement;
    await waitFor(() => expect(within(area).getByRole('alert').textContent).toContain(said));
    if (said !== CHANGED_ELSEWHERE) expect(within(area).queryByText(CHANGED_ELSEWHERE)).toBeNull();
  });

  // On fake timers, the drama opened and its film composed and confirmed; gives the step that moves
  // the timers on.
  const composeOnFakeTimers = async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const step = (ms = 50) => act(() => vi.advanceTimersByTimeAsync(ms));
    show(<MediaStudioView route={{ view: 'media' }} />);
    const presses = [
      () => screen.getByRole('button', { name: 'My productions' }),
      () => screen.getByRole('button', { name: /Night shift/ }),
      () => screen.getByRole('button', { name: 'Compose film' }),
      () => within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }),
    ];
    for (const button of presses) {
      await step();
      fireEvent.click(button());
    }
    await step();
    return step;
  };

  // The film service as documented: the estimate hands out the receipt the compose must name; a
  // receipt starts one film and, sent again, is answered with that film; a new receipt is refused
  // while a film is being composed. The first compose starts its film, but its answer is lost.
  const lostFilmService = () => {
    const spent = new Map<string, string>();
    let current = '';
    let latest = '';
    let lose = true;
    const served = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [], ...(latest ? { compositionJobId: latest } : {}) }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: (current = crypto.randomUUID()) }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: (call) => {
        const { receipt } = call.body as { receipt: string };
        const film = spent.get(receipt);
        const job = (id: string) => json({ schemaVersion: 1, id: PRODUCTION, job: { id, kind: 'composition', state: served.now.dramaJobs.find((j) => j.id === id)?.state ?? 'queued' } });
        if (film !== undefined) return job(film);
        if (receipt !== current) return json({ error: 'The credit confirmation is out of date.', code: 'drama_conflict' }, 409);
        if (served.now.dramaJobs.some((j) => j.kind === 'composition' && j.state !== 'ready')) return json({ error: 'This film is already being composed.', code: 'drama_conflict' }, 409);
        latest = `0b6b8c1e-${String(spent.size + 1).padStart(4, '0')}-4222-8333-444455556666`;
        spent.set(receipt, latest);
        current = '';
        served.now.dramaJobs = [{ id: latest, kind: 'composition', state: 'queued', segmentId: '' }, ...served.now.dramaJobs];
        if (!lose) return job(latest);
        lose = false;
        throw new TypeError('Failed to fetch');
      },
    });
    const receipts = () => served.calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`).map((c) => (c.body as { receipt: string }).receipt);
    return { ...served, receipts, films: () => spent.size };
  };

  // The film of a compose whose answer was lost is being composed when Compose film is pressed
  // again at once with the same clips: that press is the same order, so its receipt goes again
  // (the service answers it with that film), the film is shown and nothing of the order stays kept.
  it('a compose whose answer was lost, pressed again at once while its film is being composed, goes with the same receipt and shows that film', async () => {
    const { receipts, films } = lostFilmService();
    await showDrama();
    fireEvent.click(await askCompose());
    const area = document.querySelector('.drama-film') as HTMLElement;
    await within(area).findByRole('alert');
    fireEvent.click(await askCompose());
    await waitFor(() => expect(receipts()).toHaveLength(2));
    expect(receipts()[1]).toBe(receipts()[0]);
    await waitFor(() => expect(document.querySelector('[data-film="queued"]')).not.toBeNull());
    expect(within(area).queryByRole('alert')).toBeNull();
    expect(films()).toBe(1);
    expect(JSON.stringify({ ...localStorage })).not.toContain(receipts()[0]!);
  });

  // Not pressed again: the job list is followed closely after the lost answer, as after one that
  // came, and the production it then reads names the film. That film is the lost order's: it is
  // shown, the failure notice gives way to what happened, and the order is settled, so the next
  // Compose film (once that film is done) is a new film with an estimate of its own.
  it('a compose whose answer was lost is settled on the next close beat by the film its production names', async () => {
    const { receipts, films, calls, now } = lostFilmService();
    const step = await composeOnFakeTimers();
    const area = document.querySelector('.drama-film') as HTMLElement;
    expect(within(area).getByRole('alert').textContent).not.toBe(FILM_WAS_MADE);
    await step(4000);
    expect(document.querySelector('[data-film="queued"]')).not.toBeNull();
    expect(within(area).getByRole('alert').textContent).toBe(FILM_WAS_MADE);
    expect(JSON.stringify({ ...localStorage })).not.toContain(receipts()[0]!);
    const button = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    now.dramaJobs = now.dramaJobs.map((j) => (j.kind === 'composition' ? { ...j, state: 'ready', assetId: '0b6b8c1e-cccc-4222-8333-444455556666' } : j));
    await step(4000);
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    await step();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await step();
    expect(calls.filter((c) => c.path.endsWith('/estimate'))).toHaveLength(2);
    expect(receipts()).toHaveLength(2);
    expect(receipts()[1]).not.toBe(receipts()[0]);
    expect(films()).toBe(2);
  });

  // The service lists the lost compose's film late: the production names it, the job list does not
  // yet. Found by the next press, the film is said to be started (a plain notice, not an error) and
  // stays on its way until the list shows it, so Compose film orders nothing beside it meanwhile;
  // once listed and ready, the notice gives way.
  it('a film found by its production after a lost answer is held back until listed, and its notice goes once it is ready', async () => {
    const { calls, now } = lostFilmService();
    await showDrama();
    fireEvent.click(await askCompose());
    await within(document.querySelector('.drama-film') as HTMLElement).findByRole('alert');
    now.dramaJobs = now.dramaJobs.filter((j) => j.kind !== 'composition');
    // Found as the production is read, not only by the next press.
    await leaveAndReturn();
    const button = await screen.findByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    const area = document.querySelector('.drama-film') as HTMLElement;
    await waitFor(() => expect(within(area).getByRole('alert').textContent).toBe(FILM_WAS_MADE));
    expect(within(area).getByRole('alert').className).not.toContain('error');
    const estimates = () => calls.filter((c) => c.path.endsWith('/estimate')).length;
    const before = estimates();
    expect(button.disabled).toBe(true);
    await composeIfOffered();
    expect(estimates()).toBe(before);
    const film = calls.filter((c) => c.path.endsWith('/compose')).length;
    expect(film).toBe(1);
    now.dramaJobs = [{ id: '0b6b8c1e-0001-4222-8333-444455556666', kind: 'composition', state: 'ready', segmentId: '', assetId: '0b6b8c1e-cccc-4222-8333-444455556666' }, ...now.dramaJobs];
    await waitFor(() => expect(document.querySelector('[data-film="ready"]')).not.toBeNull(), { timeout: 20_000 });
    await waitFor(() => expect(within(area).queryByText(FILM_WAS_MADE)).toBeNull());
  }, 30_000);

  // The same, but the production read that the film being composed calls for fails once (a busy
  // service). The film is still the lost order's: once the service answers again it is shown and
  // the failure notice gives way, rather than the film staying hidden behind a "request failed"
  // notice until the user presses Compose film again.
  it('a compose whose answer was lost is settled by the film its production names, though the first read of the production failed', async () => {
    const { receipts } = lostFilmService();
    const served = globalThis.fetch;
    let busyOnce = false;
    vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
      if (busyOnce && String(input).includes('/v1/drama/productions?')) {
        busyOnce = false;
        return Promise.resolve(json({ error: 'busy' }, 503));
      }
      return served(input, init);
    });
    const step = await composeOnFakeTimers();
    busyOnce = true;
    const area = document.querySelector('.drama-film') as HTMLElement;
    await step(4000);
    expect(busyOnce).toBe(false);
    await step(20_000);
    expect(document.querySelector('[data-film="queued"]')).not.toBeNull();
    expect(within(area).getByRole('alert').textContent).toBe(FILM_WAS_MADE);
    expect(JSON.stringify({ ...localStorage })).not.toContain(receipts()[0]!);
  });

  // A film answered and not listed a minute later is ordered again knowingly; while that credit
  // confirmation is shown, the list shows the earlier film done, so the confirmation sends nothing.
  // The receipt it was shown with never went out: it is not kept, so no later press takes it for an
  // earlier order of unknown outcome.
  it('a film ordered again and left out at its confirmation, the earlier one listed meanwhile, keeps nothing of its receipt', async () => {
    const FILM = '0b6b8c1e-dddd-4222-8333-444455556666';
    const estimated: string[] = [];
    const { calls, now } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: estimated[estimated.push(crypto.randomUUID()) - 1] }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: json({ schemaVersion: 1, id: PRODUCTION, job: { id: FILM, kind: 'composition', state: 'queued' } }),
    });
    const step = await composeOnFakeTimers();
    // A minute and a bit later the list still does not show the film.
    const later = Date.now() + LISTED_WITHIN_MS + 1000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    await step(16_000);
    const late = document.querySelector('[data-late-order]') as HTMLElement;
    fireEvent.click(within(late).getByRole('button', { name: 'Order again' }));
    await step();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Order again' })).getByRole('button', { name: 'Order again' }));
    await step();
    const credits = screen.getByRole('dialog', { name: 'Credit confirmation' });
    now.dramaJobs = [{ id: FILM, kind: 'composition', state: 'ready', segmentId: '', assetId: '0b6b8c1e-eeee-4222-8333-444455556666' }, ...now.dramaJobs];
    await step(16_000);
    fireEvent.click(within(credits).getByRole('button', { name: 'Confirm and start' }));
    await step();
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose'))).toHaveLength(1);
    expect(estimated).toHaveLength(2);
    expect(JSON.stringify({ ...localStorage })).not.toContain(estimated[1]!);
  });

  const clipService = (over: Partial<Studio>, batch: (call: Call) => Response | Promise<Response>) => studioService(over, {
    'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
    'GET /v1/drama/cloud/generation-capacity': json({ schemaVersion: 1, limit: 4, active: 0, remaining: 4 }),
    [`GET /v1/drama/generations/${DRAMA}/estimate`]: json({ schemaVersion: 1, id: DRAMA, maximum: 12 }),
    'POST /v1/drama/cloud/intents/clip/batch': batch,
  });
  // The batch's answer as documented: each intent by its request id and segment, without the job
  // the service makes of it a while later.
  const batchAnswer = (call: Call) => json({ schemaVersion: 1, intents: (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests.map((r) => ({ requestId: r.id, segmentId: r.segmentId })), rejected: [] });
  const batches = (calls: Call[]) => calls.filter((c) => c.path === '/v1/drama/cloud/intents/clip/batch').map((c) => (c.body as { requests: Array<{ id: string; segmentId: string }> }).requests);

  it('clips asked again after a lost answer and a visit elsewhere go with the same request ids', async () => {
    const { calls } = clipService({}, dropOnce(batchAnswer));
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const generate = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
      await confirmCredits();
    };
    await generate();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    await leaveAndReturn();
    await generate();
    await waitFor(() => expect(batches(calls)).toHaveLength(2));
    const [first, second] = batches(calls);
    expect(first!.map((r) => r.segmentId)).toEqual(['s1', 's2']);
    expect(second).toEqual(first);
    await waitFor(() => expect(localStorage.getItem('kelvanto:drama-requests:v1') ?? '').not.toContain(first![0]!.id));
  });

  // The drama opened and its clips ordered once, confirmed.
  const firstClipBatch = async (calls: Call[]) => {
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
  };

  // "Generate clips" pressed again while its first batch is on its way: the second confirmation,
  // planned from a list read before the first batch was answered, is confirmed after it. Counted
  // per segment as the distinct request ids the service was asked (each one a clip made).
  it.each([false, true])('clips pressed again while the first batch is on its way, confirmed after it was answered (left: %s), are ordered once per segment', async (leave) => {
    // The first batch is answered only when released; any later one at once.
    let release: (() => void) | null = null;
    const { calls } = clipService({}, (call) => (release !== null ? batchAnswer(call) : new Promise<Response>((resolve) => {
      release = () => resolve(batchAnswer(call));
    })));
    await firstClipBatch(calls);
    if (leave) await leaveAndReturn();
    // The clips on their way are shown so, and the button waits for them.
    const generate = await screen.findByRole('button', { name: 'Generating' }) as HTMLButtonElement;
    expect(generate.disabled).toBe(true);
    expect(document.querySelectorAll('[data-clip-on-its-way]')).toHaveLength(2);
    fireEvent.click(generate);
    release!();
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const perSegment = (segment: string) => new Set(batches(calls).flat().filter((r) => r.segmentId === segment).map((r) => r.id)).size;
    expect([perSegment('s1'), perSegment('s2')]).toEqual([1, 1]);
  });

  // The clips' answer is lost after the service made them; listed ready, "Regenerate" sends the kept
  // id, and the service answers it with the clip it already made: the page says so, and the next
  // "Regenerate" is a new clip.
  it('a Regenerate that sends a lost request again and gets the clip already made back says so, and the next one makes a new clip', async () => {
    const jobOf = new Map<string, string>();
    let lost = false;
    const { calls, now } = clipService({}, (call) => {
      const requests = (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests;
      const intents = requests.map((r) => {
        if (!jobOf.has(r.id)) {
          jobOf.set(r.id, `dj-${jobOf.size + 1}`);
          now.dramaJobs = [{ id: jobOf.get(r.id), kind: 'clip', state: 'ready', segmentId: r.segmentId }, ...now.dramaJobs];
        }
        return { id: jobOf.get(r.id), requestId: r.id, segmentId: r.segmentId, jobId: jobOf.get(r.id) };
      });
      if (!lost) {
        lost = true;
        throw new TypeError('Failed to fetch');
      }
      return json({ schemaVersion: 1, intents, rejected: [] });
    });
    await firstClipBatch(calls);
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    const regenerate = async () => {
      fireEvent.click(await within(first()).findByRole('button', { name: 'Regenerate' }));
      await confirmCredits();
    };
    await regenerate();
    await screen.findByText(/Segment 1: The earlier request for this clip was answered with the clip already made/);
    await waitFor(() => expect(batches(calls)).toHaveLength(2));
    await regenerate();
    await waitFor(() => expect(batches(calls)).toHaveLength(3));
    const ids = batches(calls).map((b) => b.find((r) => r.segmentId === 's1')!.id);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  it('a clip whose outcome stays unconfirmed after the user verified it can be regenerated, knowingly', async () => {
    const { calls } = clipService({ dramaJobs: [{ id: 'dj-2', kind: 'clip', state: 'unknown', segmentId: 's2' }] }, batchAnswer);
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const second = () => document.querySelector('[data-drama-segment="2"]') as HTMLElement;
    await waitFor(() => expect(second().querySelector('[data-clip="unknown"]')).not.toBeNull());
    expect(within(second()).queryByRole('button', { name: 'Regenerate' })).toBeNull();
    fireEvent.click(within(second()).getByRole('button', { name: 'Verify outcome' }));
    fireEvent.click(await within(second()).findByRole('button', { name: 'Regenerate' }));
    expect(second().querySelector('[data-unconfirmed-clip]')?.textContent).toContain('Regenerating may start and charge a second clip.');
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    expect(batches(calls)[0]!.map((r) => r.segmentId)).toEqual(['s2']);
    expect(calls.some((c) => c.path.startsWith('/v1/drama/cloud/jobs?projectId='))).toBe(true);
  });

  it('"Generate clips" with the clips list unread orders nothing and says why, for segments whose clips are ready', async () => {
    const { calls, now } = clipService({ dramaJobs: readyClips }, batchAnswer);
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    now.denied = true;
    await openDrama();
    fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
    await screen.findByText(LIST_UNREAD);
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    expect(batches(calls)).toEqual([]);
  });

  it('the credit confirmation of a single clip reads in the singular', async () => {
    clipService({ dramaJobs: [readyClips[0]!] }, batchAnswer);
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
    const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' });
    expect(credits.textContent).toContain('Generate 1 clip. Estimated maximum: 12 credits');
  });

  // The batch is given up at its time limit and answered later; once the clip list shows the clip it
  // made, the advice to check its status before submitting again is no longer shown.
  it('a clip batch given up and answered late stops asking to check its status once its clip is listed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let answer: (() => void) | null = null;
      const { calls, now } = clipService({ dramaJobs: [readyClips[0]!] }, (call) => new Promise<Response>((resolve) => {
        const requests = (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests;
        answer = () => resolve(json({ schemaVersion: 1, intents: requests.map((r) => ({ requestId: r.id, segmentId: r.segmentId, jobId: 'dj-late' })), rejected: [] }));
      }));
      await firstClipBatch(calls);
      await act(async () => { await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS + 1000); });
      const advice = (text: string) => text.includes('check its status before submitting again');
      await screen.findByText((text) => advice(text));
      await act(async () => answer!());
      now.dramaJobs = [readyClips[0]!, { id: 'dj-late', kind: 'clip', state: 'ready', segmentId: 's2', assetId: SECOND_CLIP }];
      // The next read of the clips, however loosely they are followed.
      await act(async () => { await vi.advanceTimersByTimeAsync(16_000); });
      await waitFor(() => expect(document.querySelector('[data-drama-segment="2"] [data-clip="ready"]')).not.toBeNull());
      await waitFor(() => expect(screen.queryByText((text) => advice(text))).toBeNull());
      expect(batches(calls)).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('"Verify outcome" of a clip reads the clips again once for a double click and says what it found', async () => {
    const { calls, now } = clipService({ dramaJobs: [{ id: 'dj-2', kind: 'clip', state: 'unknown', segmentId: 's2' }] }, batchAnswer);
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const second = () => document.querySelector('[data-drama-segment="2"]') as HTMLElement;
    await waitFor(() => expect(second().querySelector('[data-clip="unknown"]')).not.toBeNull());
    now.dramaJobs = [{ id: 'dj-2', kind: 'clip', state: 'ready', segmentId: 's2' }];
    const reads = () => calls.filter((c) => c.path.startsWith('/v1/drama/cloud/jobs?projectId=')).length;
    const before = reads();
    const verify = within(second()).getByRole('button', { name: 'Verify outcome' });
    fireEvent.click(verify);
    fireEvent.click(verify);
    await screen.findByText('Outcome verified: Complete.');
    expect(reads() - before).toBe(1);
  });

  it('offers the productions and a clip that could not be read again, and composes in the production the service has', async () => {
    let down = true;
    const unlessDown = (answer: () => Response) => () => {
      if (down) throw new TypeError('Failed to fetch');
      return answer();
    };
    const playback = (id: string) => json({ schemaVersion: 1, id, sha256: 'a'.repeat(64), mimeType: 'video/mp4', bytes: 4 });
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': unlessDown(() => json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] })),
      [`GET /v1/drama/cloud/assets/${CLIP_ASSET}/playback`]: unlessDown(() => playback(CLIP_ASSET)),
      [`GET /v1/drama/cloud/assets/${SECOND_CLIP}/playback`]: () => playback(SECOND_CLIP),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const film = () => document.querySelector('.drama-film') as HTMLElement;
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    const filmAlert = await within(film()).findByRole('alert');
    await within(first()).findByText(/Could not verify or load this media/);
    expect((screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement).disabled).toBe(true);

    down = false;
    fireEvent.click(within(filmAlert).getByRole('button', { name: 'Retry' }));
    fireEvent.click(within(first()).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(within(film()).queryByRole('alert')).toBeNull());
    await waitFor(() => expect(within(first()).queryByText(/Could not verify or load this media/)).toBeNull());
    await waitFor(() => expect((screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Compose film' }));
    await screen.findByRole('dialog', { name: 'Credit confirmation' });
    expect(calls.some((c) => c.method === 'POST' && c.path === '/v1/drama/productions')).toBe(false);
  });

  // A slow service that lists a clip only some time after answering it: the first Regenerate's clip
  // is on its way until then, so the segment says "Generating" and a second Regenerate waits, and a
  // Regenerate whose clip list cannot be read orders nothing and says so.
  it('a Regenerate answered and not listed yet waits, and one with the clip list unread orders nothing', async () => {
    let made = 0;
    const { calls, now } = clipService({ dramaJobs: readyClips }, (call) => json({
      schemaVersion: 1,
      intents: (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests.map((r) => ({ id: `dj-new-${++made}`, requestId: r.id, segmentId: r.segmentId, jobId: `dj-new-${made}` })),
      rejected: [],
    }));
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const segment = (n: number) => document.querySelector(`[data-drama-segment="${n}"]`) as HTMLElement;
    fireEvent.click(await within(segment(1)).findByRole('button', { name: 'Regenerate' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    // Answered, not listed: on its way.
    await within(segment(1)).findByText('Generating');
    const again = within(segment(1)).getByRole('button', { name: 'Regenerate' }) as HTMLButtonElement;
    expect(again.disabled).toBe(true);
    fireEvent.click(again);
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    // The other segment, with the clip list unread at its press, orders nothing and says why.
    now.denied = true;
    fireEvent.click(within(segment(2)).getByRole('button', { name: 'Regenerate' }));
    await screen.findByText(/could not be read since the last change, so nothing was ordered/);
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    // Listed at last: no longer on its way.
    now.denied = false;
    now.dramaJobs = [{ id: 'dj-new-1', kind: 'clip', state: 'queued', segmentId: 's1' }, ...now.dramaJobs];
    await waitFor(() => expect(within(segment(1)).queryByText('Generating')).toBeNull());
    expect(batches(calls)).toHaveLength(1);
  });

  it('a regenerate whose lost answer the service acted on is asked again with its id; the next regenerate is a new one', async () => {
    let lost = true;
    let retried = '';
    const { calls, now } = clipService({ dramaJobs: readyClips }, (call) => {
      const [asked] = (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests;
      // The retry of the lost request is answered with the clip it made; a new request is a new clip.
      if (!lost && asked!.id === retried) return json({ schemaVersion: 1, intents: [{ requestId: asked!.id, segmentId: 's1', jobId: 'dj-3' }], rejected: [] });
      if (!lost) return batchAnswer(call);
      // The service makes the clip, but its answer never arrives.
      lost = false;
      retried = asked!.id;
      now.dramaJobs = [{ id: 'dj-3', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET }, ...now.dramaJobs];
      throw new TypeError('Failed to fetch');
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const regenerateFirst = async () => {
      const first = document.querySelector('[data-drama-segment="1"]') as HTMLElement;
      fireEvent.click(await within(first).findByRole('button', { name: 'Regenerate' }));
      await confirmCredits();
    };
    await regenerateFirst();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    // Back later: the new clip is listed; asking again is the retry of the lost request.
    await leaveAndReturn();
    await regenerateFirst();
    await waitFor(() => expect(batches(calls)).toHaveLength(2));
    await regenerateFirst();
    await waitFor(() => expect(batches(calls)).toHaveLength(3));
    const [first, second, third] = batches(calls);
    expect(second!.map((r) => r.segmentId)).toEqual(['s1']);
    expect(second![0]!.id).toBe(first![0]!.id);
    expect(third![0]!.id).not.toBe(first![0]!.id);
  });

  // Clips answered without their job ids stay on their way for the account that asked until its list
  // shows them: kept as answered, never as a request to send again.
  const answeredClip = { store: CLIP_INTENTS_KEY, kind: DRAMA, key: 's1', account: 'user-a' };
  it.each([
    ['clips', [], 'Generate clips', '/v1/drama/cloud/intents/clip/batch', (call: Call) => (call.body as { requests: Array<{ id: string }> }).requests[0]!.id, CLIP_INTENTS_KEY,
      () => keptAnswered(answeredClip) !== null && !keptUnsettled(answeredClip)],
    ['a film', readyClips, 'Compose film', `/v1/drama/productions/${PRODUCTION}/compose`, (call: Call) => (call.body as { receipt: string }).receipt, COMPOSES_KEY, () => false],
  ])('%s answered after another account signed in leave nothing kept for the account that asked', async (_case, dramaJobs, action, path, keptOf, store, answered) => {
    let release: () => void = () => undefined;
    const heldUntilReleased = (answer: (call: Call) => Response) => (call: Call) => new Promise<Response>((resolve) => { release = () => resolve(answer(call)); });
    const { calls } = studioService({ dramaJobs }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/cloud/generation-capacity': json({ schemaVersion: 1, limit: 4, active: 0, remaining: 4 }),
      [`GET /v1/drama/generations/${DRAMA}/estimate`]: json({ schemaVersion: 1, id: DRAMA, maximum: 12 }),
      'POST /v1/drama/cloud/intents/clip/batch': heldUntilReleased(batchAnswer),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: heldUntilReleased(() => json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } })),
    });
    try {
      setIdentity('user-a');
      const a = show(<MediaStudioView route={{ view: 'media' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      await openDrama();
      const button = await screen.findByRole('button', { name: action });
      await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
      fireEvent.click(button);
      await confirmCredits();
      await waitFor(() => expect(calls.some((c) => c.path === path)).toBe(true));
      const kept = keptOf(calls.find((c) => c.path === path)!);
      expect(localStorage.getItem(store)).toContain(kept);
      a.unmount();
      setIdentity('user-b');
      await act(async () => release());
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      if (!answered()) expect(localStorage.getItem(store) ?? '').not.toContain(kept);
    } finally {
      setIdentity('');
    }
  });

  it('a film whose compose the service never answers is given up after a while, said, and composed again with the same receipt', async () => {
    let composes = 0;
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': json({ schemaVersion: 1, productions: [{ id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] }] }),
      'PUT /v1/drama/productions/selections': selectionsSaved,
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt: crypto.randomUUID() }),
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: (call) => (composes++ === 0
        ? neverAnswered(call)
        : json({ schemaVersion: 1, id: PRODUCTION, job: { id: COMPOSITION, kind: 'composition', state: 'queued' } })),
    });
    await showDrama();
    const confirm = await askCompose();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.click(confirm);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const film = () => document.querySelector('.drama-film') as HTMLElement;
    expect(within(film()).queryByRole('alert')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS));
    vi.useRealTimers();
    await within(film()).findByRole('alert');
    fireEvent.click(await askCompose());
    const sent = () => calls.filter((c) => c.method === 'POST' && c.path === `/v1/drama/productions/${PRODUCTION}/compose`).map((c) => (c.body as { receipt: string }).receipt);
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).toBe(sent()[0]);
  });

  it('does not show one account\'s unsaved story to the next account', async () => {
    studioService({}, { 'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }) });
    setIdentity('user-a');
    try {
      const first = show(<MediaStudioView route={{ view: 'media' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      await openDrama();
      fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
      first.unmount();
      setIdentity('user-b');
      show(<MediaStudioView route={{ view: 'media' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      await openDrama();
      expect((screen.getByLabelText('Story') as HTMLTextAreaElement).value).toBe('');
    } finally {
      setIdentity('');
    }
  });

  it('shows a regenerated segment with its newest clip', async () => {
    const { calls } = studioService({ dramaJobs: [
      { id: 'dj-3', kind: 'clip', state: 'ready', segmentId: 's1', assetId: SECOND_CLIP },
      { id: 'dj-1', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET },
    ] }, { 'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }) });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const played = () => calls.filter((c) => c.path.endsWith('/playback')).map((c) => c.path);
    await waitFor(() => expect(played()).toContain(`/v1/drama/cloud/assets/${SECOND_CLIP}/playback`));
    expect(played()).not.toContain(`/v1/drama/cloud/assets/${CLIP_ASSET}/playback`);
  });

  it('regenerates a segment whose unconfirmed clip a newer clip has since replaced, without asking to verify it', async () => {
    studioService({ dramaJobs: [
      { id: 'dj-3', kind: 'clip', state: 'ready', segmentId: 's1', assetId: SECOND_CLIP },
      { id: 'dj-1', kind: 'clip', state: 'unknown', segmentId: 's1' },
    ] }, { 'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }) });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const first = document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    await within(first).findByRole('button', { name: 'Regenerate' });
    expect(within(first).queryByRole('button', { name: 'Verify outcome' })).toBeNull();
  });

  it('keeps an unsaved story when the drama is closed and opened again, and forgets it once saved', async () => {
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => json({ schemaVersion: 1, project: { ...(call.body as object), revision: 2 } }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    await leaveAndReturn();
    expect((screen.getByLabelText('Story') as HTMLTextAreaElement).value).toBe('A night on the ward.');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByText(/Revision 2/)).toBeTruthy());
    expect(localStorage.getItem('kelvanto:drama-drafts:v1') ?? '').not.toContain('A night on the ward.');
  });

  // Saved here, edited again, closed, and opened again while the list of dramas could not be read
  // since: the edits are this window's own on its own revision, not a conflict to settle.
  it('edits made after a save here come back without asking, though the list was not read again', async () => {
    let stored = { ...dramaDoc };
    let reads = 0;
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/documents': () => {
        reads += 1;
        return reads === 1 ? json({ schemaVersion: 1, documents: [stored] }) : json({ error: 'Storage is busy.' }, 503);
      },
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => {
        stored = { ...(call.body as typeof stored), revision: stored.revision + 1 };
        return json({ schemaVersion: 1, project: stored });
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText(/Revision 2/);
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward, and a morning.' } });
    await leaveAndReturn();
    expect(screen.queryByText(/saved elsewhere/)).toBeNull();
    expect((screen.getByLabelText('Story') as HTMLTextAreaElement).value).toBe('A night on the ward, and a morning.');
    screen.getByText(/Revision 2/);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(stored.revision).toBe(3));
    expect(stored.story).toBe('A night on the ward, and a morning.');
  });

  // Unsaved edits whose drama was saved elsewhere since (another window, another computer): the
  // user is asked, and whichever is chosen, nothing goes without that answer.
  it.each([
    ['keeping the edits saves them on the saved revision', 'Keep my edits', 'A night on the ward.'],
    ['taking the saved version shows it and forgets the edits', 'Take the saved version', 'Day shift.'],
  ])('edits of a drama saved elsewhere since: %s', async (_case, choice, story) => {
    let stored = { ...dramaDoc };
    const { calls } = studioService({ dramaJobs: [{ id: 'dj-1', kind: 'clip', state: 'ready', segmentId: 's1' }] }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/documents': () => json({ schemaVersion: 1, documents: [stored] }),
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => {
        const sent = call.body as typeof stored;
        if (sent.revision !== stored.revision) return json({ error: { code: 'drama_conflict', message: 'changed' } }, 409);
        stored = { ...sent, revision: sent.revision + 1 };
        return json({ schemaVersion: 1, project: stored });
      },
    });
    const first = show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    first.unmount();
    stored = { ...stored, revision: 2, story: 'Day shift.' };
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const asked = /saved elsewhere after your unsaved edits \(revision 2\)/;
    const ask = (await screen.findByText(asked)).closest('[role="alert"]') as HTMLElement;
    expect((screen.getByLabelText('Story') as HTMLTextAreaElement).value).toBe('A night on the ward.');
    expect(localStorage.getItem('kelvanto:drama-drafts:v1') ?? '').toContain('A night on the ward.');
    // Nothing that saves the edits goes before the choice: a segment's Regenerate saves first.
    const regenerate = within(document.querySelector('[data-drama-segment="1"]') as HTMLElement).getByRole('button', { name: 'Regenerate' }) as HTMLButtonElement;
    expect(regenerate.disabled).toBe(true);
    fireEvent.click(within(ask).getByRole('button', { name: choice }));
    expect(screen.queryByText(asked)).toBeNull();
    expect((screen.getByLabelText('Story') as HTMLTextAreaElement).value).toBe(story);
    if (choice === 'Keep my edits') {
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      await waitFor(() => expect(stored.revision).toBe(3));
      expect(stored.story).toBe(story);
      await screen.findByText(/Revision 3/);
    } else {
      await waitFor(() => expect(localStorage.getItem('kelvanto:drama-drafts:v1') ?? '').not.toContain('A night on the ward.'));
      expect(calls.some((c) => c.method === 'PUT')).toBe(false);
    }
  });

  // Saved in another window while this one edits: the refused save asks here, the edits kept,
  // instead of a dead end that says to reopen the drama (and so drop them).
  it.each([
    ['keeping the edits saves them on the newer revision', 'Keep my edits', true, 'A night on the ward.'],
    ['taking the saved version shows it, with nothing left to save', 'Take the saved version', true, 'Day shift.'],
    ['the newer version cannot be read: the refusal is said, the edits stay', null, false, 'A night on the ward.'],
  ])('a save refused as saved elsewhere meanwhile: %s', async (_case, choice, readable, story) => {
    let stored = { ...dramaDoc };
    let reads = 0;
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/documents': () => {
        reads += 1;
        return reads === 1 || readable ? json({ schemaVersion: 1, documents: [stored] }) : json({ error: 'Storage is busy.' }, 503);
      },
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => {
        const sent = call.body as typeof stored;
        if (sent.revision !== stored.revision) return json({ error: { code: 'drama_conflict', message: 'changed' } }, 409);
        stored = { ...sent, revision: sent.revision + 1 };
        return json({ schemaVersion: 1, project: stored });
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    stored = { ...stored, revision: 2, story: 'Day shift.' };
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    const story$ = () => (screen.getByLabelText('Story') as HTMLTextAreaElement).value;
    if (choice === null) {
      await screen.findByText('This short drama changed elsewhere. Reopen it to load the latest version.');
      expect(story$()).toBe(story);
      expect(localStorage.getItem('kelvanto:drama-drafts:v1') ?? '').toContain(story);
      return;
    }
    const ask = (await screen.findByText(/saved elsewhere after your unsaved edits \(revision 2\)/)).closest('[role="alert"]') as HTMLElement;
    expect(screen.queryByText(/Reopen it/)).toBeNull();
    expect(story$()).toBe('A night on the ward.');
    fireEvent.click(within(ask).getByRole('button', { name: choice }));
    expect(story$()).toBe(story);
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    if (choice === 'Keep my edits') {
      fireEvent.click(save);
      await waitFor(() => expect(stored.revision).toBe(3));
      expect(stored.story).toBe(story);
      await screen.findByText(/Revision 3/);
    } else {
      expect(save.disabled).toBe(true);
      expect(stored.revision).toBe(2);
    }
  });

  it.each([
    ['the storyboard plans', '.drama-plans', `GET /v1/drama/projects/${DRAMA}/plans`, { schemaVersion: 1, projectId: DRAMA, revision: 1, plans: [] }, 'No plans yet.'],
    ['the cloud imports', '.drama-imports', 'GET /v1/drama/cloud/imports', { schemaVersion: 1, projectId: DRAMA, imports: [], nextCursor: null }, 'No files imported into this production yet.'],
  ])('offers %s that could not be read again', async (_case, section, route, answer, empty) => {
    let down = true;
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      [route]: () => {
        if (down) throw new TypeError('Failed to fetch');
        return json(answer);
      },
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const part = () => document.querySelector(section) as HTMLElement;
    const alert = await within(part()).findByRole('alert');
    expect(alert.textContent).not.toContain('Failed to fetch');
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await within(part()).findByText(new RegExp(empty));
    expect(within(part()).queryByRole('alert')).toBeNull();
  });

  it('names an imported file by its kind and size, not its content type', async () => {
    const item = (n: number, name: string, mimeType: string) => ({ id: `00000000-0000-4000-8000-00000000000${n}`, projectId: DRAMA, name, mimeType, bytes: 2048 });
    studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/cloud/imports': json({ schemaVersion: 1, projectId: DRAMA, imports: [item(1, 'ferry.mp4', 'video/mp4'), item(2, 'story.txt', 'text/plain')], nextCursor: null }),
    });
    show(<MediaStudioView route={{ view: 'media' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
    await openDrama();
    const part = () => document.querySelector('.drama-imports') as HTMLElement;
    await within(part()).findByText('ferry.mp4');
    expect([...part().querySelectorAll('li .muted')].map((el) => el.textContent)).toEqual(['Video · 2 KB', 'File · 2 KB']);
  });

  it('says the clips could not be read only until a read succeeds again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { now } = studioService({ dramaJobs: readyClips }, { 'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }) });
    now.denied = true;
    show(<MediaStudioView route={{ view: 'media' }} />);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: 'My productions' }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByRole('button', { name: /Night shift/ }));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    // The drama's own notices (its sections have theirs).
    const notices = () => document.querySelectorAll('.drama > [role="alert"]').length;
    expect(notices()).toBe(1);
    now.denied = false;
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(notices()).toBe(0);
    expect(document.querySelector('[data-drama-segment="1"] [data-clip="ready"]')).not.toBeNull();
  });

  // The batch's answer names each intent by its request id only (the answer's documented shape: no
  // job id); the service stores the clips a while later. Pressed again before the list shows them,
  // with or without a saved edit between, the clips are not ordered a second time.
  it.each([false, true])('clips answered without job ids and listed late are ordered once per segment by a second Generate clips (saved edit between: %s)', async (edit) => {
    const { calls } = studioService({}, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/cloud/generation-capacity': json({ schemaVersion: 1, limit: 4, active: 0, remaining: 4 }),
      [`GET /v1/drama/generations/${DRAMA}/estimate`]: json({ schemaVersion: 1, id: DRAMA, maximum: 12 }),
      'POST /v1/drama/cloud/intents/clip/batch': batchAnswer,
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => json({ schemaVersion: 1, project: { ...(call.body as object), revision: (call.body as { revision: number }).revision + 1 } }),
    });
    await showDrama();
    fireEvent.click(screen.getByRole('button', { name: 'Generate clips' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    if (edit) {
      fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      await waitFor(() => expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true));
    }
    const again = screen.queryByRole('button', { name: 'Generate clips' }) as HTMLButtonElement | null;
    if (again !== null && !again.disabled) {
      fireEvent.click(again);
      const dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      if (dialog !== null) fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and start' }));
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    const perSegment = (segment: string) => new Set(batches(calls).flat().filter((r) => r.segmentId === segment).map((r) => r.id)).size;
    expect([perSegment('s1'), perSegment('s2')]).toEqual([1, 1]);
  });

  // A Regenerate whose answer was lost after the service made the clip (not listed yet: the service
  // stores it late); the user changes the story, saves, and regenerates. The kept id goes again and
  // the service answers with the clip made from the revision before: the page says so.
  // `reload`: the page is loaded afresh after the lost answer (what it keeps on this computer stays).
  // Today the page knows what revision a clip request was first sent with only for its own
  // lifetime: after a reload, the clip made from the story before the edit is shown as if it were
  // the edit's, without a word.
  it.each([
    ['in the same page', false],
    ['after a reload', true],
  ])('a Regenerate after a lost answer and a saved edit (%s), answered with the clip made before the edit, says so', async (_case, reload) => {
    const jobOf = new Map<string, string>();
    let lost = true;
    const { calls } = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/cloud/generation-capacity': json({ schemaVersion: 1, limit: 4, active: 0, remaining: 4 }),
      [`GET /v1/drama/generations/${DRAMA}/estimate`]: json({ schemaVersion: 1, id: DRAMA, maximum: 12 }),
      [`PUT /v1/drama/projects/${DRAMA}`]: (call) => json({ schemaVersion: 1, project: { ...(call.body as object), revision: (call.body as { revision: number }).revision + 1 } }),
      'POST /v1/drama/cloud/intents/clip/batch': (call) => {
        const requests = (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests;
        const intents = requests.map((r) => {
          if (!jobOf.has(r.id)) jobOf.set(r.id, `dj-made-${jobOf.size + 1}`);
          return { id: jobOf.get(r.id), requestId: r.id, segmentId: r.segmentId, jobId: jobOf.get(r.id) };
        });
        if (lost) {
          lost = false;
          throw new TypeError('Failed to fetch');
        }
        return json({ schemaVersion: 1, intents, rejected: [] });
      },
    });
    await showDrama();
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    fireEvent.click(await within(first()).findByRole('button', { name: 'Regenerate' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    if (reload) {
      // The page's modules loaded afresh, as a reload does; the local store stays.
      cleanup();
      vi.resetModules();
      const [frameModule, events, eventsContext, locale, view] = await Promise.all([
        import('../../frame/FrameContext'), import('../../frame/pageEvents'), import('../../frame/PageEventsContext'), import('../../i18n/LocaleContext'), import('./MediaStudioView'),
      ]);
      render(
        <locale.LocaleProvider>
          <eventsContext.PageEventsProvider events={new events.PageEvents()}>
            <frameModule.FrameContext.Provider value={frame()}><view.MediaStudioView route={{ view: 'media' }} /></frameModule.FrameContext.Provider>
          </eventsContext.PageEventsProvider>
        </locale.LocaleProvider>,
      );
      fireEvent.click(await screen.findByRole('button', { name: 'My productions' }));
      await openDrama();
    }
    fireEvent.change(screen.getByLabelText('Story'), { target: { value: 'A night on the ward.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true));
    fireEvent.click(await within(first()).findByRole('button', { name: 'Regenerate' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(2));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const [one, two] = batches(calls);
    // Either the changed segment is a new clip, or the page says the clip returned is the earlier one.
    const said = screen.queryByText(/The earlier request for this clip was answered/) !== null;
    expect({ newClip: two![0]!.id !== one![0]!.id, said }).toMatchObject(two![0]!.id !== one![0]!.id ? { newClip: true } : { said: true });
  });

  // A service that lists what it made only a while after answering (a queue that stores late): the
  // clips answered stay ordered, whatever the list shows, until it lists them, the service refuses
  // them, or the user orders again knowingly. A list read a minute after the answer that does not
  // show them yet is no word that nothing was made.
  it.each([
    ['Regenerate', readyClips, async () => {
      const first = document.querySelector('[data-drama-segment="1"]') as HTMLElement;
      fireEvent.click(await within(first).findByRole('button', { name: 'Regenerate' }));
    }],
    ['Generate clips', [], async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Generate clips' }));
    }],
  ])('clips answered and listed only after a minute are not ordered again by a second %s', async (_case, dramaJobs, press) => {
    let made = 0;
    const { calls } = clipService({ dramaJobs }, (call) => json({
      schemaVersion: 1,
      intents: (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests.map((r) => ({ id: `dj-late-${++made}`, requestId: r.id, segmentId: r.segmentId, jobId: `dj-late-${made}` })),
      rejected: [],
    }));
    await showDrama();
    await press();
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    await screen.findAllByText('Generating');
    // A minute and a bit later the list still does not show them: the service is slow to store.
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    await leaveAndReturn();
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    // The page may offer the button again, but a press must not make a second paid clip.
    const again = screen.queryAllByRole('button', { name: _case }).find((b) => !(b as HTMLButtonElement).disabled);
    if (again !== undefined) {
      await press();
      const dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      // Offered again, the confirmation says the clip's outcome is unknown and no second one is made.
      if (dialog !== null) expect(within(dialog).getByText(/The clip ordered earlier was answered but is not listed yet/)).toBeTruthy();
      if (dialog !== null) fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and start' }));
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    const perSegment = (segment: string) => new Set(batches(calls).flat().filter((r) => r.segmentId === segment).map((r) => r.id)).size;
    const asked = _case === 'Regenerate' ? [perSegment('s1')] : [perSegment('s1'), perSegment('s2')];
    expect(asked).toEqual(asked.map(() => 1));
  });

  // Regenerate of segment 1, confirmed, against a service that answers each clip with its job
  // (`dj-late-n`, `delayMs` late) and lists it only when told (`now.dramaJobs`): on its way once this ends.
  const regenerateListedLate = async (delayMs = 0) => {
    let made = 0;
    const service = clipService({ dramaJobs: readyClips }, async (call) => {
      if (delayMs > 0) await new Promise((r) => setTimeout(r, delayMs));
      return json({
        schemaVersion: 1,
        intents: (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests.map((r) => ({ id: `dj-late-${++made}`, requestId: r.id, segmentId: r.segmentId, jobId: `dj-late-${made}` })),
        rejected: [],
      });
    });
    await showDrama();
    const first = document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    fireEvent.click(await within(first).findByRole('button', { name: 'Regenerate' }));
    await confirmCredits();
    await waitFor(() => expect(batches(service.calls)).toHaveLength(1));
    await within(document.querySelector('[data-drama-segment="1"]') as HTMLElement).findByText('Generating');
    return service;
  };

  // Answered, and still not listed a minute later: the segment says its clip's outcome is unknown.
  // "Verify outcome" settles it only once the list shows the clip (a list without it settles
  // nothing); "Order again" asks first, and only once confirmed is a new clip ordered, as a new request.
  it.each([
    ['Verify outcome, once the list shows the clip, settles it and orders nothing', 'verify'],
    ['Order again, confirmed knowingly, orders a new clip under a new request id', 'again'],
  ])('a clip answered and not listed a minute later: %s', async (_case, way) => {
    const { calls, now } = await regenerateListedLate();
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    expect(within(first()).queryByText(/still not listed a minute later/)).toBeNull();
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    await leaveAndReturn();
    await within(first()).findByText(/still not listed a minute later, so its outcome is unknown/);
    // A list that still does not show it settles nothing.
    fireEvent.click(within(first()).getByRole('button', { name: 'Verify outcome' }));
    await within(first()).findByText(/The list still does not show it/);
    // Asked, and cancelled: nothing is ordered.
    fireEvent.click(within(first()).getByRole('button', { name: 'Order again' }));
    const ask = await screen.findByRole('dialog', { name: 'Order again' });
    expect(within(ask).getByText(/may be charged twice/)).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(batches(calls)).toHaveLength(1);
    if (way === 'verify') {
      now.dramaJobs = [{ id: 'dj-late-1', kind: 'clip', state: 'queued', segmentId: 's1' }, ...readyClips];
      fireEvent.click(within(first()).getByRole('button', { name: 'Verify outcome' }));
      await waitFor(() => expect(within(first()).queryByText(/still not listed a minute later/)).toBeNull());
      expect(batches(calls)).toHaveLength(1);
    } else {
      fireEvent.click(within(first()).getByRole('button', { name: 'Order again' }));
      fireEvent.click(within(await screen.findByRole('dialog', { name: 'Order again' })).getByRole('button', { name: 'Order again' }));
      const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' });
      // The confirmation no longer says the same clip is asked again: this one is new.
      expect(within(credits).queryByText(/asks for that same clip/)).toBeNull();
      await confirmCredits();
      await waitFor(() => expect(batches(calls)).toHaveLength(2));
      const [one, two] = batches(calls);
      expect(two![0]!.id).not.toBe(one![0]!.id);
    }
  });


  // "Order again" lets nothing go before a list is read: a clip the list shows by its own read, or by
  // the view's read once the user confirmed, is settled and no second clip is ordered; a credit
  // confirmation cancelled after it keeps the earlier order, so the next press asks for that same
  // clip again under its id. The service answers slowly and lists the clip only when told.
  it.each([
    ['listed by the read of Order again', 'atAsk'],
    ['listed between the question and the view’s own read', 'atConfirm'],
    ['not listed, with the credit confirmation cancelled', 'cancel'],
  ])('Order again of a clip %s orders no second clip', async (_case, when) => {
    const { calls, now } = await regenerateListedLate(20);
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    // Answered (late) before the minute passes.
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    await leaveAndReturn();
    await within(first()).findByText(/still not listed a minute later, so its outcome is unknown/);
    const listed = [{ id: 'dj-late-1', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET }, ...readyClips];
    if (when === 'atAsk') now.dramaJobs = listed;
    fireEvent.click(within(first()).getByRole('button', { name: 'Order again' }));
    if (when === 'atAsk') {
      await within(first()).findByText('The list now shows the earlier order, so it was made and nothing was ordered again.');
      expect(screen.queryByRole('dialog', { name: 'Order again' })).toBeNull();
    } else {
      const ask = await screen.findByRole('dialog', { name: 'Order again' });
      if (when === 'atConfirm') now.dramaJobs = listed;
      fireEvent.click(within(ask).getByRole('button', { name: 'Order again' }));
      const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      if (when === 'cancel') {
        fireEvent.click(within(credits!).getByRole('button', { name: 'Cancel' }));
        // Still unknown, and still the same request: a press now asks for that clip again.
        expect(within(first()).getByText(/still not listed a minute later/)).toBeTruthy();
        fireEvent.click(within(first()).getByRole('button', { name: 'Regenerate' }));
        const again = await screen.findByRole('dialog', { name: 'Credit confirmation' });
        expect(within(again).getByText(/asks for that same clip again/)).toBeTruthy();
        await confirmCredits();
        await waitFor(() => expect(batches(calls)).toHaveLength(2));
      } else if (credits !== null) {
        fireEvent.click(within(credits).getByRole('button', { name: 'Confirm and start' }));
      }
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    expect(new Set(batches(calls).flat().map((r) => r.id)).size).toBe(1);
  });

  // Clips answered as documented, without their job ids, are known as the segment's next clip after
  // those listed at the press. The first is answered and not listed a minute later; "Order again"
  // orders a second one, known by the same place (the earlier is still not listed). When the list
  // then shows the first clip, the second one is not what it shows: it stays on its way, and
  // Regenerate waits rather than ordering a third clip.
  it('a clip ordered again knowingly is not settled by the earlier clip when the list shows that one', async () => {
    const { calls, now } = clipService({ dramaJobs: readyClips }, batchAnswer);
    await showDrama();
    const first = () => document.querySelector('[data-drama-segment="1"]') as HTMLElement;
    fireEvent.click(await within(first()).findByRole('button', { name: 'Regenerate' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(1));
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    await leaveAndReturn();
    fireEvent.click(await within(first()).findByRole('button', { name: 'Order again' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Order again' })).getByRole('button', { name: 'Order again' }));
    await confirmCredits();
    await waitFor(() => expect(batches(calls)).toHaveLength(2));
    await within(first()).findByText('Generating');
    // The first clip, made and listed now; the second is not listed yet.
    now.dramaJobs = [{ id: 'dj-first-again', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET }, ...readyClips];
    await leaveAndReturn();
    await waitFor(() => expect(calls.filter((c) => c.path.startsWith('/v1/drama/cloud/jobs')).length).toBeGreaterThan(3));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(within(first()).queryByText('Generating')).not.toBeNull();
    const regenerate = within(first()).queryByRole('button', { name: 'Regenerate' }) as HTMLButtonElement | null;
    if (regenerate !== null && !regenerate.disabled) {
      fireEvent.click(regenerate);
      const credits = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      if (credits !== null) await confirmCredits();
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    expect(batches(calls)).toHaveLength(2);
  });
});

describe('talking orders are made once', () => {
  // Three segments ready to generate; the service makes one operation per request id and lists them
  // (`state` of each new one); `lose`: the numbers of the submissions whose answer is lost.
  // `unlisted`: while it says so, the operations made are left out of the list (a service that lists late).
  const threeSegments = (opts: { lose?: number[]; refuse?: Map<number, () => Response>; hold?: number[]; state?: string; withIds?: boolean; versions?: () => Response; listed?: Array<{ id: string; kind: string; segmentId?: string; state: string }>; compositions?: () => Response; unlisted?: () => boolean } = {}) => {
    // `hold`: the numbers of the submissions whose answer waits until released.
    const held: Array<() => void> = [];
    const release = () => held.splice(0).forEach((go) => go());
    const base = { ...blankSegment('seg-1'), presenterId: 'p1', imageId: 'i1', script: 'Good evening, here is the news.', voiceId: 'v-f' };
    const segments = ['seg-1', 'seg-2', 'seg-3'].map((id) => ({ ...base, id }));
    const made: Array<{ id: string; kind: string; segmentId: string; state: string; requestId: string }> = [];
    let posts = 0;
    const calls = service({
      'GET /v1/talking/projects/prod-1/workspace': json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 3, segments } }),
      'POST /v1/talking/projects/prod-1/workspace': (call) => {
        const body = call.body as { expectedRevision: number; segments: unknown[] };
        return json({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: body.expectedRevision + 1, segments: body.segments } });
      },
      'GET /v1/talking/presenters': json({ schemaVersion: 1, presenters: [] }),
      'GET /v1/talking/projects/prod-1/operations': () => json({ schemaVersion: 1, operations: [...(opts.listed ?? []), ...(opts.unlisted?.() ? [] : made).map(({ requestId, ...o }) => (opts.withIds ? { ...o, requestId } : o))] }),
      'GET /v1/talking/projects/prod-1/versions': opts.versions ?? (() => json({ schemaVersion: 1, versions: [] })),
      'GET /v1/talking/projects/prod-1/compositions': opts.compositions ?? (() => json({ schemaVersion: 1, compositions: [] })),
      'POST /v1/talking/projects/prod-1/operations': (call) => {
        posts += 1;
        const body = call.body as { segmentId: string; kind: string };
        // Refused: the service answers no, and starts (and charges) nothing.
        const refusal = opts.refuse?.get(posts);
        if (refusal) return refusal();
        let op = made.find((o) => o.requestId === requestIdOf(call));
        if (!op) {
          op = { id: `op-${made.length + 1}`, kind: body.kind, segmentId: body.segmentId ?? '', state: opts.state ?? 'queued', requestId: requestIdOf(call)! };
          made.push(op);
        }
        if (opts.lose?.includes(posts)) throw new TypeError('Failed to fetch');
        const answer = json({ schemaVersion: 1, operation: op });
        return opts.hold?.includes(posts) ? new Promise<Response>((resolve) => held.push(() => resolve(answer))) : answer;
      },
    });
    const perSegment = () => ['seg-1', 'seg-2', 'seg-3'].map((id) => made.filter((o) => o.segmentId === id).length);
    return { calls, made, perSegment, release };
  };
  const batch = async () => {
    fireEvent.click(await screen.findByRole('button', { name: 'Generate unfinished / changed segments' }));
  };
  const confirm = async () => {
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
  };
  const opened = async (locale = 'en-US') => {
    show(<TalkingProduction project={production} config={null} />, undefined, undefined, locale);
    await waitFor(() => expect(document.querySelectorAll('[data-segment]')).toHaveLength(3));
  };

  // A segment answered and not listed a minute later is asked for again under the same id by the
  // next press, and its credit confirmation says so, as the clip's and the film's do.
  it.each([
    ['en-US', 'Generate segment', 'Credit confirmation', 'Confirm and start', 'Segment 1: The segment ordered earlier was answered but is not listed yet, so its outcome is unknown. Generating now asks for that same segment again and makes no second one.'],
    ['zh-CN', '生成分段', '积分确认', '确认并开始', '分段 1：之前下单的分段已有答复但尚未列出，因此结果未知。现在生成将再次请求同一分段，不会生成第二个。'],
  ])('a segment answered and listed late is asked again under its id, and the confirmation says so in %s', async (locale, generateName, creditsName, confirmName, said) => {
    const { calls } = threeSegments({ unlisted: () => true });
    await opened(locale);
    const posts = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'));
    const first = () => document.querySelector('[data-segment="1"]') as HTMLElement;
    fireEvent.click(await within(first()).findByRole('button', { name: generateName }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: creditsName })).getByRole('button', { name: confirmName }));
    await waitFor(() => expect(posts()).toHaveLength(1));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    const again = await waitFor(() => {
      const button = within(first()).getByRole('button', { name: generateName }) as HTMLButtonElement;
      expect(button.disabled).toBe(false);
      return button;
    }, { timeout: 4000 });
    fireEvent.click(again);
    const credits = await screen.findByRole('dialog', { name: creditsName });
    expect(credits.textContent).toContain(said);
    fireEvent.click(within(credits).getByRole('button', { name: confirmName }));
    await waitFor(() => expect(posts()).toHaveLength(2));
    expect(new Set(posts().map(requestIdOf)).size).toBe(1);
  });

  it('a batch retried after the second of three answers was lost orders each segment once, and its confirmation names what it orders', async () => {
    const { perSegment } = threeSegments({ lose: [2] });
    await opened();
    await batch();
    expect(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByText(/Generate 3 segments: 1, 2, 3\./)).toBeTruthy();
    await confirm();
    await screen.findByText(/The request did not complete/);
    await batch();
    await screen.findByText(/Segments 1, 2 already have active operations/);
    await confirm();
    await waitFor(() => expect(perSegment()).toEqual([1, 1, 1]));
  });

  // The service said no (by status, or by an answer that says so): nothing was started, so nothing
  // is held as unconfirmed; the service's reason is shown, and the segment is offered again as a
  // new request, not as the refused one.
  it.each([
    ['by its status', () => json({ error: 'Not enough credits for this segment.' }, 402)],
    ['by its answer', () => json({ ok: false, error: 'Not enough credits for this segment.' })],
  ])('a segment order refused %s is shown refused and offered again as a new request', async (_how, refusal) => {
    const { perSegment, calls } = threeSegments({ refuse: new Map([[1, refusal]]) });
    await opened();
    fireEvent.click((await screen.findAllByRole('button', { name: 'Generate segment' }))[0]!);
    await confirm();
    await screen.findByText(/Not enough credits for this segment\./);
    expect(perSegment()).toEqual([0, 0, 0]);
    expect(screen.queryByText(/Outcome verified/)).toBeNull();
    fireEvent.click((await screen.findAllByRole('button', { name: 'Generate segment' }))[0]!);
    await confirm();
    await waitFor(() => expect(perSegment()).toEqual([1, 0, 0]));
    const ids = calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations')).map(requestIdOf);
    expect(ids).toHaveLength(2);
    expect(ids[1]).not.toBe(ids[0]);
  });

  // A first order whose first answer is slow, then a second press of `again` (after leaving and
  // opening the production again when `leave`): one operation per segment whatever the presses. The
  // batch waits, as "Generating", while any segment is on its way, so it cannot be pressed then.
  it.each([
    { first: 'batch', again: 'batch', leave: false },
    { first: 'batch', again: 'batch', leave: true },
    { first: 'batch', again: 'segment', leave: false },
    { first: 'segment', again: 'segment', leave: false },
    { first: 'segment', again: 'segment', leave: true },
    { first: 'segment', again: 'batch', leave: false },
  ] as const)('a $first order pressed again as $again while its first answer is on its way (left: $leave) orders each segment once', async ({ first, again, leave }) => {
    const { perSegment, release } = threeSegments({ hold: [1] });
    const press = async (which: 'batch' | 'segment') => {
      if (which === 'batch') {
        // On its way, the batch says so and waits; otherwise it is pressed.
        const waiting = screen.queryByRole('button', { name: 'Generating' }) as HTMLButtonElement | null;
        if (waiting !== null) return expect(waiting.disabled).toBe(true);
        return batch();
      }
      const button = (await screen.findAllByRole('button', { name: 'Generate segment' }))[0]!;
      if (!(button as HTMLButtonElement).disabled) fireEvent.click(button);
    };
    const shown = show(<TalkingProduction project={production} config={null} />);
    await waitFor(() => expect(document.querySelectorAll('[data-segment]')).toHaveLength(3));
    await press(first);
    await confirm();
    await waitFor(() => expect(perSegment()[0]).toBe(1));
    if (leave) {
      shown.unmount();
      await opened();
    }
    // The segment on its way shows it, and its own button and the batch wait.
    await waitFor(() => expect((screen.getAllByRole('button', { name: 'Generate segment' })[0] as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByRole('button', { name: 'Generating' }) as HTMLButtonElement).disabled).toBe(true);
    await press(again);
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    release();
    const once = first === 'segment' ? [1, 0, 0] : [1, 1, 1];
    await waitFor(() => expect(perSegment()).toEqual(once));
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(perSegment()).toEqual(once);
  });

  // Pressed again while the first batch is on its way, its list reads held: the batch waits, as
  // "Generating", from the first confirmation until every segment it ordered is listed, so nothing
  // is planned beside it and ordered again.
  it('a batch pressed again while the first one is on its way waits until it is listed, and orders nothing again', async () => {
    const { perSegment, release } = threeSegments({ hold: [1], state: 'ready' });
    await opened();
    await batch();
    await confirm();
    await waitFor(() => expect(perSegment()[0]).toBe(1));
    const base = vi.mocked(fetch).getMockImplementation()!;
    let answerRead = () => undefined as void;
    const readHeld = new Promise<void>((go) => { answerRead = go; });
    // Every read of the operations from now on waits, so nothing answered is listed meanwhile.
    vi.mocked(fetch).mockImplementation(async (input, init) => {
      if (String(input).endsWith('/operations') && (init?.method ?? 'GET') === 'GET') await readHeld;
      return base(input, init);
    });
    const waiting = screen.getByRole('button', { name: 'Generating' }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    release();
    await waitFor(() => expect(perSegment()).toEqual([1, 1, 1]));
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    // Answered, not listed yet: still waiting.
    expect((screen.getByRole('button', { name: 'Generating' }) as HTMLButtonElement).disabled).toBe(true);
    answerRead();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull());
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    expect(perSegment()).toEqual([1, 1, 1]);
  });

  it.each(['versions', 'operations'])('a batch whose list of %s cannot be read orders nothing and says why', async (which) => {
    const failing = which === 'versions' ? { versions: () => json({ error: 'busy' }, 503) } : {};
    const { calls } = threeSegments(failing);
    if (which === 'operations') {
      const base = vi.mocked(fetch).getMockImplementation()!;
      vi.mocked(fetch).mockImplementation(async (input, init) => (String(input).endsWith('/operations') && (init?.method ?? 'GET') === 'GET' ? json({ error: 'busy' }, 503) : base(input, init)));
    }
    await opened();
    await batch();
    await screen.findByText(LIST_UNREAD);
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'))).toEqual([]);
  });

  it('a segment whose operation outcome is unknown is not ordered again without a word; verified and still unknown, it may be', async () => {
    const { perSegment } = threeSegments({ listed: [{ id: 'op-x', kind: 'segment', segmentId: 'seg-2', state: 'unknown' }] });
    await opened();
    await batch();
    await screen.findByText(/Segments 2 have an operation whose outcome is unconfirmed/);
    expect(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByText(/Generate 2 segments: 1, 3\./)).toBeTruthy();
    await confirm();
    await waitFor(() => expect(perSegment()).toEqual([1, 0, 1]));
    const verify = await screen.findByRole('button', { name: 'Verify outcome' });
    fireEvent.click(verify);
    fireEvent.click(verify);
    await screen.findByText('The outcome is still unconfirmed. Generating this segment again may start and charge a second operation.');
    fireEvent.click(screen.getAllByRole('button', { name: 'Generate segment' })[1]!);
    await confirm();
    await waitFor(() => expect(perSegment()).toEqual([1, 1, 1]));
  });

  it('the credit confirmation of a single segment reads in the singular', async () => {
    threeSegments();
    await opened();
    fireEvent.click(screen.getAllByRole('button', { name: 'Generate segment' })[0]!);
    expect(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByText(/Generate 1 segment: 1\./)).toBeTruthy();
  });

  it('a segment whose lost order is found still unconfirmed is not said to be verified', async () => {
    const { perSegment } = threeSegments({ lose: [1], state: 'unknown', withIds: true });
    await opened();
    fireEvent.click((await screen.findAllByRole('button', { name: 'Generate segment' }))[0]!);
    await confirm();
    await screen.findByText(/The request did not complete/);
    // The batch reads the operations: the lost one is listed, its outcome unknown.
    await batch();
    fireEvent.click(await screen.findByRole('button', { name: 'Verify outcome' }));
    await screen.findByText('The outcome is still unconfirmed. Generating this segment again may start and charge a second operation.');
    expect(screen.queryByText(/Outcome verified/)).toBeNull();
    expect(perSegment()).toEqual([1, 0, 0]);
  });

  // A segment ordered, its answer lost after the service made it; the user changes the segment and
  // orders it again. The kept request goes again with its id, and the service answers with what it
  // made from the inputs before the change: the page says so (as the drama's clips do), rather than
  // showing the changed segment as ordered.
  it('a segment changed after a lost answer and ordered again says the earlier request was answered, not the change', async () => {
    const { calls, made } = threeSegments({ lose: [1], state: 'ready' });
    await opened();
    const first = () => document.querySelector('[data-segment]') as HTMLElement;
    fireEvent.click(within(first()).getByRole('button', { name: 'Generate segment' }));
    await confirm();
    await screen.findByText(/The request did not complete/);
    fireEvent.change(within(first()).getByLabelText('Movement (optional)'), { target: { value: 'Turns to the camera' } });
    fireEvent.click(within(first()).getByRole('button', { name: 'Generate segment' }));
    await confirm();
    const posts = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'));
    await waitFor(() => expect(posts()).toHaveLength(2));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    const ids = posts().map(requestIdOf);
    // Either the changed segment is a new order, or the page says it was not.
    const said = screen.queryByText(/earlier request/i) !== null;
    expect({ newOrder: ids[1] !== ids[0], said, madeOnce: made.length === 1 }).toMatchObject(ids[1] !== ids[0] ? { newOrder: true } : { said: true, madeOnce: true });
  });

  // Each segment's first version chosen for the film, and saved.
  const chooseFirstVersions = async () => {
    for (const [i, group] of screen.getAllByRole('group', { name: 'Choose a version' }).entries()) {
      fireEvent.click(within(group).getByRole('button', { name: 'Version 1' }));
      await waitFor(() => expect(within(screen.getAllByRole('group', { name: 'Choose a version' })[i]!).getByText(/Selected/)).toBeTruthy());
    }
  };

  // A slow service that lists the film only some time after answering its compose: from the
  // confirmation until the list shows it, the film is on its way, and its button waits.
  it('"Compose complete film" waits from its confirmation until the film is listed, so it is composed once', async () => {
    const ready = (id: string) => ({ id: `ver-${id}`, segmentId: id, assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null });
    let listed = false;
    const { calls, release } = threeSegments({
      hold: [1],
      versions: () => json({ schemaVersion: 1, versions: ['seg-1', 'seg-2', 'seg-3'].map(ready) }),
      compositions: () => json({ schemaVersion: 1, compositions: listed ? [{ id: 'op-1', state: 'processing' }] : [] }),
    });
    await opened();
    await chooseFirstVersions();
    fireEvent.click(screen.getByRole('button', { name: 'Compose complete film' }));
    await confirm();
    const composes = () => calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations') && (c.body as { kind: string }).kind === 'compose');
    await waitFor(() => expect(composes()).toHaveLength(1));
    const waiting = await screen.findByRole('button', { name: 'Generating' }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    release();
    // Answered, not listed yet: still on its way.
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect((screen.getByRole('button', { name: 'Generating' }) as HTMLButtonElement).disabled).toBe(true);
    listed = true;
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull());
    expect((screen.getByRole('button', { name: 'Compose complete film' }) as HTMLButtonElement).disabled).toBe(true);
    expect(composes()).toHaveLength(1);
  });

  // The same service slower still: the film is listed only more than a minute after its answer. A
  // list that does not show it yet is no word that none was made: composing again waits.
  // A film composed, answered and, as `listed` says, not listed yet, with the clock then a minute
  // and a bit past its answer.
  const filmComposedLate = async (listed: () => boolean = () => false) => {
    const version = (id: string) => ({ id: `ver-${id}`, segmentId: id, assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null });
    const service = threeSegments({
      versions: () => json({ schemaVersion: 1, versions: ['seg-1', 'seg-2', 'seg-3'].map(version) }),
      compositions: () => json({ schemaVersion: 1, compositions: listed() ? [{ id: 'op-1', state: 'ready' }] : [] }),
    });
    await opened();
    await chooseFirstVersions();
    const composes = () => service.calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations') && (c.body as { kind: string }).kind === 'compose');
    fireEvent.click(screen.getByRole('button', { name: 'Compose complete film' }));
    await confirm();
    await waitFor(() => expect(composes()).toHaveLength(1));
    await screen.findByRole('button', { name: 'Generating' });
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockImplementation(() => later);
    return composes;
  };

  it('"Compose complete film" answered and listed only after a minute is not composed again', async () => {
    const composes = await filmComposedLate();
    // The next reads of the list come and still do not show it.
    await act(async () => { await new Promise((r) => setTimeout(r, 2500)); });
    const again = screen.queryByRole('button', { name: 'Compose complete film' }) as HTMLButtonElement | null;
    if (again !== null && !again.disabled) {
      fireEvent.click(again);
      const dialog = await screen.findByRole('dialog', { name: 'Credit confirmation' }).catch(() => null);
      // Offered again, the confirmation says the film's outcome is unknown and no second one starts.
      if (dialog !== null) expect(within(dialog).getByText(/The film ordered earlier was answered but is not listed yet/)).toBeTruthy();
      if (dialog !== null) fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and start' }));
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    }
    expect(new Set(composes().map(requestIdOf)).size).toBe(1);
  });

  // The film answered and still not listed a minute later: its outcome is unknown. "Verify outcome"
  // settles it only once the list shows it; "Order again" asks first and then composes a new film.
  it.each([
    ['Verify outcome, once the list shows the film, settles it and composes nothing', 'verify'],
    ['Order again, confirmed knowingly, composes a new film under a new request id', 'again'],
  ])('a film answered and not listed a minute later: %s', async (_case, way) => {
    let listed = false;
    const composes = await filmComposedLate(() => listed);
    const late = await screen.findByText(/still not listed a minute later, so its outcome is unknown/);
    fireEvent.click(within(late).getByRole('button', { name: 'Verify outcome' }));
    await screen.findByText(/The list still does not show it/);
    if (way === 'verify') {
      listed = true;
      fireEvent.click(within(late).getByRole('button', { name: 'Verify outcome' }));
      await waitFor(() => expect(screen.queryByText(/still not listed a minute later/)).toBeNull());
      expect(composes()).toHaveLength(1);
    } else {
      fireEvent.click(within(late).getByRole('button', { name: 'Order again' }));
      const ask = await screen.findByRole('dialog', { name: 'Order again' });
      expect(within(ask).getByText(/may be charged twice/)).toBeTruthy();
      fireEvent.click(within(ask).getByRole('button', { name: 'Order again' }));
      await confirm();
      await waitFor(() => expect(composes()).toHaveLength(2));
      expect(new Set(composes().map(requestIdOf)).size).toBe(2);
    }
  });

  it('"Compose complete film" is refused while a film is being composed', async () => {
    const ready = (id: string) => ({ id: `ver-${id}`, segmentId: id, assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null });
    let running = false;
    const { calls } = threeSegments({
      versions: () => json({ schemaVersion: 1, versions: ['seg-1', 'seg-2', 'seg-3'].map(ready) }),
      compositions: () => json({ schemaVersion: 1, compositions: running ? [{ id: 'comp-1', state: 'processing' }] : [] }),
    });
    await opened();
    await chooseFirstVersions();
    // Started elsewhere (another window) since the list was last read.
    running = true;
    fireEvent.click(screen.getByRole('button', { name: 'Compose complete film' }));
    await screen.findByText('A complete film is already being composed. Wait for it to finish before composing another.');
    expect(screen.queryByRole('dialog', { name: 'Credit confirmation' })).toBeNull();
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/operations'))).toEqual([]);
  });
});

// Two windows of one browser on the same drama: two loads of the page (each its own modules) sharing
// the local store and the service. Whatever the order of their presses, confirmations, answers
// (slow, lost) and reloads, the drama gets one film.
describe('the drama film in two windows', () => {
  const PRODUCTION = '0b6b8c1e-6666-4222-8333-444455556666';
  const readyClips = [
    { id: 'dj-1', kind: 'clip', state: 'ready', segmentId: 's1', assetId: CLIP_ASSET },
    { id: 'dj-2', kind: 'clip', state: 'ready', segmentId: 's2', assetId: '0b6b8c1e-8888-4222-8333-444455556666' },
  ];

  // A film service at its most forgiving to a double order: every receipt it handed out starts a
  // film of its own, a receipt sent again is answered with its film, the answer comes when the test
  // says (or is lost), and the job list shows a film only once the test lists it.
  const filmService = (productions: 'one' | 'none' = 'one') => {
    const spent = new Map<string, string>();
    const issued = new Set<string>();
    const held: Array<{ film: string; answer: (lost: boolean) => void }> = [];
    const started: string[] = [];
    let created = 0;
    const production = { id: PRODUCTION, projectId: DRAMA, title: 'Night shift', selections: [] as unknown[] };
    let produced = productions === 'one';
    const served = studioService({ dramaJobs: readyClips }, {
      'GET /v1/drama/status': json({ schemaVersion: 1, cloud: true }),
      'GET /v1/drama/productions': () => json({ schemaVersion: 1, productions: produced ? [{ ...production, ...(started.length > 0 ? { compositionJobId: started[started.length - 1] } : {}) }] : [] }),
      'POST /v1/drama/productions': () => {
        created += 1;
        produced = true;
        return json({ schemaVersion: 1, production });
      },
      'PUT /v1/drama/productions/selections': (call) => json({ schemaVersion: 1, production: { ...production, selections: (call.body as { selections: unknown[] }).selections } }),
      [`POST /v1/drama/productions/${PRODUCTION}/estimate`]: () => {
        const receipt = crypto.randomUUID();
        issued.add(receipt);
        return json({ schemaVersion: 1, id: PRODUCTION, maximum: 8, receipt });
      },
      [`POST /v1/drama/productions/${PRODUCTION}/compose`]: (call) => {
        const { receipt } = call.body as { receipt: string };
        const job = (id: string) => json({ schemaVersion: 1, id: PRODUCTION, job: { id, kind: 'composition', state: 'queued' } });
        if (!issued.has(receipt)) return json({ error: 'The credit confirmation is out of date.', code: 'drama_conflict' }, 409);
        const film = spent.get(receipt) ?? `0b6b8c1e-${String(spent.size + 1).padStart(4, '0')}-4222-8333-444455556666`;
        if (!spent.has(receipt)) started.push(film);
        spent.set(receipt, film);
        return new Promise<Response>((resolve, reject) => held.push({ film, answer: (lost) => (lost ? reject(new TypeError('Failed to fetch')) : resolve(job(film))) }));
      },
    });
    const composes = () => served.calls.filter((c) => c.method === 'POST' && c.path.endsWith('/compose')).length;
    return {
      ...served, composes, films: () => spent.size, productionsCreated: () => created,
      // The oldest answer still held, if any, given (or lost).
      answer: async (lost = false) => {
        await pause();
        const next = held.shift();
        if (next !== undefined) await act(async () => next.answer(lost));
        await pause();
      },
      list: () => {
        served.now.dramaJobs = [...started.map((id) => ({ id, kind: 'composition', state: 'queued', segmentId: '' })), ...readyClips];
      },
    };
  };
  type FilmService = ReturnType<typeof filmService>;
  const pause = () => act(async () => { await new Promise((r) => setTimeout(r, 60)); });

  // One window: a load of the page with modules of its own, opened on the drama.
  const openWindow = async () => {
    vi.resetModules();
    const [{ MediaStudioView: View }, { LocaleProvider: Locale }, { PageEventsProvider: Events }, { PageEvents: Bus }, { FrameContext: Frame }] = await Promise.all([
      import('./MediaStudioView'), import('../../i18n/LocaleContext'), import('../../frame/PageEventsContext'), import('../../frame/pageEvents'), import('../../frame/FrameContext'),
    ]);
    const container = document.body.appendChild(document.createElement('div'));
    const shown = render(<Locale><Events events={new Bus()}><Frame.Provider value={frame()}><View route={{ view: 'media' }} /></Frame.Provider></Events></Locale>, { container });
    const w = within(container);
    fireEvent.click(await w.findByRole('button', { name: 'My productions' }));
    fireEvent.click(await w.findByRole('button', { name: /Night shift/ }));
    await w.findByRole('heading', { name: 'Film' });
    const button = () => w.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    const dialog = () => w.queryByRole('dialog', { name: 'Credit confirmation' });
    return {
      w,
      // "Compose film" pressed, if it is offered once the view has read what it needs.
      press: async () => {
        await pause();
        if (button().disabled) return false;
        fireEvent.click(button());
        await pause();
        return true;
      },
      confirm: async () => {
        const open = dialog();
        if (open !== null) fireEvent.click(within(open).getByRole('button', { name: 'Confirm and start' }));
        await pause();
      },
      // A second thought: an "Order again" question is answered Cancel.
      cancelAsked: () => {
        const asked = w.queryByRole('dialog', { name: 'Order again' });
        if (asked !== null) fireEvent.click(within(asked).getByRole('button', { name: 'Cancel' }));
      },
      close: () => {
        window.dispatchEvent(new Event('pagehide'));
        shown.unmount();
        container.remove();
      },
    };
  };
  type Win = Awaited<ReturnType<typeof openWindow>>;
  // Pressed and confirmed, whatever is offered (a second thought cancelled).
  const composeIn = async (win: Win) => {
    if (await win.press()) await win.confirm();
    win.cancelAsked();
    await pause();
  };

  it.each<[string, (a: Win, b: Win, svc: FilmService, reopen: () => Promise<Win>) => Promise<void>, ('one' | 'none')?]>([
    ['A and B press, A confirms, B confirms while A is sending, A answered late', async (a, b, svc) => {
      await a.press();
      await b.press();
      await a.confirm();
      await b.confirm();
      await svc.answer();
      await composeIn(b);
      svc.list();
      await composeIn(b);
      await composeIn(a);
    }],
    ['A and B press, A confirms and its answer is lost, B confirms, both press again', async (a, b, svc) => {
      await a.press();
      await b.press();
      await a.confirm();
      await svc.answer(true);
      await b.confirm();
      await composeIn(b);
      await svc.answer();
      await composeIn(a);
      await composeIn(b);
    }],
    ['A confirms and its answer is lost, B presses and confirms', async (a, b, svc) => {
      await composeIn(a);
      await svc.answer(true);
      await composeIn(b);
      await svc.answer();
      await composeIn(a);
      svc.list();
      await composeIn(a);
    }],
    ['A confirms, B opens while A sends and presses, A answered in time and the film not listed, both press again', async (a, b, svc) => {
      await composeIn(a);
      await composeIn(b);
      await svc.answer();
      await composeIn(a);
      await composeIn(b);
    }],
    ['A confirms and its answer is lost, A reloads, B presses and confirms, A presses again', async (a, b, svc, reopen) => {
      await composeIn(a);
      await svc.answer(true);
      a.close();
      const again = await reopen();
      await composeIn(b);
      await svc.answer();
      await composeIn(again);
    }],
    ['A confirms, A reloads while its answer is on its way, B presses and confirms, A presses again', async (a, b, svc, reopen) => {
      await composeIn(a);
      a.close();
      const again = await reopen();
      await composeIn(b);
      await composeIn(again);
      await svc.answer();
      await svc.answer();
    }],
    // The drama has no production yet; both windows read the productions before either created one.
    ['A creates the production and confirms, B, which read no production, presses and confirms', async (a, b, svc) => {
      await composeIn(a);
      await composeIn(b);
      await svc.answer();
      await composeIn(b);
    }, 'none'],
  ])('%s: one film', async (_case, script, productions = 'one') => {
    const svc = filmService(productions);
    const a = await openWindow();
    const b = await openWindow();
    await script(a, b, svc, openWindow);
    expect({ films: svc.films(), created: svc.productionsCreated() }).toEqual({ films: 1, created: productions === 'none' ? 1 : 0 });
  }, 60_000);

  // A window closed while sending its film, without unloading (its process killed): its mark holds
  // Compose film back here until its time limit, and no longer: the view is woken as it expires,
  // between two reads of the job list, and the same compose is then sent again under its receipt.
  it('a film another window was sending when it closed frees Compose film here as its time limit passes', async () => {
    const receipt = crypto.randomUUID();
    const svc = filmService();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const compose = { productionId: PRODUCTION, selections: readyClips.map((c) => ({ segmentId: c.segmentId, assetId: c.assetId })), receipt, maximum: 8, film: '' };
    writeKeptRecord(COMPOSES_KEY, DRAMA, { film: { id: crypto.randomUUID(), receipt: compose, sending: { page: 'closed-page', until: Date.now() + 20_000 } } });
    show(<MediaStudioView route={{ view: 'media' }} />);
    for (const name of ['My productions', /Night shift/]) {
      await step(50);
      fireEvent.click(screen.getByRole('button', { name }));
    }
    await step(50);
    const button = screen.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await step(19_000);
    expect(button.disabled).toBe(true);
    await step(1_500);
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    await step(50);
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
    await step(50);
    expect(svc.calls.filter((c) => c.path.endsWith('/compose')).map((c) => (c.body as { receipt: string }).receipt)).toEqual([receipt]);
  });

});
