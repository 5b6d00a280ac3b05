// @vitest-environment jsdom
// Paid orders pressed in two windows of one computer: each window is the page loaded afresh (its
// own requests on their way, in memory), sharing only the local store and the service. The service
// answers slowly and lists what it made only after answering, so a confirmation opened in one
// window can be accepted after the other window's order was answered and listed.
import { act, cleanup, fireEvent, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeService, reply, signedIn, type Call } from '../viewTestKit';
import { DRAMA, dramaStudioAtRest } from './dramaTestService';


// Answers waiting for the test to let them go, in the order they were asked.
function heldAnswers() {
  const waiting: Array<() => void> = [];
  return {
    hold<T>(answer: () => T): Promise<T> {
      return new Promise((done) => waiting.push(() => done(answer())));
    },
    release: () => waiting.splice(0).forEach((go) => go()),
    count: () => waiting.length,
  };
}

const pause = (ms = 50) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

// Another window: the page's modules loaded afresh, the view `shown` of them (the studio unless
// said) in a container of its own.
async function studioWindow(shown: () => Promise<ReactElement> = async () => {
  const view = await import('./MediaStudioView');
  return <view.MediaStudioView route={{ view: 'media' }} />;
}) {
  vi.resetModules();
  const [kit, element] = await Promise.all([import('../viewTestKit'), shown()]);
  const page = kit.renderView(element, kit.testFrame({ status: signedIn({ connectors: ['media-studio'] }) }));
  return { ...within(page.container), container: page.container, events: page.events };
}

