import { describe, expect, it } from 'vitest';
import {
  MANIFEST_CAP, STORY_FILE_LIMIT, importStory, parseAppliedPlan, parseComposeAnswer, parseFilmEstimate, parseImportedStory, parseLocalFilms, parseManifestText,
  parseOutputState, parsePlans, parseProductionAnswer, type StoryPlan,
} from './dramaFilm';

const P = '0b6b8c1e-1111-4222-8333-444455556666';
const Q = '1c7c9d2f-2222-4333-8444-555566667777';
const A = '2d8d0e3a-3333-4444-8555-666677778888';
const SHA = 'a'.repeat(64);
const INVALID = { code: 'drama_response_invalid', message: 'Invalid cloud production response' };

const plan: StoryPlan = { id: Q, title: 'Three acts', summary: '', segments: [{ id: 's1', summary: 'Dusk', lines: [] }, { id: 's2', summary: 'Storm', lines: [] }] };
const project = (over: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  project: { id: P, revision: 4, title: 'Ferry', story: 'x', style: '', targetSeconds: 30, aspectRatio: '9:16', nativeAudio: true, segments: plan.segments, ...over },
});
const production = (over: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  production: { id: Q, projectId: P, title: 'Ferry', selections: [{ segmentId: 's1', assetId: A }], compositionJobId: null, output: 'visible', ...over },
});
const local = (over: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  compositions: [{ schemaVersion: 1, id: A, productionId: Q, title: 'Ferry', source: 'local', mimeType: 'video/mp4', bytes: 1024, sha256: SHA, ...over }],
});
const manifest = (over: Record<string, unknown> = {}) => JSON.stringify({ schemaVersion: 1, jobId: A, productionId: Q, assetId: A, canvas: '1080x1920', segments: [{ segmentId: 's1', assetId: A }], ...over });

describe('answers that do not validate are invalid cloud production responses', () => {
  it.each<[string, () => unknown]>([
    ['a story for another file', () => parseImportedStory({ schemaVersion: 1, name: 'other.txt', story: 'Dusk.' }, 'story.txt')],
    ['a story of schema 2', () => parseImportedStory({ schemaVersion: 2, name: 'story.txt', story: 'Dusk.' }, 'story.txt')],
    ['a story of 50,001 characters', () => parseImportedStory({ schemaVersion: 1, name: 'story.txt', story: 'x'.repeat(50_001) }, 'story.txt')],
    ['a story with a NUL', () => parseImportedStory({ schemaVersion: 1, name: 'story.txt', story: 'a\u0000b' }, 'story.txt')],
    ['plans of another project', () => parsePlans({ schemaVersion: 1, projectId: Q, revision: 1, plans: [] }, P)],
    ['a plan id in upper case', () => parsePlans({ schemaVersion: 1, projectId: P, revision: 1, plans: [{ ...plan, id: Q.toUpperCase() }] }, P)],
    ['a plan id twice', () => parsePlans({ schemaVersion: 1, projectId: P, revision: 1, plans: [plan, plan] }, P)],
    ['an applied plan at the same revision', () => parseAppliedPlan(project({ revision: 3 }), { projectId: P, revision: 3, plan })],
    ['an applied plan two revisions on', () => parseAppliedPlan(project({ revision: 5 }), { projectId: P, revision: 3, plan })],
    ['an applied plan of another project', () => parseAppliedPlan(project({ id: Q }), { projectId: P, revision: 3, plan })],
    ['an applied plan without its segments', () => parseAppliedPlan(project({ segments: [] }), { projectId: P, revision: 3, plan })],
    ['a production with another id', () => parseProductionAnswer(production({ id: A }), { id: Q })],
    ['a choice answered with another clip', () => parseProductionAnswer(production(), { id: Q, selections: [{ segmentId: 's1', assetId: P }] })],
    ['an estimate for another production', () => parseFilmEstimate({ schemaVersion: 1, id: A, maximum: 6, receipt: P }, Q)],
    ['an estimate without a receipt', () => parseFilmEstimate({ schemaVersion: 1, id: Q, maximum: 6 }, Q)],
    ['a compose answer starting a clip', () => parseComposeAnswer({ schemaVersion: 1, id: Q, job: { id: A, kind: 'clip', state: 'queued' } }, Q)],
    ['a manifest over 1 MiB', () => parseManifestText(manifest({ pad: 'x'.repeat(MANIFEST_CAP) }), { key: 'jobId', value: A })],
    ['a manifest of another job', () => parseManifestText(manifest(), { key: 'jobId', value: P })],
    ['a manifest that is not JSON', () => parseManifestText('{', { key: 'jobId', value: A })],
    ['a film of 0 bytes', () => parseLocalFilms(local({ bytes: 0 }))],
    ['a film of 512 MiB + 1', () => parseLocalFilms(local({ bytes: 512 * 1024 * 1024 + 1 }))],
    ['a film that is not MP4', () => parseLocalFilms(local({ mimeType: 'video/webm' }))],
    ['a film record of schema 2', () => parseLocalFilms(local({ schemaVersion: 2 }))],
    ['hide answered as visible', () => parseOutputState({ schemaVersion: 1, kind: 'composition', id: A, state: 'visible' }, { kind: 'composition', id: A, action: 'hide' })],
    ['delete answered as hidden', () => parseOutputState({ schemaVersion: 1, kind: 'composition', id: A, state: 'hidden' }, { kind: 'composition', id: A, action: 'delete' })],
    ['an action on another output', () => parseOutputState({ schemaVersion: 1, kind: 'composition', id: P, state: 'hidden' }, { kind: 'composition', id: A, action: 'hide' })],
  ])('%s', (_name, run) => {
    expect(run).toThrow(expect.objectContaining(INVALID));
  });
});

