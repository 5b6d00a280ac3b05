import { afterEach, describe, expect, it, vi } from 'vitest';
import { branchChat, regenerateAnswer, uploadAttachment } from './sessionApi';

function answer(status: number, body: unknown) {
  return vi.fn(async () => new Response(body === undefined ? '' : JSON.stringify(body), { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe('uploadAttachment', () => {
  it.each([
    { kind: 'pdf' as const, status: 200, body: { ok: true, schema_version: 1, attachment: { id: 'a', pages: 150 } }, result: 150 },
    { kind: 'pdf' as const, status: 200, body: { ok: true, schema_version: 2, attachment: {} }, error: 'PDF upload failed. Check the local service connection and try again.' },
    { kind: 'pdf' as const, status: 400, body: { ok: false, error: 'the file is not a PDF document' }, error: 'the file is not a PDF document' },
    { kind: 'pdf' as const, status: 422, body: { detail: 'encrypted PDF' }, error: 'encrypted PDF' },
    { kind: 'pdf' as const, status: 404, body: undefined, error: 'PDF upload is unavailable in this version. Update Kelvanto and try again.' },
    { kind: 'office' as const, status: 501, body: {}, error: 'Office upload is unavailable in this version. Update Kelvanto and try again.' },
    { kind: 'office' as const, status: 500, body: {}, error: 'Office upload failed. Check the local service connection and try again.' },
  ])('$kind answered $status', async ({ kind, status, body, result, error }) => {
    const fetch = answer(status, body);
    vi.stubGlobal('fetch', fetch);
    const call = uploadAttachment('s1', kind, kind === 'pdf' ? 'a.pdf' : 'b.docx', new Blob(['x']));
    if (error) await expect(call).rejects.toThrow(error);
    else expect((await call).pages).toBe(result);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toContain(`/v1/sessions/s1/attachments/${kind}?name=`);
    expect(new Headers(init.headers).get('Content-Type')).toBe(
      kind === 'pdf' ? 'application/pdf' : 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    );
  });
});

describe('the type an Office upload declares', () => {
  it.each([
    ['budget.XLSX', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
    ['odd.constructor', 'application/octet-stream'],
    ['odd.__proto__', 'application/octet-stream'],
    ['noextension', 'application/octet-stream'],
  ])('%s goes as %s', async (name, type) => {
    const fetch = answer(200, { ok: true, schema_version: 1, attachment: { id: 'a' } });
    vi.stubGlobal('fetch', fetch);
    await uploadAttachment('s1', 'office', name, new Blob(['x']));
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(new Headers(init.headers).get('Content-Type')).toBe(type);
  });
});

describe('chat answers', () => {
  it('reuses the request id of a failed regeneration and refuses an answer for another session', async () => {
    const fetch = answer(200, { session_id: 'other' });
    vi.stubGlobal('fetch', fetch);
    await expect(regenerateAnswer('s1', 1, 'm')).rejects.toThrow('Could not create a new answer. Try again.');
    await expect(regenerateAnswer('s1', 1, 'm')).rejects.toThrow();
    const ids = fetch.mock.calls.map((c) => JSON.parse(String((c as unknown as [string, RequestInit])[1].body)).request_id);
    expect(ids[0]).toMatch(/^[0-9a-z]{12}$/);
    expect(ids[1]).toBe(ids[0]);
  });

  it('a branch needs the new session id', async () => {
    vi.stubGlobal('fetch', answer(200, {}));
    await expect(branchChat('s1', 2)).rejects.toThrow('Could not branch this chat. Try again.');
    vi.stubGlobal('fetch', answer(200, { session_id: 'b2' }));
    await expect(branchChat('s1', 2)).resolves.toBe('b2');
  });
});