type Window = Awaited<ReturnType<typeof studioWindow>>;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('drama clips ordered in two windows', () => {
  // The clip service as documented: one clip per request id (sent again, the same intent is
  // answered), listed as soon as `listed` says so. Every batch's answer waits to be let go.
  // `ready`: the segments whose first clip is finished and listed from the start.
  function clipService(ready: string[] = []) {
    const answers = heldAnswers();
    const finished = ready.map((s, i) => ({ id: `dj-ready-${i + 1}`, kind: 'clip', state: 'ready', projectId: DRAMA, segmentId: s, assetId: `0b6b8c1e-000${i + 1}-4222-8333-444455556666` }));
    const made: Array<{ id: string; requestId: string; segmentId: string }> = [];
    let listed = false;
    const calls = fakeService({
      ...dramaStudioAtRest,
      'GET /v1/drama/productions': { schemaVersion: 1, productions: [] },
      [`GET /v1/drama/generations/${DRAMA}/estimate`]: { schemaVersion: 1, id: DRAMA, maximum: 12 },
      'GET /v1/drama/cloud/jobs': () => ({
        schemaVersion: 1, nextCursor: null,
        jobs: [...(listed ? made : []).map((m) => ({ id: m.id, kind: 'clip', state: 'queued', projectId: DRAMA, segmentId: m.segmentId, assetId: '' })), ...finished],
      }),
      'POST /v1/drama/cloud/intents/clip/batch': (call: Call) => {
        const requests = (call.body as { requests: Array<{ id: string; segmentId: string }> }).requests;
        const intents = requests.map((r) => {
          let clip = made.find((m) => m.requestId === r.id);
          if (!clip) made.push((clip = { id: `dj-${made.length + 1}`, requestId: r.id, segmentId: r.segmentId }));
          return { id: clip.id, requestId: r.id, segmentId: r.segmentId, jobId: clip.id };
        });
        return answers.hold(() => ({ schemaVersion: 1, intents, rejected: [] }));
      },
    });
    const perSegment = () => ['s1', 's2'].map((s) => made.filter((m) => m.segmentId === s).length);
    return { calls, answers, perSegment, list: () => { listed = true; } };
  }

  const openDrama = async (w: Window) => {
    fireEvent.click(await w.findByRole('button', { name: 'My productions' }));
    fireEvent.click(await w.findByRole('button', { name: /Night shift/ }));
    await w.findByRole('heading', { name: 'Film' });
  };
  const creditsIn = async (w: Window) => within(await w.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' });

  // Window A orders clips; window B, whose list does not show them yet, presses the same button
  // while A's order is on its way (or before A pressed), and its confirmation stays open. A's order
  // is answered and listed (A reads the list at once); B's confirmation is accepted then. The clips
  // B asked for are those A's order made: B must order none of them again.
  const first = (w: Window) => {
    const segment = w.container.querySelector('[data-drama-segment="1"]');
    if (segment === null) throw new Error('the first segment is not shown yet');
    return segment as HTMLElement;
  };
  const generateClips = async (w: Window) => w.findByRole('button', { name: /Generate clips|Generating/ });
  const regenerate = async (w: Window) => within(await waitFor(() => first(w))).findByRole('button', { name: 'Regenerate' });
  it.each([
    ['Generate clips', 'while the first window\'s order was on its way', false, [] as string[], [1, 1], generateClips],
    ['Regenerate', 'while the first window\'s order was on its way', false, ['s1', 's2'], [1, 0], regenerate],
    ['Generate clips', 'before the first window pressed', true, [] as string[], [1, 1], generateClips],
    ['Regenerate', 'before the first window pressed', true, ['s1', 's2'], [1, 0], regenerate],
  ])('%s pressed in a second window %s, confirmed after that order was answered and listed, orders no segment twice', async (_case, _when, bFirst, ready, once, button) => {
    const service = clipService(ready);
    const a = await studioWindow();
    await openDrama(a);
    const b = await studioWindow();
    await openDrama(b);
    const pressInB = async () => {
      const pressB = await button(b) as HTMLButtonElement;
      if (pressB.disabled) return null;
      fireEvent.click(pressB);
      return creditsIn(b).catch(() => null);
    };
    let confirmB = bFirst ? await pressInB() : null;
    fireEvent.click(await button(a));
    fireEvent.click(await creditsIn(a));
    await waitFor(() => expect(service.answers.count()).toBe(1));
    if (!bFirst) confirmB = await pressInB();

    // A's order answered and, a moment later, listed: A's close read shows its clips, no longer
    // on their way.
    expect(a.container.querySelector('[data-clip-on-its-way]')).not.toBeNull();
    service.list();
    await act(async () => service.answers.release());
    await waitFor(() => expect(a.container.querySelector('[data-clip-on-its-way]')).toBeNull(), { timeout: 5000 });
    if (confirmB !== null) fireEvent.click(confirmB);
    await pause();
    await act(async () => service.answers.release());
    await pause();
    expect(service.perSegment()).toEqual(once);
  });
});

describe('talking orders in two windows', () => {
  const production = { id: 'prod-1', title: 'Noon brief', revision: 1, updatedAt: '', cover: null };
  const segmentIds = ['seg-1', 'seg-2'];
  const segments = segmentIds.map((id) => ({
    id, presenterId: 'p1', imageId: 'i1', narration: 'script', script: 'Good evening, here is the news.', voiceId: 'v-f', rate: 1, audio: null, movement: '', emotion: '', mode: 'std', chosenVersion: `ver-${id}`,
  }));
  const version = (id: string) => ({ id: `ver-${id}`, segmentId: id, assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null });

  // The talking service as documented: one operation per request id (sent again, the same one is
  // answered), listed as soon as `listed` says so; `finished`: every segment has a version, chosen.
  // Every submission's answer waits to be let go.
  function talkingService(finished: boolean) {
    const answers = heldAnswers();
    const made: Array<{ id: string; kind: string; segmentId: string; requestId: string }> = [];
    let listed = false;
    const shown = (kind: string) => (listed ? made : []).filter((o) => o.kind === kind);
    fakeService({
      'GET /v1/talking/projects/prod-1/workspace': { schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 3, segments: segments.map((s) => (finished ? s : { ...s, chosenVersion: '' })) } },
      'POST /v1/talking/projects/prod-1/workspace': (call: Call) => {
        const body = call.body as { expectedRevision: number; segments: unknown[] };
        return { schemaVersion: 1, workspace: { projectId: 'prod-1', revision: body.expectedRevision + 1, segments: body.segments } };
      },
      'GET /v1/talking/presenters': { schemaVersion: 1, presenters: [] },
      'GET /v1/talking/projects/prod-1/versions': { schemaVersion: 1, versions: finished ? segmentIds.map(version) : [] },
      'GET /v1/talking/projects/prod-1/operations': () => ({ schemaVersion: 1, operations: (listed ? made : []).map((o) => ({ ...o, state: 'processing' })) }),
      'GET /v1/talking/projects/prod-1/compositions': () => ({ schemaVersion: 1, compositions: shown('compose').map((f) => ({ id: f.id, state: 'processing' })) }),
      'POST /v1/talking/projects/prod-1/operations': (call: Call) => {
        const { requestId, kind, segmentId = '' } = call.body as { requestId: string; kind: string; segmentId?: string };
        let op = made.find((o) => o.requestId === requestId);
        if (!op) made.push((op = { id: `op-${made.length + 1}`, kind, segmentId, requestId }));
        const answer = { schemaVersion: 1, operation: { ...op, state: 'processing' } };
        return answers.hold(() => answer);
      },
    });
    const count = (kind: string, segmentId = '') => made.filter((o) => o.kind === kind && o.segmentId === segmentId).length;
    return { answers, made: (kind: string) => (kind === 'compose' ? [count('compose')] : segmentIds.map((id) => count('segment', id))), list: () => { listed = true; } };
  }

  const talkingWindow = () => studioWindow(async () => {
    const view = await import('./TalkingProduction');
    return <view.TalkingProduction project={production} config={null} />;
  });

  const creditsIn = async (w: Window) => within(await w.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' });

  // Window A orders; window B, whose list does not show it yet, presses the same button while A's
  // order is on its way (or before A pressed), and its confirmation stays open. A's order is
  // answered and listed; B's confirmation is accepted then: what it asks for is being made, so B
  // must not order it again.
  it.each([
    ['a film', 'while the first window\'s order was on its way', false, 'Compose complete film', true, 'compose', [1]],
    ['a batch of unfinished segments', 'while the first window\'s order was on its way', false, 'Generate unfinished / changed segments', false, 'segment', [1, 1]],
    ['a film', 'before the first window pressed', true, 'Compose complete film', true, 'compose', [1]],
    ['a batch of unfinished segments', 'before the first window pressed', true, 'Generate unfinished / changed segments', false, 'segment', [1, 1]],
  ])('%s asked for in a second window %s, confirmed after that order was answered and listed, is not ordered a second time', async (_case, _when, bFirst, name, finished, kind, once) => {
    const service = talkingService(finished);
    // The button once the production is read (it takes presses then, unless held back: a button
    // held back for another window's order stays so, and is not waited for longer).
    const offered = async (w: Window) => {
      const button = await w.findByRole('button', { name: new RegExp(`${name}|Generating`) }) as HTMLButtonElement;
      await waitFor(() => expect(button.disabled).toBe(false), { timeout: 3000 }).catch(() => undefined);
      return button;
    };
    const a = await talkingWindow();
    const b = await talkingWindow();
    // Held back, or refused without a confirmation, B orders nothing: that is sound too.
    const pressInB = async () => {
      const button = await offered(b);
      if (button.disabled) return null;
      fireEvent.click(button);
      return creditsIn(b).catch(() => null);
    };
    let confirmB = bFirst ? await pressInB() : null;
    fireEvent.click(await offered(a));
    fireEvent.click(await creditsIn(a));
    await waitFor(() => expect(service.answers.count()).toBeGreaterThan(0));
    if (!bFirst) confirmB = await pressInB();

    // A's order answered and listed: A's read after its answer shows it, no longer on its way.
    service.list();
    while (service.answers.count() > 0) await act(async () => service.answers.release());
    await waitFor(() => expect(a.queryByRole('button', { name: 'Generating' })).toBeNull(), { timeout: 5000 });
    if (confirmB !== null) fireEvent.click(confirmB);
    for (let turn = 0; turn < 3; turn += 1) {
      await pause();
      await act(async () => service.answers.release());
    }
    expect(service.made(kind)).toEqual(once);
  });
});

describe('canvas edits run in two windows', () => {
  const asset = { assetId: 'src-photo', bytes: 9, mimeType: 'image/png', sha256: null };
  // A stored canvas: a photo and a "Relight" edit of it waiting to run. The service keeps the
  // canvas as saved (a save on an older revision is refused) and starts one job per request id.
  function canvasService() {
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
    let project = {
      id: 'cv-1', title: 'Spring launch', revision: 2,
      nodes: [
        { id: 'n-photo', kind: 'image', label: 'photo.png', x: 0, y: 0, asset } as Record<string, unknown>,
        { id: 'n-relit', kind: 'image', label: 'Relight', x: 260, y: 40, edit: { tool: 'Relight', state: 'pending' } },
      ],
      edges: [{ id: 'e-1', source: 'n-photo', target: 'n-relit' }],
    };
    const jobs = new Map<string, string>();
    fakeService({
      'GET /v1/talking/config': { schemaVersion: 1, voices: [], modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 },
      'GET /v1/talking-productions': { schemaVersion: 1, projects: [] },
      'GET /v1/drama/documents': { schemaVersion: 1, documents: [] },
      'GET /v1/media/operations': { operations: [] },
      'GET /v1/commercial-canvas/status': { schemaVersion: 1, storage: 'host' },
      'GET /v1/commercial-canvas/projects': () => ({ schemaVersion: 1, projects: [{ id: 'cv-1', title: 'Spring launch', revision: project.revision }] }),
      'GET /v1/commercial-canvas/projects/cv-1': () => ({ schemaVersion: 1, project }),
      'PUT /v1/commercial-canvas/projects/cv-1': (call: Call) => {
        const body = call.body as { project: typeof project; requestId: string };
        if (body.project.revision !== project.revision) return reply(409, { error: 'The canvas changed since it was read.' });
        project = { ...body.project, revision: body.project.revision + 1 };
        return { schemaVersion: 1, acknowledgedRevision: project.revision, requestId: body.requestId };
      },
      'POST /v1/media/jobs': (call: Call) => {
        const requestId = (call.body as { requestId: string }).requestId;
        if (!jobs.has(requestId)) jobs.set(requestId, `j-${jobs.size + 1}`);
        return { job: { id: jobs.get(requestId), requestId, operation: 'canvas-image-edit', status: 'queued', outputs: [] } };
      },
      'GET /v1/media/jobs': () => ({ jobs: [...jobs].map(([requestId, id]) => ({ id, requestId, operation: 'canvas-image-edit', status: 'running', outputs: [] })) }),
    });
    return { started: () => jobs.size, stored: () => project };
  }

  // A window opened while another shows the canvas opens on it too.
  const openCanvas = async (w: Window) => {
    const shown = await w.findByRole('button', { name: /Open creation canvas|Run edits/ });
    if (shown.textContent?.includes('Run edits')) return;
    fireEvent.click(shown);
    fireEvent.click(await w.findByRole('button', { name: /Spring launch/ }));
    await w.findByRole('button', { name: /Run edits/ });
  };
  const runEdits = async (w: Window) => {
    fireEvent.click(await w.findByRole('button', { name: 'Run edits (1)' }));
    fireEvent.click(within(await w.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
  };

  // Both windows show the Relight edit waiting; window B has an unsaved change of its own. Window A
  // runs the edit, and its board is saved with the edit running; B is told the canvas was saved
  // in another window. "Run edits" in B then asks for the same edit of the same node: it must not
  // start (and charge) it a second time.
  it('an edit run in one window is not started again by Run edits in a window with unsaved changes', async () => {
    const service = canvasService();
    const a = await studioWindow();
    await openCanvas(a);
    const b = await studioWindow();
    await openCanvas(b);
    fireEvent.click(b.getAllByRole('button', { name: /^Add .* node$/ })[0]!);

    await runEdits(a);
    await waitFor(() => expect(service.stored().revision).toBe(3));
    expect(service.started()).toBe(1);
    act(() => b.events.emit('kelvanto:canvas-changed', { id: 'cv-1', revision: 3, requestId: 'req-elsewhere' }));
    await b.findByText('This canvas was saved in another window.');

    const again = b.queryByRole('button', { name: 'Run edits (1)' }) as HTMLButtonElement | null;
    if (again !== null && !again.disabled) {
      await runEdits(b);
      await pause();
    }
    expect(service.started()).toBe(1);
  });
});