describe('answers that validate', () => {
  it('keeps the imported story and the plans', () => {
    expect(parseImportedStory({ schemaVersion: 1, name: 'story.txt', story: 'x'.repeat(50_000) }, 'story.txt')).toHaveLength(50_000);
    expect(parsePlans({ schemaVersion: 1, projectId: P, revision: 3, plans: [plan] }, P)).toEqual({ revision: 3, plans: [plan] });
    expect(parseAppliedPlan(project(), { projectId: P, revision: 3, plan }).revision).toBe(4);
  });

  it.each([1, 512 * 1024 * 1024])('accepts a film of %i bytes', (bytes) => {
    expect(parseLocalFilms(local({ bytes }))[0]).toMatchObject({ id: A, bytes, sha256: SHA, productionId: Q });
  });

  it.each([['hide', 'hidden'], ['restore', 'visible'], ['delete', 'deleted']] as const)('%s leads to %s', (action, state) => {
    expect(parseOutputState({ schemaVersion: 1, kind: 'composition', id: A, state }, { kind: 'composition', id: A, action })).toBe(state);
  });

  it('reads a manifest of exactly the film asked for', () => {
    expect(parseManifestText(manifest(), { key: 'jobId', value: A })).toEqual({ productionId: Q, assetId: A, canvas: '1080x1920', segments: [{ segmentId: 's1', assetId: A }] });
    expect(parseFilmEstimate({ schemaVersion: 1, id: Q, maximum: 6, receipt: P }, Q)).toEqual({ maximum: 6, receipt: P });
  });
});

describe('story files', () => {
  it.each([['an empty file', 0], ['a file beyond any 50,000-character story', STORY_FILE_LIMIT + 1]])('refuses %s before sending', async (_name, size) => {
    const file = new File([new Uint8Array(size)], 'story.txt', { type: 'text/plain' });
    await expect(importStory(file)).rejects.toMatchObject({ status: 400, code: 'drama_invalid', message: 'Invalid or oversized short-drama text.' });
  });
});
