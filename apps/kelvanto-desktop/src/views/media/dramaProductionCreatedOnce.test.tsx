// @vitest-environment jsdom
// A drama's production, created by "Compose film" in the first window that presses it, when the
// service lists a new production only a while after answering its creation: another window that
// reads the productions in between must not create a second one (the film would then be composed
// on one production and shown on neither, or twice).
import { act, cleanup, fireEvent, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { fakeService, signedIn, type Call } from '../viewTestKit';
import { DRAMA, dramaStudioAtRest } from './dramaTestService';

const readyClips = ['s1', 's2'].map((s, i) => ({ id: `dj-ready-${i + 1}`, kind: 'clip', state: 'ready', projectId: DRAMA, segmentId: s, assetId: `0b6b8c1e-000${i + 1}-4222-8333-444455556666` }));

const pause = (ms = 60) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

// The drama service; a created production is listed only once `list` is called.
function productionService() {
  const created: Array<{ id: string; projectId: string; title: string; selections: unknown[] }> = [];
  let listed = 0;
  const estimate = { schemaVersion: 1, maximum: 8, receipt: '0b6b8c1e-7777-4222-8333-444455556666' };
  const calls = fakeService({
    ...dramaStudioAtRest,
    'GET /v1/drama/cloud/jobs': { schemaVersion: 1, nextCursor: null, jobs: readyClips },
    'GET /v1/drama/productions': () => ({ schemaVersion: 1, productions: created.slice(0, listed) }),
    'POST /v1/drama/productions': (call: Call) => {
      const { id, projectId, title } = call.body as { id: string; projectId: string; title: string };
      let p = created.find((c) => c.id === id);
      if (!p) created.push((p = { id, projectId, title, selections: [] }));
      return { schemaVersion: 1, production: p };
    },
    'PUT /v1/drama/productions/selections': (call: Call) => {
      const { productionId, selections } = call.body as { productionId: string; selections: unknown[] };
      const p = created.find((c) => c.id === productionId)!;
      p.selections = selections;
      return { schemaVersion: 1, production: p };
    },
  });
  // The estimate's path names the production: answered for whichever was created.
  const routed = globalThis.fetch;
  vi.stubGlobal('fetch', async (input: string | URL | Request, init?: RequestInit) => {
    const url = new URL(typeof input === 'string' || input instanceof URL ? input.toString() : input.url);
    const asked = /^\/v1\/drama\/productions\/([^/]+)\/estimate$/.exec(url.pathname);
    if (asked) {
      calls.push({ method: 'POST', path: url.pathname, body: null });
      return new Response(JSON.stringify({ ...estimate, id: decodeURIComponent(asked[1]!) }), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }
    return routed(input, init);
  });
  const estimated = () => calls.filter((c) => c.path.endsWith('/estimate')).map((c) => decodeURIComponent(c.path.split('/')[4]!));
  return { created: () => created.length, list: () => { listed = created.length; }, ids: () => created.map((p) => p.id), estimated };
}

async function studioWindow() {
  vi.resetModules();
  const [kit, view] = await Promise.all([import('../viewTestKit'), import('./MediaStudioView')]);
  const page = kit.renderView(<view.MediaStudioView route={{ view: 'media' }} />, kit.testFrame({ status: signedIn({ connectors: ['media-studio'] }) }));
  const w = within(page.container);
  fireEvent.click(await w.findByRole('button', { name: 'My productions' }));
  fireEvent.click(await w.findByRole('button', { name: /Night shift/ }));
  await w.findByRole('heading', { name: 'Film' });
  return w;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

it('Compose film in a second window, after the first window\'s production was created and before it is listed, creates no second production', async () => {
  const service = productionService();
  const a = await studioWindow();
  const b = await studioWindow();
  await pause();
  fireEvent.click(a.getByRole('button', { name: 'Compose film' }));
  await a.findByRole('dialog', { name: 'Credit confirmation' });
  expect(service.created()).toBe(1);
  // B read no production; the service has not listed A's yet.
  const press = b.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
  if (!press.disabled) fireEvent.click(press);
  await pause();
  service.list();
  await pause();
  expect(service.created()).toBe(1);
});

// "Compose film" pressed in a window, up to its credit confirmation.
const composeUpToConfirmation = async (w: Awaited<ReturnType<typeof studioWindow>>) => {
  const press = w.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement;
  expect(press.disabled).toBe(false);
  fireEvent.click(press);
  return w.findByRole('dialog', { name: 'Credit confirmation' });
};

it('the second window holds Compose film back until the first window\'s production is listed, then composes on that production', async () => {
  const service = productionService();
  const [a, b] = [await studioWindow(), await studioWindow()];
  await pause();
  await composeUpToConfirmation(a);
  expect((b.getByRole('button', { name: 'Compose film' }) as HTMLButtonElement).disabled).toBe(true);
  service.list();
  // Read again on the close beat, the production is B's too.
  await vi.waitFor(() => composeUpToConfirmation(b), { timeout: 5000, interval: 100 });
  expect(service.created()).toBe(1);
  expect(service.estimated()).toEqual([service.ids()[0], service.ids()[0]]);
});
