import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageEvents } from '../frame/pageEvents';
import {
  PRESENTATION_TYPE, ROUND_DETAILS_FAILED, SOURCE_VERSION_FAILED, addSessionRoot, applyTaskChange, cancelTaskNode, followUpTaskNode,
  getChildTranscript, getRoundDetails, getSessionConnections, getTaskTree, readArtifactContent, removeSessionRoot, selectSourceVersion,
  setSessionConnection,
} from './sessionTools';

function answer(status: number, body: unknown, headers: Record<string, string> = {}) {
  return vi.fn(async (_url: string, _init?: RequestInit) =>
    new Response(body instanceof Uint8Array ? (body as BodyInit) : typeof body === 'string' ? body : JSON.stringify(body), { status, headers }));
}

function call(fetch: ReturnType<typeof answer>) {
  const [url, init] = fetch.mock.calls[0]!;
  const parsed = new URL(url);
  return { path: parsed.pathname + parsed.search, method: init?.method ?? 'GET', body: init?.body ? JSON.parse(String(init.body)) : undefined };
}

afterEach(() => vi.unstubAllGlobals());

describe('source versions and round details', () => {
  it.each<[string, number, unknown, string | null]>([
    ['selected', 200, { ok: true }, null],
    ['refused with a reason', 200, { ok: false, error: 'The version is gone.' }, 'The version is gone.'],
    ['refused without a reason', 409, {}, SOURCE_VERSION_FAILED],
    ['an answer without ok', 200, {}, SOURCE_VERSION_FAILED],
  ])('edit source: %s', async (_name, status, body, error) => {
    const fetch = answer(status, body);
    vi.stubGlobal('fetch', fetch);
    const done = selectSourceVersion('s1', { versionId: 'v2', historical: true });
    if (error) await expect(done).rejects.toThrow(error);
    else await done;
    expect(call(fetch)).toEqual({ path: '/v1/sessions/s1/artifacts/edit-source', method: 'POST', body: { version_id: 'v2', historical: true } });
  });

  it.each<[string, number, unknown, boolean]>([
    ['the round', 200, { project_defaults: [], materials_read: [] }, true],
    ['a failure', 503, { detail: 'later' }, false],
    ['a list instead of a record', 200, [], false],
  ])('task context: %s', async (_name, status, body, ok) => {
    vi.stubGlobal('fetch', answer(status, body));
    if (ok) expect(await getRoundDetails('s1')).toEqual(body);
    else await expect(getRoundDetails('s1')).rejects.toThrow(ROUND_DETAILS_FAILED);
  });
});

describe('the task tree', () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown, string]>([
    ['tree', () => getTaskTree('s1'), 'GET', '/v1/sessions/s1/task-tree', undefined, 'task tree failed: 500'],
    ['cancellation', () => cancelTaskNode('s1', 'n/1'), 'POST', '/v1/sessions/s1/task-tree/n%2F1/cancel', { cascade: true }, 'task cancellation failed: 500'],
    ['cancellation of one node', () => cancelTaskNode('s1', 'n1', false), 'POST', '/v1/sessions/s1/task-tree/n1/cancel', { cascade: false }, 'task cancellation failed: 500'],
    ['follow-up', () => followUpTaskNode('s1', 'n1', 'More detail'), 'POST', '/v1/sessions/s1/task-tree/n1/follow-up', { message: 'More detail' }, 'task follow-up failed: 500'],
    ['transcript', () => getChildTranscript('s1', 'n1'), 'GET', '/v1/sessions/s1/task-tree/n1/transcript', undefined, 'child transcript failed: 500'],
    ['apply', () => applyTaskChange('s1', 'n1'), 'POST', '/v1/sessions/s1/task-tree/n1/apply', {}, 'task change apply failed: 500'],
  ])('%s: sends its request and names the operation when it fails', async (_name, run, method, path, body, failure) => {
    const ok = answer(200, { schema: 'kelvanto.task-tree', ok: true });
    vi.stubGlobal('fetch', ok);
    await run();
    expect(call(ok)).toEqual({ path, method, body });
    vi.stubGlobal('fetch', answer(500, {}));
    await expect(run()).rejects.toThrow(failure);
    vi.stubGlobal('fetch', answer(409, { detail: 'The child task already finished.' }));
    await expect(run()).rejects.toThrow('The child task already finished.');
  });

  it('takes only a document that says it is a task tree', async () => {
    vi.stubGlobal('fetch', answer(200, { schema: 'other' }));
    await expect(getTaskTree('s1')).rejects.toThrow('Invalid task tree');
  });
});

