// @vitest-environment jsdom
// A talking film whose compose answer was lost, composed again after the chosen versions changed.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, networkDown, renderView, type Call } from '../viewTestKit';
import { TalkingProduction } from './TalkingProduction';

const production = { id: 'prod-1', title: 'Noon brief', revision: 1, updatedAt: '', cover: null };
const segment = {
  id: 'seg-1', presenterId: 'p1', imageId: 'i1', narration: 'script', script: 'Good evening, here is the news.', voiceId: 'v-f', rate: 1, audio: null, movement: '', emotion: '', mode: 'std', chosenVersion: 'ver-1',
};
const version = (id: string) => ({ id, segmentId: 'seg-1', assetId: `a-${id}`, width: 1920, height: 1080, mimeType: 'video/mp4', bytes: 10, sha256: 'b'.repeat(64), inputs: null });

// "Compose complete film" once it takes presses, confirmed.
const composeConfirmed = async () => {
  const button = await screen.findByRole('button', { name: 'Compose complete film' }) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  fireEvent.click(button);
  fireEvent.click(within(await screen.findByRole('dialog', { name: 'Credit confirmation' })).getByRole('button', { name: 'Confirm and start' }));
};

// The production shown, its film composed (the answer lost), version 2 chosen, composed again.
const composeLostThenVersion2 = async () => {
  renderView(<TalkingProduction project={production} config={null} />);
  await composeConfirmed();
  await screen.findByText(/The request did not complete/);
  const choice = await screen.findByRole('group', { name: 'Choose a version' });
  fireEvent.click(within(choice).getByRole('button', { name: 'Version 2' }));
  await within(choice).findByRole('button', { name: 'Version 2 · Selected' });
  await composeConfirmed();
};

// Each test a page of its own, on a local store of its own.
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('a talking film composed again after its answer was lost', () => {
  // The service makes one film per request id, from the versions first sent with it, and lists it
  // (ready) at once; the answer to the first compose is lost after the film was made.
  function filmService() {
    const films: Array<{ id: string; requestId: string; versions: string[] }> = [];
    let lose = true;
    fakeService({
      'GET /v1/talking/projects/prod-1/workspace': { schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 3, segments: [segment] } },
      'POST /v1/talking/projects/prod-1/workspace': (call: Call) => {
        const body = call.body as { expectedRevision: number; segments: unknown[] };
        return { schemaVersion: 1, workspace: { projectId: 'prod-1', revision: body.expectedRevision + 1, segments: body.segments } };
      },
      'GET /v1/talking/presenters': { schemaVersion: 1, presenters: [] },
      'GET /v1/talking/projects/prod-1/versions': { schemaVersion: 1, versions: [version('ver-1'), version('ver-2')] },
      'GET /v1/talking/projects/prod-1/operations': () => ({ schemaVersion: 1, operations: films.map((f) => ({ id: f.id, kind: 'compose', segmentId: '', state: 'ready', requestId: f.requestId })) }),
      'GET /v1/talking/projects/prod-1/compositions': () => ({ schemaVersion: 1, compositions: films.map((f) => ({ id: f.id, state: 'ready' })) }),
      'POST /v1/talking/projects/prod-1/operations': (call: Call) => {
        const { requestId, versions } = call.body as { requestId: string; versions: string[] };
        let film = films.find((f) => f.requestId === requestId);
        if (!film) films.push((film = { id: `op-${films.length + 1}`, requestId, versions }));
        if (lose) {
          lose = false;
          return networkDown();
        }
        return { schemaVersion: 1, operation: { id: film.id, kind: 'compose', segmentId: '', state: 'ready', requestId } };
      },
    });
    return { films };
  }

  // The first film (of version 1) is made and listed, its answer lost. The user then chooses
  // version 2 and composes again: either a film of version 2 is ordered, or the page says the film
  // it shows is the earlier request's, of the versions chosen then. Silently answering the changed
  // film with the earlier one leaves the user believing their film of version 2 is made.
  it('a film composed again with other versions after a lost answer is a new film, or the page says it is the earlier one', async () => {
    const { films } = filmService();
    await composeLostThenVersion2();
    await act(async () => { await new Promise((r) => setTimeout(r, 100)); });
    const said = screen.queryByText(/earlier (request|film)/i) !== null;
    const ofVersion2 = films.some((f) => f.versions.includes('ver-2'));
    expect({ ofVersion2, said }).toMatchObject(ofVersion2 ? { ofVersion2: true } : { said: true });
  });
});

describe('a talking film composed again with other versions, by whether its lost request is listed', () => {
  // One film per request id, made from the versions first sent with it; the first answer is lost.
  // `shown`: whether the operations list shows the film under its request id before the second press.
  function slowListing(shown: boolean) {
    const made: Array<{ id: string; requestId: string; versions: string[] }> = [];
    let answers = 0;
    fakeService({
      'GET /v1/talking/projects/prod-1/workspace': { schemaVersion: 1, workspace: { projectId: 'prod-1', revision: 3, segments: [segment] } },
      'POST /v1/talking/projects/prod-1/workspace': (call: Call) => ({ schemaVersion: 1, workspace: { projectId: 'prod-1', revision: (call.body as { expectedRevision: number }).expectedRevision + 1, segments: (call.body as { segments: unknown[] }).segments } }),
      'GET /v1/talking/presenters': { schemaVersion: 1, presenters: [] },
      'GET /v1/talking/projects/prod-1/versions': { schemaVersion: 1, versions: [version('ver-1'), version('ver-2')] },
      'GET /v1/talking/projects/prod-1/operations': () => ({ schemaVersion: 1, operations: (shown ? made : []).map((f) => ({ id: f.id, kind: 'compose', segmentId: '', state: 'ready', requestId: f.requestId })) }),
      'GET /v1/talking/projects/prod-1/compositions': () => ({ schemaVersion: 1, compositions: (shown ? made : []).map((f) => ({ id: f.id, state: 'ready' })) }),
      'POST /v1/talking/projects/prod-1/operations': (call: Call) => {
        const { requestId, versions } = call.body as { requestId: string; versions: string[] };
        const film = made.find((f) => f.requestId === requestId) ?? { id: `op-${made.length + 1}`, requestId, versions };
        if (!made.includes(film)) made.push(film);
        answers += 1;
        return answers === 1 ? networkDown() : { schemaVersion: 1, operation: { id: film.id, kind: 'compose', segmentId: '', state: 'processing', requestId } };
      },
    });
    return made;
  }

  it.each([
    ['listed under its request id: the second compose is a new film of the versions chosen now', true, [['ver-1'], ['ver-2']], false],
    ['not listed yet: the same request goes again, and the page says its film is of the versions chosen then', false, [['ver-1']], true],
  ])('%s', async (_case, shown, films, said) => {
    const made = slowListing(shown);
    await composeLostThenVersion2();
    await waitFor(() => expect(made.map((f) => f.versions)).toEqual(films));
    if (said) await screen.findByText(/The earlier request for this film was answered/);
    else {
      await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
      expect(screen.queryByText(/The earlier request for this film/)).toBeNull();
    }
  });
});
