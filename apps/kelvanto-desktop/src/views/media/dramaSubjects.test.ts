import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkDramaDocument } from './rules';
import {
  ACCEPTED_DRAFT_OPTIONS, SETTINGS_UNAVAILABLE, SUBJECT_IMAGE_RULE, SUBJECT_VOICE_RULE, currentSubjects, dramaAssetType, followRegistrationEvents,
  latestVersion, mergeRegistrations, parseAssetEcho, parseAssetState, parseDraftAnswer, parseDraftOptions, parseRegistrationAnswer,
  parseRegistrationList, parseSubjectAnswer, parseSubjectList, subjectFileProblem, type Registration, type Subject,
} from './dramaSubjects';

const ID = '0b6b8c1e-1111-4222-8333-444455556666';
const OTHER = '7d1f2a3b-5555-4666-8777-888899990000';
const ASSET = 'a1b2c3d4-0000-4111-8222-333344445555';
const SHA = 'ab'.repeat(32);
const invalidAnswer = expect.objectContaining({ code: 'drama_response_invalid', message: 'Invalid cloud production response' });

const image = { assetId: ASSET, mimeType: 'image/png', bytes: 6880, sha256: SHA };
const subjectDoc = (over: Record<string, unknown> = {}, value: Record<string, unknown> = {}) => ({
  schemaVersion: 1, kind: 'subject', id: ID, revision: 1,
  value: { name: 'Captain Ye', role: 'character', description: 'Oilskin coat', image, voice: null, previousId: null, lifecycle: 'active', ...value },
  ...over,
});

describe('audio type normalisation', () => {
  it.each([
    ['take.mp3', 'audio/mp3', 'audio/mpeg'],
    ['take.wav', 'audio/x-wav', 'audio/wav'],
    ['take.wav', 'audio/wave', 'audio/wav'],
    ['take.wav', 'audio/vnd.wave', 'audio/wav'],
    ['take.mp3', '', 'audio/mpeg'],
    ['TAKE.WAV', 'application/octet-stream', 'audio/wav'],
    ['take.mp3', 'Audio/MP3; charset=binary', 'audio/mpeg'],
    ['take.m4a', '', 'application/octet-stream'],
    ['take.ogg', 'application/octet-stream', 'application/octet-stream'],
    ['face.png', 'image/png', 'image/png'],
    ['take.wav', 'audio/mpeg', 'audio/mpeg'],
  ])('%s announced as %j is %s', (name, type, want) => expect(dramaAssetType(name, type)).toBe(want));

  it.each([
    [{ name: 'face.png', type: 'image/png', size: 10 * 1024 * 1024 }, 'image', null],
    [{ name: 'face.png', type: 'image/png', size: 10 * 1024 * 1024 + 1 }, 'image', SUBJECT_IMAGE_RULE],
    [{ name: 'face.gif', type: 'image/gif', size: 100 }, 'image', SUBJECT_IMAGE_RULE],
    [{ name: 'face.png', type: 'image/png', size: 0 }, 'image', SUBJECT_IMAGE_RULE],
    [{ name: 'voice.wav', type: 'audio/x-wav', size: 100 }, 'voice', null],
    [{ name: 'voice.mp3', type: '', size: 100 }, 'voice', null],
    [{ name: 'voice.m4a', type: 'audio/mp4', size: 100 }, 'voice', SUBJECT_VOICE_RULE],
  ] as const)('%j as %s', (file, use, want) => expect(subjectFileProblem(file, use)).toBe(want));
});

describe('draft image settings', () => {
  it.each(ACCEPTED_DRAFT_OPTIONS.map((o) => [o]))('accepts %j', (options) => {
    expect(parseDraftOptions({ schemaVersion: 1, options })).toEqual(options);
  });

  it.each([
    ['another model', { schemaVersion: 1, options: { ...ACCEPTED_DRAFT_OPTIONS[0], model: 'other' } }],
    ['the first size with the second quality', { schemaVersion: 1, options: { ...ACCEPTED_DRAFT_OPTIONS[0], quality: ACCEPTED_DRAFT_OPTIONS[1]!.quality } }],
    ['no quality', { schemaVersion: 1, options: { model: ACCEPTED_DRAFT_OPTIONS[0]!.model, size: ACCEPTED_DRAFT_OPTIONS[0]!.size } }],
    ['schema 2', { schemaVersion: 2, options: ACCEPTED_DRAFT_OPTIONS[0] }],
    ['no options', { schemaVersion: 1 }],
    ['not an object', 'settings'],
  ])('refuses %s', (_name, body) => expect(() => parseDraftOptions(body)).toThrow(SETTINGS_UNAVAILABLE));
});

