import { serviceTextOf } from '../../ui/ServiceText';
import { describe, expect, it } from 'vitest';
import { taskRows } from './tasks';
import { ProductRequestError } from '../../api/errors';
import {
  audioUploadFailure, checkDramaDocument, dramaClipTargets, dramaJobStatus, checkSegments, compositionCanvas, decodeToolCache, describeCanvas, encodeToolCache, filterResults,
  nextPollDelay, pageWindow, PRESENTER_IN_USE, presenterDeleteFailure, presenterImageFits, segmentReasons, sha256Hex, talkingJobStatus,
  talkingResults, taskFileName, toolResults, uploadKind, verifyMedia, type ResultFilter, type Segment,
} from './rules';
import {
  InvalidAnswerError, MEDIA_LOAD_FAILED, SOURCE_UPLOAD_FAILED, checkPreparedImage, mediaSourceType, parseCanvasSave, parseCanvasUpload,
  parseCapacity, parseClipBatch, parseCreatedTalkingProject, parseDramaProjectAnswer, parseEstimate, parseDeleteAnswer, parseJob, parseJobAnswer, parseMediaFrame, parseOperations,
  parseSourceDuration, parseSourceEcho, parseTalkingConfig, parseUploadAnswer, readAllPages, type Operation,
} from './validate';

const UUID = '0b6b8c1e-1111-4222-8333-444455556666';
const doc = (over: Record<string, unknown> = {}) => ({
  id: UUID, revision: 1, title: 'Night shift', story: 'A story', style: '', targetSeconds: 30, aspectRatio: '16:9', nativeAudio: true,
  segments: [{ id: 's1', shots: [{ id: 'h1' }], lines: [{ id: 'l1' }] }], updatedAt: '2026-12-13T10:00:00Z', ...over,
});

describe('drama document bounds', () => {
  it.each([
    ['101 segments', { segments: Array.from({ length: 101 }, (_, i) => ({ id: `s${i}` })) }, 'Invalid or oversized short-drama collection.'],
    ['a 201-character title', { title: 'x'.repeat(201) }, 'Invalid or oversized short-drama text.'],
    ['a target of 2 s', { targetSeconds: 2 }, 'Invalid short-drama duration or revision.'],
    ['a target of 301 s', { targetSeconds: 301 }, 'Invalid short-drama duration or revision.'],
    ['the ratio 4:3', { aspectRatio: '4:3' }, 'Invalid short-drama output settings.'],
    ['a NUL in the story', { story: 'a\u0000b' }, 'Invalid or oversized short-drama text.'],
    ['a repeated shot id', { segments: [{ id: 's1', shots: [{ id: 's1' }] }] }, 'Invalid short-drama identity.'],
    ['an upper-case id', { id: UUID.toUpperCase() }, 'Invalid short-drama identity.'],
  ])('refuses %s', (_name, over, message) => {
    expect(() => checkDramaDocument(doc(over))).toThrow(expect.objectContaining({ status: 400, code: 'drama_invalid', message }));
  });

  it.each([
    ['100 segments, 200 characters, 3 and 300 s', { segments: Array.from({ length: 100 }, (_, i) => ({ id: `s${i}` })), title: 'x'.repeat(200), targetSeconds: 3 }],
    ['300 s and 1:1', { targetSeconds: 300, aspectRatio: '1:1' }],
  ])('accepts %s', (_name, over) => expect(() => checkDramaDocument(doc(over))).not.toThrow());
});