describe('roots and connections', () => {
  it('adds and removes a root, each change heard by the views', async () => {
    const events = new PageEvents();
    const heard: string[] = [];
    events.on('kelvanto:roots-changed', (id) => heard.push(id));
    const added = answer(200, { roots: [{ path: '/w', writable: true }, '/r', { path: '' }] });
    vi.stubGlobal('fetch', added);
    expect(await addSessionRoot('s1', { path: '/w', writable: true }, events)).toEqual([{ path: '/w', writable: true }, { path: '/r', writable: false }]);
    expect(call(added)).toEqual({ path: '/v1/sessions/s1/roots', method: 'POST', body: { path: '/w', writable: true } });
    const removed = answer(200, { roots: [] });
    vi.stubGlobal('fetch', removed);
    expect(await removeSessionRoot('s1', '/w x', events)).toEqual([]);
    expect(call(removed)).toEqual({ path: '/v1/sessions/s1/roots?path=%2Fw%20x', method: 'DELETE', body: undefined });
    expect(heard).toEqual(['s1', 's1']);
  });

  it('does not announce a change the service refused', async () => {
    const events = new PageEvents();
    const heard = vi.fn();
    events.on('kelvanto:roots-changed', heard);
    vi.stubGlobal('fetch', answer(403, { error: 'Not allowed' }));
    await expect(addSessionRoot('s1', { path: '/etc', writable: true }, events)).rejects.toThrow('Not allowed');
    expect(heard).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<unknown>, string, string, unknown]>([
    ['read', () => getSessionConnections('s1'), 'GET', '/v1/sessions/s1/connections', undefined],
    ['read for a persona', () => getSessionConnections('s1', 'p 1'), 'GET', '/v1/sessions/s1/connections?persona=p%201', undefined],
    ['switch', () => setSessionConnection('s1', { connector: 'gmail', enabled: false }), 'POST', '/v1/sessions/s1/connections', { connector: 'gmail', enabled: false }],
    ['clear', () => setSessionConnection('s1', { connector: 'gmail', enabled: true, clear: true }), 'POST', '/v1/sessions/s1/connections', { connector: 'gmail', enabled: true, clear: true }],
  ])('connections: %s', async (_name, run, method, path, body) => {
    const fetch = answer(200, { connections: [] });
    vi.stubGlobal('fetch', fetch);
    await run();
    expect(call(fetch)).toEqual({ path, method, body });
  });
});

describe('reading an artifact', () => {
  it.each<[string, string, boolean, string]>([
    ['a presentation', 'deck.PPTX', false, '/v1/sessions/s1/artifacts/presentation?path=deck.PPTX'],
    ['a document as its structure', 'out/r.docx', false, '/v1/sessions/s1/artifacts/read?path=out%2Fr.docx&preview=structure'],
    ['a document in full', 'out/r.docx', true, '/v1/sessions/s1/artifacts/read?path=out%2Fr.docx'],
    ['a sheet as its structure', 'a.xlsx', false, '/v1/sessions/s1/artifacts/read?path=a.xlsx&preview=structure'],
    ['a text file', 'notes.md', false, '/v1/sessions/s1/artifacts/read?path=notes.md'],
  ])('%s goes to its route', async (_name, path, full, want) => {
    const fetch = answer(200, { content: 'x' });
    vi.stubGlobal('fetch', fetch);
    expect(await readArtifactContent('s1', path, { full })).toEqual({ kind: 'record', record: { content: 'x' } });
    expect(call(fetch).path).toBe(want);
  });

  it('keeps a presentation answered as its own type as bytes', async () => {
    vi.stubGlobal('fetch', answer(200, new Uint8Array([80, 75, 3, 4]), { 'Content-Type': PRESENTATION_TYPE }));
    const content = await readArtifactContent('s1', 'deck.pptx');
    expect(content.kind).toBe('presentation');
    if (content.kind === 'presentation') expect(new Uint8Array(await content.blob.arrayBuffer())).toEqual(new Uint8Array([80, 75, 3, 4]));
  });

  it.each<[string, number, unknown, string]>([
    ['a refusal with a reason', 404, { error: 'No such file.' }, 'No such file.'],
    ['an unreadable answer', 200, 'not json', 'Could not load this result.'],
  ])('fails on %s', async (_name, status, body, message) => {
    vi.stubGlobal('fetch', answer(status, body));
    await expect(readArtifactContent('s1', 'a.txt')).rejects.toThrow(message);
  });
});