describe('subject answers', () => {
  it('reads a subject document that echoes the id and the version it replaces', () => {
    const subject = parseSubjectAnswer(subjectDoc({}, { previousId: OTHER }), { id: ID, previousId: OTHER });
    expect(subject).toMatchObject({ id: ID, name: 'Captain Ye', previousId: OTHER, image });
  });

  it.each([
    ['another id', subjectDoc({ id: OTHER })],
    ['schema 2', subjectDoc({ schemaVersion: 2 })],
    ['no schema', subjectDoc({ schemaVersion: undefined })],
    ['an upper-case id', subjectDoc({ id: ID.toUpperCase() })],
    ['revision 2', subjectDoc({ revision: 2 })],
    ['another kind', subjectDoc({ kind: 'asset' })],
    ['another replaced version', subjectDoc({}, { previousId: ID })],
    ['an image without digest', subjectDoc({}, { image: { ...image, sha256: 'x' } })],
    ['an upper-case image id', subjectDoc({}, { image: { ...image, assetId: ASSET.toUpperCase() } })],
    ['an unknown role', subjectDoc({}, { role: 'narrator' })],
  ])('refuses %s', (_name, body) => {
    expect(() => parseSubjectAnswer(body, { id: ID, previousId: OTHER })).toThrow(invalidAnswer);
  });

  it('refuses a list that repeats a subject', () => {
    const { schemaVersion: _, ...doc } = subjectDoc();
    expect(() => parseSubjectList({ schemaVersion: 1, subjects: [doc, doc] })).toThrow(invalidAnswer);
  });
});

describe('asset answers', () => {
  const sent = { name: 'take.wav', type: 'audio/wav', size: 512, sha256: SHA, purpose: 'subject-voice' };
  const echo = (over: Record<string, unknown> = {}) => ({
    schemaVersion: 1, asset: { id: ASSET, name: 'take.wav', mimeType: 'audio/wav', bytes: 512, sha256: SHA, purpose: 'subject-voice', ...over },
  });

  it('accepts the echo of the file sent', () => expect(parseAssetEcho(echo(), sent).id).toBe(ASSET));

  it.each([
    ['another name', echo({ name: 'renamed-take.wav' })],
    ['another size', echo({ bytes: 511 })],
    ['the type before normalisation', echo({ mimeType: 'audio/x-wav' })],
    ['another digest', echo({ sha256: 'cd'.repeat(32) })],
    ['another purpose', echo({ purpose: 'draft-view' })],
    ['an upper-case id', echo({ id: ASSET.toUpperCase() })],
    ['schema 2', { ...echo(), schemaVersion: 2 }],
  ])('refuses %s', (_name, body) => expect(() => parseAssetEcho(body, sent)).toThrow(invalidAnswer));

  it.each([
    [{ schemaVersion: 1, id: ASSET, state: 'prepared' }, 'prepared', true],
    [{ schemaVersion: 1, id: OTHER, state: 'prepared' }, 'prepared', false],
    [{ schemaVersion: 1, id: ASSET, state: 'deleted' }, 'prepared', false],
    [{ id: ASSET, state: 'deleted' }, 'deleted', false],
  ] as const)('%j answering %s: %s', (body, state, ok) => {
    const run = () => parseAssetState(body, ASSET, state);
    if (ok) expect(run).not.toThrow();
    else expect(run).toThrow(invalidAnswer);
  });
});

describe('draft answers', () => {
  it('reads a ready draft with its image', () => {
    expect(parseDraftAnswer({ schemaVersion: 1, draft: { id: ID, state: 'ready', asset: image } }, ID).image).toEqual(image);
  });

  it.each([
    ['another id', { schemaVersion: 1, draft: { id: OTHER, state: 'generating' } }],
    ['ready without an image', { schemaVersion: 1, draft: { id: ID, state: 'ready' } }],
    ['ready with a video', { schemaVersion: 1, draft: { id: ID, state: 'ready', asset: { ...image, mimeType: 'video/mp4' } } }],
    ['an unknown state', { schemaVersion: 1, draft: { id: ID, state: 'painting' } }],
  ])('refuses %s', (_name, body) => expect(() => parseDraftAnswer(body, ID)).toThrow(invalidAnswer));
});

