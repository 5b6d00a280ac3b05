import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  listDramaImports, offeredAspects, offeredDurations, parseDramaStatus, parseImageReference, parseImportPage, parseVideoCapabilities, type VideoModel,
} from './dramaCloud';

const P = '0b6b8c1e-1111-4222-8333-444455556666';
const Q = '1c7c9d2f-2222-4333-8444-555566667777';
const INVALID = { code: 'drama_response_invalid', message: 'Invalid cloud production response' };

const item = (n: number, over: Record<string, unknown> = {}) => ({
  id: `${String(n).padStart(8, '0')}-1111-4222-8333-444455556666`, projectId: P, name: `clip ${n}.mp4`, mimeType: 'video/mp4', bytes: 10, ...over,
});
const imports = (over: Record<string, unknown> = {}) => ({ schemaVersion: 1, projectId: P, imports: [item(1)], nextCursor: null, ...over });
const model = (over: Record<string, unknown> = {}) => ({ id: 'cinematic', name: 'Cinematic', ratios: ['16:9', '9:16'], durations: [5, 10], ...over });

describe('short-drama cloud answers that do not validate are invalid cloud production responses', () => {
  it.each<[string, () => unknown]>([
    ['imports of schema 2', () => parseImportPage(imports({ schemaVersion: 2 }), P)],
    ['imports answering another project', () => parseImportPage(imports({ projectId: Q }), P)],
    ['an import of another project', () => parseImportPage(imports({ imports: [item(1, { projectId: Q })] }), P)],
    ['an import id in upper case', () => parseImportPage(imports({ imports: [item(1, { id: Q.toUpperCase() })] }), P)],
    ['1,001 imports on a page', () => parseImportPage(imports({ imports: Array.from({ length: 1001 }, (_, i) => item(i)) }), P)],
    ['a cursor of 257 characters', () => parseImportPage(imports({ nextCursor: 'c'.repeat(257) }), P)],
    ['a cursor with "/"', () => parseImportPage(imports({ nextCursor: 'page/2' }), P)],
    ['an empty cursor', () => parseImportPage(imports({ nextCursor: '' }), P)],
    ['a status without schema 1', () => parseDramaStatus({ cloud: true })],
    ['a status that is not boolean', () => parseDramaStatus({ schemaVersion: 1, cloud: 'false' })],
    ['capabilities with an unknown ratio', () => parseVideoCapabilities({ schemaVersion: 1, models: [model({ ratios: ['16:9', '4:3'] })] })],
    ['capabilities with a repeated ratio', () => parseVideoCapabilities({ schemaVersion: 1, models: [model({ ratios: ['16:9', '16:9'] })] })],
    ['capabilities with a length of 0 seconds', () => parseVideoCapabilities({ schemaVersion: 1, models: [model({ durations: [0] })] })],
    ['capabilities naming a model twice', () => parseVideoCapabilities({ schemaVersion: 1, models: [model(), model()] })],
    ['a reference for another asset', () => parseImageReference({ schemaVersion: 1, id: Q, url: 'https://cloud.invalid/a.jpg' }, P)],
    ['a reference that is not a web address', () => parseImageReference({ schemaVersion: 1, id: P, url: 'javascript:alert(1)' }, P)],
  ])('%s', (_, run) => {
    expect(run).toThrow(expect.objectContaining(INVALID));
  });

  it.each<[string, () => unknown, unknown]>([
    ['a last page', () => parseImportPage(imports(), P).nextCursor, null],
    ['a cursor of 256 letters, digits, "_" and "-"', () => parseImportPage(imports({ nextCursor: `a_-9${'c'.repeat(252)}` }), P).nextCursor, `a_-9${'c'.repeat(252)}`],
    ['1,000 imports on a page', () => parseImportPage(imports({ imports: Array.from({ length: 1000 }, (_, i) => item(i)) }), P).items.length, 1000],
    ['cloud off', () => parseDramaStatus({ schemaVersion: 1, cloud: false }), { cloud: false }],
    ['a model', () => parseVideoCapabilities({ schemaVersion: 1, models: [model()] })[0]?.ratios, ['16:9', '9:16']],
    ['a reference', () => parseImageReference({ schemaVersion: 1, id: P, url: 'https://cloud.invalid/a.jpg' }, P), 'https://cloud.invalid/a.jpg'],
  ])('accepts %s', (_, run, want) => {
    expect(run()).toEqual(want);
  });
});

describe('the imports list', () => {
  afterEach(() => vi.unstubAllGlobals());

  // Answers the pages in turn, keeping the URL and reason each request carried.
  const serve = (pages: unknown[]) => {
    const asked: Array<{ url: string; why: string | null }> = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => {
      asked.push({ url: String(url), why: new Headers(init?.headers).get('X-Kelvanto-Request-Source') });
      return new Response(JSON.stringify(pages[asked.length - 1]), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    return asked;
  };

  it('follows the cursor until null, asking for the project with the reason given', async () => {
    const asked = serve([imports({ nextCursor: 'imports-1' }), imports({ imports: [item(2)] })]);
    expect((await listDramaImports(P, 'open')).map((x) => x.name)).toEqual(['clip 1.mp4', 'clip 2.mp4']);
    expect(asked.map((a) => new URL(a.url, 'http://x').search)).toEqual([`?projectId=${P}`, `?projectId=${P}&cursor=imports-1`]);
    expect(asked.every((a) => a.why === 'open')).toBe(true);
  });

  it.each<[string, unknown[]]>([
    ['a repeated cursor', [imports({ nextCursor: 'a' }), imports({ imports: [item(2)], nextCursor: 'b' }), imports({ imports: [item(3)], nextCursor: 'a' })]],
    ['an import on two pages', [imports({ nextCursor: 'a' }), imports()]],
  ])('fails on %s', async (_, pages) => {
    serve(pages);
    await expect(listDramaImports(P)).rejects.toEqual(expect.objectContaining(INVALID));
  });
});

describe('the choices the video models allow', () => {
  const models: VideoModel[] = [
    { id: 'a', name: 'A', ratios: ['16:9'], durations: [10, 5] },
    { id: 'b', name: 'B', ratios: ['16:9', '9:16'], durations: [5, 8] },
  ];
  it.each<[string, VideoModel[] | null, string, string[]]>([
    ['every ratio before the models are known', null, '16:9', ['16:9', '9:16', '1:1']],
    ['only the ratios some model makes', models, '16:9', ['16:9', '9:16']],
    ['the project\'s own ratio even when no model makes it', models, '1:1', ['16:9', '9:16', '1:1']],
  ])('offers %s', (_, given, current, want) => {
    expect(offeredAspects(given, current)).toEqual(want);
  });
  it('offers the lengths of the models making the ratio, shortest first', () => {
    expect(offeredDurations(models, '16:9')).toEqual([5, 8, 10]);
    expect(offeredDurations(models, '1:1')).toEqual([]);
  });
});