describe('answers', () => {
  const clip = (id: string) => ({ id, projectId: UUID, projectRevision: 3, segmentId: `seg-${id}`, mode: 'std' as const });
  const sent = [clip('a'), clip('b'), clip('c')];
  it.each([
    ['one intent short', { intents: [{ requestId: 'a' }, { requestId: 'b' }], rejected: [] }, false],
    ['one intent short, no rejections field', { intents: [{ requestId: 'a' }, { requestId: 'b' }] }, false],
    ['a request answered twice', { intents: [{ requestId: 'a' }, { requestId: 'b' }], rejected: [{ requestId: 'b', code: 'drama_busy' }] }, false],
    ['a stranger', { intents: [{ requestId: 'a' }, { requestId: 'b' }, { requestId: 'z' }], rejected: [] }, false],
    ['a rejection without a drama code', { intents: [{ requestId: 'a' }, { requestId: 'b' }], rejected: [{ requestId: 'c', code: 'busy' }] }, false],
    ['two intents and a rejection', { intents: [{ requestId: 'a' }, { requestId: 'b' }], rejected: [{ requestId: 'c', code: 'drama_busy' }] }, true],
  ])('clip batch: %s', (_name, body, ok) => {
    if (ok) expect(parseClipBatch(body, sent).rejected).toHaveLength(1);
    else expect(() => parseClipBatch(body, sent)).toThrow(expect.objectContaining({ code: 'drama_response_invalid', message: 'Invalid cloud production response' }));
  });

  const file = { name: 'clip.mp4', type: 'video/mp4', size: 1234 };
  const echo = (over: Record<string, unknown>) => ({ source: { id: 'src-1', name: 'clip.mp4', mimeType: 'video/mp4', bytes: 1234, sha256: 'a'.repeat(64), ...over } });
  it.each([
    ['another name', echo({ name: 'other.mp4' }), false],
    ['another size', echo({ bytes: 1233 }), false],
    ['another type', echo({ mimeType: 'video/webm' }), false],
    ['no id', echo({ id: '' }), false],
    ['the same file', echo({}), true],
  ])('source echo with %s', (_name, body, ok) => {
    if (ok) expect(parseSourceEcho(body, file).id).toBe('src-1');
    else expect(() => parseSourceEcho(body, file)).toThrow(SOURCE_UPLOAD_FAILED);
  });

  it.each([
    ['clip.MOV', '', 'video/quicktime'], ['talk.m4a', 'audio/x-m4a', 'audio/mp4'], ['a.mpg', '', 'video/mpeg'],
    ['notes.bin', 'text/plain', 'text/plain'], ['noext', '', 'application/octet-stream'],
  ])('source type of %s (%s) is %s', (name, type, want) => expect(mediaSourceType(name, type)).toBe(want));

  it.each([
    [{ sourceId: 's', duration: 12.5 }, 12.5], [{ sourceId: 't', duration: 12.5 }, null], [{ sourceId: 's', duration: 0 }, null], [{ sourceId: 's' }, null],
  ])('upscale duration %j', (body, want) => {
    if (want === null) expect(() => parseSourceDuration(body, 's')).toThrow('Could not verify video duration');
    else expect(parseSourceDuration(body, 's')).toBe(want);
  });

  const sha = 'b'.repeat(64);
  it.each([
    ['another digest', { asset: { id: 'a1', sha256: 'c'.repeat(64), bytes: 10, mimeType: 'image/png' } }, false],
    ['another size', { asset: { id: 'a1', sha256: sha, bytes: 11, mimeType: 'image/png' } }, false],
    ['the digest and size sent', { asset: { id: 'a1', sha256: sha, bytes: 10, mimeType: 'image/png' } }, true],
  ])('talking upload with %s', (_name, body, ok) => {
    if (ok) expect(parseUploadAnswer(body, { sha256: sha, size: 10 }).id).toBe('a1');
    else expect(() => parseUploadAnswer(body, { sha256: sha, size: 10 })).toThrow(InvalidAnswerError);
  });

  it.each([
    ['schema 2', { schemaVersion: 2, voices: [], modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }, false],
    ['an unknown mode', { schemaVersion: 1, voices: [], modes: ['ultra'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }, false],
    ['a voice without a name', { schemaVersion: 1, voices: [{ id: 'v', language: 'zh' }], modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }, false],
    ['a good configuration', { schemaVersion: 1, voices: [{ id: 'v', language: 'zh', name: 'Anchor' }], modes: ['std', 'pro'], maxAudioSeconds: 300, maxTtsCharacters: 2000 }, true],
  ])('talking configuration with %s', (_name, body, ok) => {
    if (ok) expect(parseTalkingConfig(body).voices).toHaveLength(1);
    else expect(() => parseTalkingConfig(body)).toThrow(InvalidAnswerError);
  });

  it.each([
    ['the next revision', { schemaVersion: 1, id: 'p', revision: 5, state: 'deleted' }, false, true],
    ['the same revision', { schemaVersion: 1, id: 'p', revision: 4, state: 'deleted' }, false, false],
    ['another id', { schemaVersion: 1, id: 'q', revision: 5, state: 'deleted' }, false, false],
    ['an extra field where exact', { schemaVersion: 1, id: 'p', revision: 5, state: 'deleted', extra: 1 }, true, false],
  ])('delete answer with %s', (_name, body, exact, ok) => {
    const run = () => parseDeleteAnswer(body, 'p', 4, exact);
    if (ok) expect(run).not.toThrow();
    else expect(run).toThrow(InvalidAnswerError);
  });

  it('a created production must echo id and title', () => {
    expect(() => parseCreatedTalkingProject({ project: { id: 'p', title: 'Other' } }, { id: 'p', title: 'News' })).toThrow(InvalidAnswerError);
    expect(parseCreatedTalkingProject({ project: { id: 'p', title: 'News', revision: 1 } }, { id: 'p', title: 'News' }).revision).toBe(1);
  });

  it.each([
    [{ limit: 4, active: 6, remaining: 0 }, true], [{ limit: 4, active: 1, remaining: 3 }, true], [{ limit: 4, active: 1, remaining: 4 }, false], [{ limit: 0, active: 0, remaining: 0 }, false],
  ])('capacity %j', (body, ok) => {
    if (ok) expect(parseCapacity(body).limit).toBe(4);
    else expect(() => parseCapacity(body)).toThrow(expect.objectContaining({ code: 'drama_response_invalid' }));
  });

  it.each([
    ['another request', { schemaVersion: 1, requestId: 'r2', acknowledgedRevision: 3 }, false],
    ['another revision', { schemaVersion: 1, requestId: 'r1', acknowledgedRevision: 2 }, false],
    ['schema 0', { schemaVersion: 0, requestId: 'r1', acknowledgedRevision: 3 }, false],
    ['the request and revision', { schemaVersion: 1, requestId: 'r1', acknowledgedRevision: 3 }, true],
  ])('canvas save with %s', (_name, body, ok) => {
    if (ok) expect(parseCanvasSave(body, { requestId: 'r1', revision: 3 })).toBe(3);
    else expect(() => parseCanvasSave(body, { requestId: 'r1', revision: 3 })).toThrow(InvalidAnswerError);
  });

  const op = (over: Record<string, unknown>) => ({ operations: [{ id: 'lip', provider: 'p', title: { 'en-US': 'Lip', 'zh-CN': '口型' }, description: { 'en-US': '', 'zh-CN': '' }, category: 'video', ready: true, fields: [], ...over }] });
  it.each([
    ['a 201-character id', op({ id: 'x'.repeat(201) }), false],
    ['an unknown category', op({ category: 'music' }), false],
    ['a 4,001-character description', op({ description: { 'en-US': 'x'.repeat(4001), 'zh-CN': '' } }), false],
    ['a good operation', op({}), true],
  ])('operations with %s', (_name, body, ok) => {
    if (ok) expect(parseOperations(body)[0]!.id).toBe('lip');
    else expect(() => parseOperations(body)).toThrow(InvalidAnswerError);
  });
});

describe('paging', () => {
  const pages = (cursors: Array<string | null>) => async (cursor: string | null) => {
    const at = cursor === null ? 0 : Number(cursor.split('-')[0]);
    return { items: [at], nextCursor: cursors[at] ?? null };
  };
  it('follows cursors to the end', async () => expect(await readAllPages(pages(['1-a', '2-b', null]))).toEqual([0, 1, 2]));
  it('fails on a repeated cursor instead of looping', async () => {
    await expect(readAllPages(pages(['1-a', '1-a']))).rejects.toBeInstanceOf(InvalidAnswerError);
  });
  it('fails past a thousand cursors', async () => {
    let n = 0;
    await expect(readAllPages(async () => ({ items: [], nextCursor: `c${n++}` }))).rejects.toBeInstanceOf(InvalidAnswerError);
    expect(n).toBe(1001);
  });
});

const segment = (over: Partial<Segment> = {}): Segment => ({
  id: 's', presenterId: 'p', imageId: 'i', narration: 'script', script: '今天天气很好啊呢', voiceId: 'v', rate: 1, audio: null, movement: '', emotion: '', mode: 'std', chosenVersion: '', ...over,
});
const audio = (seconds: number, name = 'take.mp3', type = 'audio/mpeg') => ({ narration: 'audio' as const, audio: { name, type, seconds, assetId: 'a' } });

describe('talking segments', () => {
  it.each([
    ['seven Chinese characters and ten punctuation marks', segment({ script: '今天天气很好啊，。！？、；：“”…' }), ['Enter at least 8 letters or numbers; spaces, punctuation and symbols do not count.']],
    ['eight Chinese characters', segment({ script: '今天天气很好啊呢！' }), []],
    ['audio of 1.9 s', segment(audio(1.9)), ['Audio must be 2–300 seconds. Adjust the file and select it again.']],
    ['audio of 2 s', segment(audio(2)), []],
    ['audio of 300 s', segment(audio(300)), []],
    ['audio of 301 s', segment(audio(301)), ['Audio must be 2–300 seconds. Adjust the file and select it again.']],
    ['accepted audio not uploaded yet', segment({ narration: 'audio', audio: { name: 'take.wav', type: 'audio/wav', seconds: 30, assetId: '' } }), ['Upload audio for this segment.']],
    ['an OGG file', segment(audio(20, 'take.ogg', 'audio/ogg')), ['Choose an MP3, WAV, M4A or AAC audio file.']],
    ['no presenter', segment({ presenterId: '', imageId: '' }), ['Choose a digital presenter.']],
    ['no image', segment({ imageId: '' }), ['Choose one image for this presenter.']],
    ['no script nor voice', segment({ script: ' ', voiceId: '' }), ['Enter narration for this segment.', 'Choose a narration voice.']],
    ['no audio', segment({ narration: 'audio' }), ['Upload audio for this segment.']],
    ['2,501 characters of direction', segment({ movement: 'x'.repeat(2000), emotion: 'y'.repeat(501) }), ['Movement and emotion together must not exceed 2,500 characters.']],
  ])('%s', (_name, s, want) => expect(segmentReasons(s)).toEqual(want));

  it('numbers problems by segment', () => {
    expect(checkSegments([segment(), segment({ voiceId: '' })])).toEqual([{ number: 2, reason: 'Choose a narration voice.', values: { max: 300 } }]);
  });

  it.each([
    ['awaiting-confirmation', 'queued'], ['preparing-audio', 'running'], ['saving', 'running'], ['ready', 'succeeded'], ['stopped', 'cancelled'], ['unknown', 'interrupted'], ['weird', 'interrupted'],
  ])('operation state %s shows as %s', (state, want) => expect(talkingJobStatus(state)).toBe(want));

  it.each([
    [[{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }], { canvas: '1920×1080', mixed: false }],
    [[{ width: 1080, height: 1920 }, { width: 1920, height: 1080 }], { canvas: '1080×1920', mixed: true }],
    [[], null],
  ])('composition of %j', (sizes, want) => expect(compositionCanvas(sizes)).toEqual(want));

  it.each([
    ['video/mp4', 'Noon.mp4'],
    ['audio/wav', 'Noon.wav'],
    ['audio/x-wav', 'Noon.wav'],
    ['Audio/MPEG', 'Noon.mp3'],
    ['audio/wav; codecs=1', 'Noon.wav'],
    ['audio/ogg', null],
    ['', null],
    ['image/png', 'Noon.png'],
    ['image/jpeg', 'Noon.jpg'],
  ])('a task file of type %j is saved as %j', (type, want) => expect(taskFileName('Noon', type)).toBe(want));

  // A name that already carries its type's extension keeps it; another extension is not trusted.
  it.each([
    ['poster.png', 'image/png', 'poster.png'],
    ['poster.PNG', 'image/png', 'poster.PNG'],
    ['still.jpeg', 'image/jpeg', 'still.jpeg'],
    ['poster.png', 'video/mp4', 'poster.png.mp4'],
    ['Dr. Lin', 'audio/mpeg', 'Dr. Lin.mp3'],
  ])('%j of type %j is saved as %j', (title, type, want) => expect(taskFileName(title, type)).toBe(want));

  it('reads a video artifact without a named type as MP4', () => {
    const job = { id: 'j', requestId: 'r', operation: 'lip-sync', title: '', status: 'succeeded' as const, error: '', createdAt: '', credits: { used: null, reserved: null, pending: false, state: 'none' as const },
      outputs: [{ kind: 'video', url: '/v1/media/artifacts/x/output.mp4', name: 'clip', mimeType: '', bytes: 1, sha256: null, text: '' }] };
    expect(toolResults([job])[0]!.record.mimeType).toBe('video/mp4');
  });
});

describe('presenter images', () => {
  const image = (width: number, height: number, over: Record<string, unknown> = {}) => ({ name: 'anchor.png', type: 'image/png', size: 200_000, width, height, ...over });
  it.each([
    ['299 × 800', image(299, 800), false],
    ['300 × 800 (ratio beyond 1:2.5)', image(300, 800), false],
    ['320 × 800 (exactly 1:2.5)', image(320, 800), true],
    ['800 × 320', image(800, 320), true],
    ['a WebP image', image(600, 600, { name: 'a.webp', type: 'image/webp' }), false],
    ['10 MB and one byte', image(600, 600, { size: 10 * 1024 * 1024 + 1 }), false],
    ['exactly 10 MB JPEG', image(600, 600, { name: 'a.JPEG', type: 'image/jpeg', size: 10 * 1024 * 1024 }), true],
  ])('%s', (_name, img, ok) => expect(presenterImageFits(img)).toBe(ok));
});

describe('creation-tool cache', () => {
  const tool = (id: string): Operation => ({ id, provider: 'p', title: { 'en-US': id, 'zh-CN': id }, description: { 'en-US': '', 'zh-CN': '' }, category: 'video', ready: true, fields: [{ secret: 1 }], price: 4 });
  it.each([
    [0, true], [59_999, true], [60_000, false], [3_600_000, false],
  ])('a list %i ms old is shown ready: %s', (age, ready) => {
    const text = encodeToolCache([tool('a'), tool('b')], 1_000_000);
    const shown = decodeToolCache(text, 1_000_000 + age)!;
    expect(shown.map((t) => [t.id, t.ready])).toEqual([['a', ready], ['b', ready]]);
    expect(shown[0]!.fields).toEqual([]);
  });
  it('keeps no more than 500 entries or 128 KiB', () => {
    expect(encodeToolCache(Array.from({ length: 501 }, (_, i) => tool(`t${i}`)), 0)).toBeNull();
    expect(encodeToolCache(Array.from({ length: 500 }, (_, i) => tool(`t${i}`)), 0)).not.toBeNull();
    expect(encodeToolCache([{ ...tool('big'), description: { 'en-US': serviceTextOf('x'.repeat(4000)), 'zh-CN': '' as const } }].concat(Array.from({ length: 40 }, (_, i) => ({ ...tool(`t${i}`), description: { 'en-US': serviceTextOf('y'.repeat(4000)), 'zh-CN': '' as const } }))), 0)).toBeNull();
    expect(decodeToolCache('{broken', 0)).toBeNull();
  });
});

describe('media integrity', () => {
  const bytes = new TextEncoder().encode('frame data');
  it.each([
    ['matching record', async (sha: string) => ({ bytes: bytes.byteLength, mimeType: 'video/mp4', sha256: sha }), true],
    ['another digest', async () => ({ bytes: bytes.byteLength, mimeType: 'video/mp4', sha256: 'f'.repeat(64) }), false],
    ['another size', async (sha: string) => ({ bytes: bytes.byteLength + 1, mimeType: 'video/mp4', sha256: sha }), false],
    ['another type', async (sha: string) => ({ bytes: bytes.byteLength, mimeType: 'image/png', sha256: sha }), false],
    ['no digest recorded', async () => ({ bytes: bytes.byteLength, mimeType: 'video/mp4', sha256: null }), true],
  ])('%s', async (_name, make, ok) => {
    const record = await make(await sha256Hex(bytes.slice().buffer));
    const run = verifyMedia(new Blob([bytes], { type: 'video/mp4' }), record);
    if (ok) await expect(run).resolves.toBeInstanceOf(Blob);
    else await expect(run).rejects.toThrow(MEDIA_LOAD_FAILED);
  });
});

describe('task list', () => {
  it.each([
    [['succeeded', 'failed'], 15_000], [['succeeded', 'running'], 3000], [['queued'], 3000], [[], 15_000],
    // An unconfirmed outcome waits for its verification or the slow read; a stopped task is not active.
    [['succeeded', 'interrupted'], 15_000], [['interrupted', 'running'], 3000], [['cancelled', 'failed'], 15_000],
  ] as const)('statuses %j poll after %i ms', (statuses, want) => expect(nextPollDelay([...statuses])).toBe(want));
  it.each([
    [45, 1, 20, { start: 1, end: 20, pages: 3, page: 1 }], [45, 3, 20, { start: 41, end: 45, pages: 3, page: 3 }], [0, 1, 50, { start: 0, end: 0, pages: 1, page: 1 }], [45, 9, 20, { start: 41, end: 45, pages: 3, page: 3 }],
  ])('%i tasks, page %i of size %i', (total, page, size, want) => expect(pageWindow(total, page, size)).toEqual(want));
});

const failure = (status: number, code = '') => new ProductRequestError({ status, message: 'x', code });

describe('failures by cause', () => {
  it.each([
    [failure(401), 'Audio upload was denied. Check your sign-in and access before retrying.'],
    [failure(413), 'Audio exceeds the upload size limit. Compress the file and select it again.'],
    [failure(429), 'Audio upload is temporarily busy. Select the file again to retry later.'],
    [failure(422), 'This audio upload exceeds a service limit. Adjust the file or try again later.'],
    [new InvalidAnswerError('another digest'), 'Could not confirm the audio upload. Select the file again to retry later.'],
  ])('audio upload %#', (error, want) => expect(audioUploadFailure(error)).toBe(want));

  it.each([
    [failure(409, 'presenter_in_use'), PRESENTER_IN_USE],
    [failure(409), 'This presenter changed elsewhere. Refresh the list and confirm deletion of the latest record.'],
    [new InvalidAnswerError('extra field'), 'Deletion was not confirmed. The presenter remains in the list; retry the same deletion.'],
    [new TypeError('Failed to fetch'), 'Deletion was not confirmed. The presenter remains in the list; retry the same deletion.'],
  ])('presenter delete %#', (error, want) => expect(presenterDeleteFailure(error)).toBe(want));
});

describe('jobs and their stream', () => {
  const job = (over: Record<string, unknown> = {}) => ({ id: 'j1', requestId: 'r1', operation: 'lip-sync', status: 'running', outputs: [], error: '', ...over });
  it.each([
    ['the job asked about', { job: job() }, true],
    ['another job', { job: job({ id: 'j2' }) }, false],
    ['an unknown status', { job: job({ status: 'paused' }) }, false],
  ])('a stop or review answering %s', (_name, body, ok) => {
    if (ok) expect(parseJobAnswer(body, 'j1').id).toBe('j1');
    else expect(() => parseJobAnswer(body, 'j1')).toThrow(InvalidAnswerError);
  });
  it.each([
    [{ jobs: [job()] }, true], [{ jobs: [] }, true], [{ history: 'unexpected' }, false], [{ jobs: [job(), job()] }, false], [{ jobs: [job({ requestId: 3 })] }, false],
  ])('events frame %j', (frame, ok) => {
    if (ok) expect(Array.isArray(parseMediaFrame(frame))).toBe(true);
    else expect(() => parseMediaFrame(frame)).toThrow('Invalid media history');
  });
});

describe('results', () => {
  const video = { kind: 'video', url: '/v1/media/artifacts/x/output.mp4', name: 'a.mp4', mimeType: 'video/mp4', bytes: 10, sha256: null };
  const jobs = [parseJob({ id: 'j1', requestId: 'r', operation: 'lip-sync', status: 'succeeded', outputs: [video, { kind: 'text', text: 'subtitles' }] })];
  const clip = (id: string) => ({ id, assetId: `asset-${id}`, record: { bytes: 10, mimeType: 'video/mp4', sha256: null } });
  const all = [...talkingResults({ id: 'p1', title: 'Noon' }, [clip('v1'), clip('v2')], [{ id: 'c1', video: clip('c1') }, { id: 'c2', video: null }]), ...toolResults(jobs)];
  const f = (over: Partial<ResultFilter>): ResultFilter => ({ type: 'all', source: 'all', category: 'all', ...over });
  it.each([
    ['everything', f({}), ['Noon.mp4', 'Noon · 1.mp4', 'Noon · 2.mp4', 'a.mp4', 'lip-sync']],
    ['complete films', f({ category: 'film' }), ['Noon.mp4']],
    ['clips', f({ category: 'clip' }), ['Noon · 1.mp4', 'Noon · 2.mp4']],
    ['tool videos', f({ category: 'tool' }), ['a.mp4']],
    ['quick tools', f({ source: 'tool' }), ['a.mp4', 'lip-sync']],
    ['talking text', f({ source: 'talking', type: 'text' }), []],
    ['text', f({ type: 'text' }), ['lip-sync']],
  ])('%s', (_name, filter, titles) => expect(filterResults(all, filter).map((r) => r.title)).toEqual(titles));
  it('a talking result is read from its asset', () => expect(all[0]!.path).toBe('/v1/talking/assets/asset-c1/content'));
});

describe('the canvas', () => {
  it.each([
    ['the file', { schemaVersion: 1, source: 'cloud', assetId: 'a1', bytes: 5, mimeType: 'image/png' }, true],
    ['no size or type echoed', { schemaVersion: 1, source: 'cloud', assetId: 'a1' }, true],
    ['another size', { schemaVersion: 1, source: 'cloud', assetId: 'a1', bytes: 6 }, false],
    ['another type', { schemaVersion: 1, source: 'cloud', assetId: 'a1', mimeType: 'image/jpeg' }, false],
    ['host storage', { schemaVersion: 1, source: 'host', assetId: 'a1' }, false],
    ['no asset id', { schemaVersion: 1, source: 'cloud', assetId: '' }, false],
  ])('an upload answering %s', (_name, body, ok) => {
    const run = () => parseCanvasUpload(body, { size: 5, type: 'image/png' });
    if (ok) expect(run()).toEqual({ assetId: 'a1', bytes: 5, mimeType: 'image/png', sha256: null });
    else expect(run).toThrow(InvalidAnswerError);
  });
  it.each([
    [new Blob([new Uint8Array([1])], { type: 'image/png' }), true], [new Blob([], { type: 'image/png' }), false], [new Blob([new Uint8Array([1])], { type: 'image/jpeg' }), false],
  ])('a prepared image %#', (blob, ok) => {
    if (ok) expect(checkPreparedImage(blob)).toBe(blob);
    else expect(() => checkPreparedImage(blob)).toThrow(InvalidAnswerError);
  });
  it.each([['image/webp', 'image'], ['video/mp4', 'video'], ['audio/wav', 'audio'], ['application/pdf', null], ['', null]])('a %s file becomes %s', (type, kind) => expect(uploadKind(type)).toBe(kind));
  it('describes the board for the assistant', () => {
    const nodes = [{ id: 'a', data: { label: 'Hero', kind: 'image' } }, { id: 'b', data: { label: 'Teaser', kind: 'video' } }];
    expect(describeCanvas('Winter', nodes, [{ source: 'a', target: 'b' }])).toBe('Canvas "Winter"\nNodes:\n- image: Hero\n- video: Teaser\nLinks:\n- Hero → Teaser');
  });
});

describe('short drama answers', () => {
  const doc = { id: UUID, revision: 2, title: 'Rain', story: '', style: '', targetSeconds: 30, aspectRatio: '9:16', nativeAudio: true, segments: [] };
  it.each([
    ['the next revision', { schemaVersion: 1, project: { ...doc, revision: 3 } }, true],
    ['the same revision', { schemaVersion: 1, project: doc }, false],
    ['another id', { schemaVersion: 1, project: { ...doc, id: 'x', revision: 3 } }, false],
    ['schema 2', { schemaVersion: 2, project: { ...doc, revision: 3 } }, false],
  ])('a save answering %s', (_name, body, ok) => {
    const run = () => parseDramaProjectAnswer(body, { id: UUID, revision: 3 });
    if (ok) expect(run().revision).toBe(3);
    else expect(run).toThrow(expect.objectContaining({ code: 'drama_response_invalid', message: 'Invalid cloud production response' }));
  });
  it.each([[{ maximum: 95 }, 95], [{ maximum: 1e10 }, null], [{ maximum: 2.5 }, null], [{ id: 'other', maximum: 5 }, null], [{ maximum: 9_999_999_999 }, 9_999_999_999]])('estimate %j', (body, want) => {
    if (want === null) expect(() => parseEstimate(body, UUID)).toThrow(expect.objectContaining({ code: 'drama_response_invalid' }));
    else expect(parseEstimate(body, UUID)).toBe(want);
  });
  it.each([
    ['queued', 'queued'], ['submitting', 'running'], ['saving', 'saving'], ['ready', 'succeeded'], ['stopped', 'cancelled'], ['unknown', 'interrupted'],
  ])('cloud job state %s shows as %s', (state, want) => expect(dramaJobStatus(state)).toBe(want));
  it('submits only segments without a clip made or being made', () => {
    const segs = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
    const jobs = [{ segmentId: 'a', kind: 'clip', state: 'ready' }, { segmentId: 'b', kind: 'clip', state: 'processing' }, { segmentId: 'c', kind: 'clip', state: 'failed' }];
    expect(dramaClipTargets(segs, jobs).map((s) => s.id)).toEqual(['c', 'd']);
  });
});

describe('tasks of every kind', () => {
  it('lists quick-tool jobs, talking operations and drama jobs with the states they show', () => {
    const job = { id: 'j', requestId: 'r', operation: 'lip-sync', title: '', status: 'running' as const, error: '', createdAt: '', outputs: [], credits: { used: null, reserved: null, pending: false, state: 'none' as const } };
    const rows = taskRows(
      [job],
      [{ production: { id: 'p', title: 'Noon' }, operations: [{ id: 'o1', kind: 'segment', state: 'unknown' }, { id: 'o2', kind: 'compose', state: 'awaiting-confirmation' }] }],
      [{ production: { id: 'd', title: 'Storm' }, jobs: [{ id: 'c1', kind: 'composition', segmentId: '', state: 'saving', assetId: '' }] }],
    );
    expect(rows.map((r) => [r.kind, r.title, r.part, r.status, r.productionId])).toEqual([
      ['tool', 'lip-sync', '', 'running', ''],
      ['talking', 'Noon', 'Clip', 'interrupted', 'p'],
      ['talking', 'Noon', 'Complete film', 'queued', 'p'],
      ['drama', 'Storm', 'Complete film', 'saving', 'd'],
    ]);
  });
});