const registration = (over: Partial<Registration> = {}): Registration => ({
  id: ID, subjectId: OTHER, state: 'queued', sequence: 1, cloudSubjectId: null, error: '', ...over,
});

describe('registrations', () => {
  it.each([
    ['another id', { schemaVersion: 1, registration: registration({ id: OTHER }) }],
    ['another subject', { schemaVersion: 1, registration: registration({ subjectId: ID }) }],
    ['schema 0', { schemaVersion: 0, registration: registration() }],
    ['an unknown state', { schemaVersion: 1, registration: { ...registration(), state: 'done' } }],
    ['no sequence', { schemaVersion: 1, registration: { ...registration(), sequence: undefined } }],
  ])('refuses an answer with %s', (_name, body) => {
    expect(() => parseRegistrationAnswer(body, { id: ID, subjectId: OTHER })).toThrow(invalidAnswer);
  });

  it('keeps a failed registration\'s reason scrubbed of addresses and credentials', () => {
    const failed = { ...registration(), state: 'failed', error: 'upload to https://10.0.0.1:9000/put?sig=1 refused; api_key=hunter2' };
    expect(parseRegistrationAnswer({ schemaVersion: 1, registration: failed }, { id: ID, subjectId: OTHER }).error)
      .toBe('upload to [redacted URL] refused; [redacted]');
  });

  it('keeps the snapshot furthest along, whatever order they arrive in', () => {
    const ready = registration({ state: 'ready', sequence: 4, cloudSubjectId: ASSET });
    const merged = mergeRegistrations([ready], [registration({ state: 'reviewing', sequence: 2 }), registration({ id: OTHER, subjectId: ID })]);
    expect(merged.find((r) => r.id === ID)).toEqual(ready);
    expect(merged.map((r) => r.id).sort()).toEqual([ID, OTHER].sort());
  });

  it('refuses a snapshot list that repeats a registration', () => {
    expect(() => parseRegistrationList({ schemaVersion: 1, registrations: [registration(), registration()] })).toThrow(invalidAnswer);
  });
});

describe('the registrations stream', () => {
  afterEach(() => vi.unstubAllGlobals());

  const streamOf = (text: string) =>
    vi.fn(async () => new Response(new Blob([text]).stream(), { status: 200, headers: { 'Content-Type': 'text/event-stream' } }));

  it('hands each valid frame on and stops at one that is not a snapshot list', async () => {
    const good = JSON.stringify({ schemaVersion: 1, registrations: [registration()] });
    vi.stubGlobal('fetch', streamOf(`data: ${good}\n\ndata: {"schemaVersion":1,"registrations":[{"id":"X"}]}\n\ndata: ${good}\n\n`));
    const seen: Registration[][] = [];
    await expect(followRegistrationEvents((list) => seen.push(list), new AbortController().signal)).rejects.toEqual(invalidAnswer);
    expect(seen).toEqual([[registration()]]);
  });

  it('treats a frame that is not JSON as an invalid answer', async () => {
    vi.stubGlobal('fetch', streamOf('data: {not json\n\n'));
    await expect(followRegistrationEvents(() => undefined, new AbortController().signal)).rejects.toEqual(invalidAnswer);
  });
});

describe('subject versions and the story link', () => {
  const version = (id: string, previousId: string | null): Subject => ({
    id, name: id, role: 'character', description: '', image, voice: null, previousId, lifecycle: 'active', createdAt: '',
  });
  const all = [version(ID, null), version(OTHER, ID), version(ASSET, OTHER)];

  it('follows replacements to the newest version and lists only current ones', () => {
    expect(latestVersion(all, ID)?.id).toBe(ASSET);
    expect(currentSubjects(all).map((s) => s.id)).toEqual([ASSET]);
  });

  it.each([
    [Array.from({ length: 100 }, () => ID), true],
    [Array.from({ length: 101 }, () => ID), false],
    [[ID.toUpperCase()], false],
  ])('a project linking %#', (storySubjects, ok) => {
    const doc = { id: ID, revision: 1, title: 'T', story: '', style: '', targetSeconds: 30, aspectRatio: '16:9', nativeAudio: true, segments: [], storySubjects };
    if (ok) expect(() => checkDramaDocument(doc)).not.toThrow();
    else expect(() => checkDramaDocument(doc)).toThrow(expect.objectContaining({ code: 'drama_invalid' }));
  });
});
