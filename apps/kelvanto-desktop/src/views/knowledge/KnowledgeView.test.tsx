// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Locale } from '../../i18n/locale';
import { callsTo, fakeService, networkDown, renderView, reply, testFrame, type Call } from '../viewTestKit';
import { setIdentity } from '../../api/client';
import { forgetUploadBatches, KnowledgeView } from './KnowledgeView';

const SCOPES = { personal: [{ id: 'p1', name: 'Style guides' }], enterprise: [] };
const doc = (id: string, filename: string, status = 'ready') => ({ id, filename, version_number: 1, index_status: status });
const UPLOAD = '/v1/knowledge/personal/scopes/p1/documents/upload';

// Every first upload meets a document of the same name; a repeated upload is stored.
function duplicateOnFirstTry(call: Call) {
  if (call.path.includes('?')) return { ok: true };
  const name = decodeURIComponent(String((call.body as File).name));
  return reply(409, { code: 'KNOWLEDGE_DUPLICATE', documents: [doc(`old-${name}`, name)] });
}

function service(extra: Record<string, unknown> = {}) {
  return fakeService({
    'GET /v1/knowledge/scopes': SCOPES,
    'GET /v1/knowledge/personal/scopes/p1/documents': { documents: [doc('d1', 'house-style.md')] },
    [`PUT ${UPLOAD}`]: duplicateOnFirstTry,
    ...extra,
  });
}

function upload(names: string[]) {
  const files = names.map((name) => new File(['text'], name, { type: 'text/markdown' }));
  fireEvent.change(screen.getByLabelText('Upload documents'), { target: { files } });
}

// The view with an upload of `names` going in, its first file's answer held until `release`.
async function uploadHeld(names: string[], frame = testFrame()) {
  let release: () => void = () => undefined;
  const calls = service({ [`PUT ${UPLOAD}`]: () => new Promise((resolve) => { release = () => resolve({ ok: true }); }) });
  renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
  await screen.findByText('house-style.md');
  upload(names);
  await vi.waitFor(() => expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1));
  return { calls, release: () => release() };
}

describe('KnowledgeView', () => {
  afterEach(() => {
    cleanup();
    forgetUploadBatches();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each([
    ['another document previewed since', true],
    ['the preview closed since', false],
  ])('a preview answer that comes after %s is not shown', async (_name, other) => {
    let answerFirst: () => void = () => undefined;
    service({
      'GET /v1/knowledge/personal/scopes/p1/documents': { documents: [doc('d1', 'house-style.md'), doc('d2', 'glossary.md')] },
      'GET /v1/knowledge/personal/documents/d1/preview': () => new Promise((done) => { answerFirst = () => done({ content: 'Old house style' }); }),
      'GET /v1/knowledge/personal/documents/d2/preview': { content: 'Fresh glossary' },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('glossary.md');
    const rows = screen.getAllByRole('button', { name: 'Preview' });
    fireEvent.click(rows[0]!);
    if (other) {
      fireEvent.click(rows[1]!);
      expect(await screen.findByText('Fresh glossary')).toBeTruthy();
    } else {
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    }
    await act(async () => answerFirst());
    expect(screen.queryByText('Old house style')).toBeNull();
    expect(screen.queryByRole('heading', { name: 'house-style.md' })).toBeNull();
    if (other) expect(screen.getByText('Fresh glossary')).toBeTruthy();
  });

  it('asks about every duplicate of a multi-file upload, one after the other', async () => {
    const calls = service();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    upload(['a.md', 'b.md']);

    const first = await screen.findByRole('alertdialog', { name: 'Duplicate document' });
    expect(within(first).getByRole('heading').textContent).toBe('a.md');
    fireEvent.click(within(first).getByRole('button', { name: 'Keep both' }));

    await vi.waitFor(() => expect(within(screen.getByRole('alertdialog')).getByRole('heading').textContent).toBe('b.md'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Replace' }));

    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(callsTo(calls, 'PUT', UPLOAD).map((c) => `${(c.body as File).name} ${c.path.slice(UPLOAD.length)}`)).toEqual([
      'a.md ', 'a.md ?duplicate=keep', 'b.md ', 'b.md ?replaces=old-b.md',
    ]);
  });

  it('reloads the knowledge bases when the account changes, keeping a name being typed', async () => {
    let enterprise: unknown[] = [];
    service({ 'GET /v1/knowledge/scopes': () => ({ ...SCOPES, enterprise }) });
    const { events } = renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'New personal knowledge base' }));
    const typed = screen.getAllByRole('textbox')[0] as HTMLInputElement;
    fireEvent.change(typed, { target: { value: 'Draft name' } });
    enterprise = [{ id: 'e1', name: 'Company handbook' }];
    events.emit('kelvanto:account-changed', 'identity');
    await screen.findByText('Company handbook');
    expect((screen.getAllByRole('textbox')[0] as HTMLInputElement).value).toBe('Draft name');
  });

  // The list is read again after a deletion that failed: a base the lost request deleted leaves it.
  it.each([
    ['lost after the service deleted it', true, null],
    ['refused', false, /^知识库服务暂时不可用/],
  ])('a knowledge base whose deletion was %s is listed as the service keeps it', async (_name, deletes, shown) => {
    let personal = [{ id: 'p1', name: 'Style guides' }, { id: 'p2', name: 'Briefs' }];
    service({
      'GET /v1/knowledge/scopes': () => ({ personal, enterprise: [] }),
      'GET /v1/knowledge/personal/scopes/p2/documents': { documents: [] },
      'DELETE /v1/knowledge/personal/scopes/p1': () => {
        if (!deletes) return reply(503, {});
        personal = personal.filter((b) => b.id !== 'p1');
        return networkDown();
      },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    if (shown) {
      expect(await screen.findByText(shown)).toBeTruthy();
      expect(screen.getAllByText('Style guides').length).toBeGreaterThan(0);
    } else {
      await vi.waitFor(() => expect(screen.queryAllByText('Style guides')).toHaveLength(0));
      expect(screen.queryByText('house-style.md')).toBeNull();
    }
  });

  it('keeps a new base\'s form as typed when the view is left, until it is created or cancelled', async () => {
    const calls = service({ 'POST /v1/knowledge/personal/scopes': { ok: true, scope: { id: 'p9', name: 'Briefs' } } });
    const first = renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'New personal knowledge base' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Briefs' } });
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Client briefs' } });
    first.unmount();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    expect([(await screen.findByLabelText<HTMLInputElement>('Name')).value, screen.getByLabelText<HTMLInputElement>('Description').value]).toEqual(['Briefs', 'Client briefs']);
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Create' })).toBeNull());
    expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes').map((c) => c.body)).toEqual([{ name: 'Briefs', description: 'Client briefs' }]);
    cleanup();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    expect(screen.queryByLabelText('Name')).toBeNull();
  });

  it.each([
    ['the base made before the answer was lost is taken, not made again', 'Briefs', true, 1, 1],
    ['a base the lost request did not make is made on Create again', 'Briefs', false, 2, 1],
    // A base of that name the user made on purpose before is never taken for the lost one.
    ['a second base of a name already used is made, not the first taken', 'Style guides', false, 2, 2],
    ['a second base of a name already used is taken once made, not made again', 'Style guides', true, 1, 2],
  ])('Create again after a lost answer: %s', async (_case, name, madeBeforeLost, posts, named) => {
    let personal = [...SCOPES.personal];
    let tries = 0;
    const calls = service({
      'GET /v1/knowledge/scopes': () => ({ ...SCOPES, personal }),
      'POST /v1/knowledge/personal/scopes': () => {
        if (++tries === 1) {
          if (madeBeforeLost) personal = [...personal, { id: 'p9', name }];
          return networkDown();
        }
        personal = [...personal, { id: `p${9 + tries}`, name }];
        return { ok: true };
      },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'New personal knowledge base' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: name } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes')).toHaveLength(1));
    await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Create' })).toBeNull());
    expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes')).toHaveLength(posts);
    expect(personal.filter((s) => s.name === name)).toHaveLength(named);
  });

  it('Create again after a lost answer with the description changed gives the base made the new description', async () => {
    let personal: Array<{ id: string; name: string; description?: string }> = [...SCOPES.personal];
    const calls = service({
      'GET /v1/knowledge/scopes': () => ({ ...SCOPES, personal }),
      'POST /v1/knowledge/personal/scopes': (call: Call) => {
        personal = [...personal, { id: 'p9', ...(call.body as { name: string; description: string }) }];
        return networkDown();
      },
      'PATCH /v1/knowledge/personal/scopes/p9': (call: Call) => {
        personal = personal.map((s) => (s.id === 'p9' ? { ...s, ...(call.body as object) } : s));
        return { ok: true };
      },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'New personal knowledge base' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Briefs' } });
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Client briefs' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Client briefs, 2027' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Create' })).toBeNull());
    expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes')).toHaveLength(1);
    expect(personal.filter((s) => s.name === 'Briefs').map((s) => s.description)).toEqual(['Client briefs, 2027']);
  });

  it('cancelling one duplicate still asks about the next', async () => {
    const calls = service();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    upload(['a.md', 'b.md']);
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(within(screen.getByRole('alertdialog')).getByRole('heading').textContent).toBe('b.md'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Keep both' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(3));
    expect(callsTo(calls, 'PUT', UPLOAD)[2]!.path).toBe(`${UPLOAD}?duplicate=keep`);
  });

  // The view's own words come from the translation tables: Chinese in zh-CN, never in en-US.
  it.each<[Locale, string[], RegExp]>([
    ['en-US', ['Reference in a new task', 'Assigned by your administrator · Read-only'], /知识库只在|在新任务中引用|管理员分配/],
    ['zh-CN', ['在新任务中引用', '管理员分配 · 只读', '知识库只在你明确选择后挂载到单个任务；普通任务不会自动发现、检索或引用任何知识。'], /Reference in a new task|Assigned by your administrator/],
  ])('%s: the view says its own words in the page language', async (locale, shown, absent) => {
    service();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, testFrame(), locale);
    await screen.findByText('house-style.md');
    for (const text of shown) expect(screen.getAllByText(text, { exact: false }).length).toBeGreaterThan(0);
    expect(document.body.textContent).not.toMatch(absent);
  });

  it('"Reference in a new task" mounts the base on the task it creates', async () => {
    const calls = service({ 'POST /v1/sessions/new-task/capabilities': { ok: true, capabilities: [{ kind: 'knowledge:personal', name: 'p1', mounted: true }] } });
    const frame = testFrame();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Reference in a new task' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/sessions/new-task/capabilities')).toHaveLength(1));
    expect(callsTo(calls, 'POST', '/v1/sessions/new-task/capabilities')[0]!.body).toEqual({ kind: 'knowledge:personal', name: 'p1', mounted: true });
    expect(frame.newTask).toHaveBeenCalledTimes(1);
    expect(frame.notify).not.toHaveBeenCalled();
  });

  it.each([
    ['a failure status', reply(500, { error: 'mount store is read-only' }), 'mount store is read-only'],
    ['an empty answer', {}, '知识库服务返回了空响应。'],
  ])('a failed mount (%s) is shown in the task the user is now in', async (_, answer, shown) => {
    service({ 'POST /v1/sessions/new-task/capabilities': answer });
    const frame = testFrame();
    const view = renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Reference in a new task' }));
    // The frame shows the new task, so the view is gone before the answer arrives.
    view.unmount();
    await vi.waitFor(() => expect(frame.notify).toHaveBeenCalled());
    expect(vi.mocked(frame.notify).mock.calls[0]![0]).toContain(shown);
  });

  it.each<[Locale, unknown, string]>([
    ['en-US', reply(500, { error: 'index at https://idx.example.test/?token=abc123 is down' }), 'index at [redacted URL] is down'],
    ['en-US', reply(400, { detail: 'bad scope: secret=abc123' }), 'bad scope: [redacted]'],
    ['zh-CN', reply(503, { error: 'Service unavailable' }), '服务不可用'],
    ['zh-CN', reply(500, { error: 'Index store offline' }), '知识库服务暂时不可用，请稍后重试。'],
    ['zh-CN', reply(404, { error: 'No such scope' }), '知识库请求失败（404）'],
  ])('in %s a failed document list %j reads %j', async (locale, answer, shown) => {
    service({ 'GET /v1/knowledge/personal/scopes/p1/documents': answer });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, testFrame(), locale);
    expect((await screen.findByRole('status')).textContent).toBe(shown);
  });

  // The desktop opens the original natively; a browser reads it from the service.
  it.each<[string, Locale, unknown, string]>([
    ['desktop', 'en-US', new Error('Could not open https://files.example.test/r.pdf?token=abc123'), 'Could not open [redacted URL]'],
    ['desktop', 'en-US', 'Viewer refused: token=abc123', 'Viewer refused: [redacted]'],
    ['browser', 'en-US', reply(403, { error: 'Denied: token=abc123' }), 'Denied: [redacted]'],
    ['desktop', 'zh-CN', 'Could not load this preview.', '无法加载此预览。'],
    ['desktop', 'zh-CN', 'Viewer crashed', '无法加载此预览。'],
    ['desktop', 'zh-CN', { code: 7 }, '无法加载此预览。'],
  ])('opening an original refused in the %s (%s) with %j reads %j', async (where, locale, refusal, shown) => {
    service({
      'GET /v1/knowledge/personal/scopes/p1/documents': { documents: [doc('d2', 'report.pdf')] },
      'GET /v1/knowledge/personal/documents/d2/original': refusal,
    });
    if (where === 'desktop') {
      window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string) => {
        if (name === 'export_knowledge_original') throw refusal;
        return null;
      }) };
    }
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: locale === 'zh-CN' ? '打开原件' : 'Open original' }));
    expect((await screen.findByRole('status')).textContent).toBe(shown);
  });

  it('a knowledge-base list that could not be read offers a retry that reads it again', async () => {
    let fail = true;
    service({ 'GET /v1/knowledge/scopes': () => (fail ? reply(503, { error: 'Service unavailable' }) : SCOPES) });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    const alert = await screen.findByRole('alert');
    expect(screen.queryByText('Loading…')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('button', { name: 'Style guides' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // A download the desktop could not save says the desktop's own reason, by the error text rule;
  // only the browser's own read blames access or the size limit.
  it.each<[string, Locale, unknown, string]>([
    ['desktop', 'en-US', 'No space left on device (os error 28) writing /home/a/Downloads/report.pdf', 'No space left on device (os error 28) writing /home/a/Downloads/report.pdf'],
    ['desktop', 'en-US', new Error('Could not write to https://files.example.test/x?token=abc123'), 'Could not write to [redacted URL]'],
    ['desktop', 'zh-CN', '下载目录不可写。', '下载目录不可写。'],
    ['desktop', 'zh-CN', 'Disk quota exceeded', '无法下载此文件。'],
    ['browser', 'zh-CN', reply(403, { error: 'Denied' }), '资料访问权限已变化或文件超过 50 MiB 上限。'],
  ])('a download refused in the %s (%s) with %j reads %j', async (where, locale, refusal, shown) => {
    service({
      'GET /v1/knowledge/personal/scopes/p1/documents': { documents: [doc('d2', 'report.pdf')] },
      'GET /v1/knowledge/personal/documents/d2/download': refusal,
    });
    if (where === 'desktop') {
      window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string) => {
        if (name === 'export_knowledge_original') throw refusal;
        return null;
      }) };
    }
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: locale === 'zh-CN' ? '下载 report.pdf' : 'Download report.pdf' }));
    expect((await screen.findByRole('status')).textContent).toBe(shown);
  });

  // A document keeps the name it was uploaded under; the desktop is asked to save or open it under
  // one it accepts, never refused as "invalid name".
  it.each([
    ['晚间新闻 “规范”: v2.md', '晚间新闻 “规范”_ v2.md', 'Download'],
    ['Rundown 21:00.md', 'Rundown 21_00.md', 'Download'],
    ['Rundown 21:00.pdf', 'Rundown 21_00.pdf', 'Open'],
    ['a\\b|c?.PDF', 'a_b_c_.pdf', 'Download'],
  ])('%s is handed to the desktop as %s (%s)', async (stored, offered, action) => {
    service({ 'GET /v1/knowledge/personal/scopes/p1/documents': { documents: [doc('d2', stored)] } });
    const invoke = vi.fn(async (_name: string, _args: unknown) => null);
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, testFrame());
    fireEvent.click(await screen.findByRole('button', { name: action === 'Open' ? 'Open original' : `Download ${stored}` }));
    await waitFor(() => expect(invoke.mock.calls.some(([name]) => name === 'export_knowledge_original')).toBe(true));
    const [, args] = invoke.mock.calls.find(([name]) => name === 'export_knowledge_original')!;
    expect(args).toMatchObject({ kind: 'personal', id: 'd2', name: offered, open: action === 'Open' });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each<[string, string[], (call: Call) => unknown, string[]]>([
    ['a refused type, then a stored file', ['setup.exe', 'b.md'], () => ({ ok: true }), ['setup.exe: Upload TXT, Markdown, PDF, Word, Excel or PowerPoint files.']],
    ['a failed upload, then a stored file', ['a.md', 'b.md'],
      (call) => ((call.body as File).name === 'a.md' ? reply(500, { error: 'index store offline' }) : { ok: true }), ['a.md: index store offline']],
    ['a lost connection, then a stored file', ['a.md', 'b.md'],
      (call) => ((call.body as File).name === 'a.md' ? networkDown() : { ok: true }), ['a.md: The upload did not complete.']],
    ['two failures around a stored file', ['a.md', 'b.md', 'c.pdf'],
      (call) => ((call.body as File).name === 'b.md' ? { ok: true } : reply(500, { error: 'index store offline' })), ['a.md: index store offline', 'c.pdf: index store offline']],
  ])('after a batch with %s, every file that did not go in is named with its reason', async (_, names, answer, shown) => {
    const calls = service({ [`PUT ${UPLOAD}`]: answer });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    upload(names);
    const notice = await screen.findByRole('alert', { name: 'Files not added' });
    const lines = within(notice).getAllByRole('listitem').map((li) => li.textContent ?? '');
    expect(lines.map((line) => line.split('\n')[0])).toEqual(shown);
    expect(lines.join(' ')).not.toContain('Failed to fetch');
    expect(callsTo(calls, 'PUT', UPLOAD).map((c) => (c.body as File).name)).toEqual(names.filter((n) => n !== 'setup.exe'));
  });

  it('the files one account could not add, and its open duplicate question, are not shown to the next account', async () => {
    service({ [`PUT ${UPLOAD}`]: (call: Call) => ((call.body as File).name === 'a.md' ? reply(500, { error: 'index store offline' }) : duplicateOnFirstTry(call)) });
    setIdentity('user-a');
    try {
      const first = renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
      await screen.findByText('house-style.md');
      upload(['a.md', 'b.md']);
      await screen.findByRole('alertdialog', { name: 'Duplicate document' });
      first.unmount();
      // The frame makes the view anew for the account signed in next.
      setIdentity('user-b');
      renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
      await screen.findByText('house-style.md');
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(screen.queryByRole('alert', { name: 'Files not added' })).toBeNull();
      expect(screen.queryByText('Uploading…')).toBeNull();
    } finally {
      setIdentity('');
    }
  });

  it('a multi-file upload stops, saying so, when another account signs in: no file of one account goes as another', async () => {
    const frame = testFrame();
    setIdentity('user-a');
    try {
      const { calls, release } = await uploadHeld(['a.md', 'b.md', 'c.md'], frame);
      setIdentity('user-b');
      await act(async () => release());
      await vi.waitFor(() => expect(frame.notify).toHaveBeenCalled());
      expect(String(vi.mocked(frame.notify).mock.calls[0]![0])).toMatch(/another account signed in/i);
      expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1);
      // The first account, back, sees which files did not go in and why.
      cleanup();
      setIdentity('user-a');
      renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
      const refused = await screen.findByRole('alert', { name: 'Files not added' });
      expect(within(refused).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
        expect.stringMatching(/^b\.md: .*another account signed in/i), expect.stringMatching(/^c\.md: .*another account signed in/i),
      ]);
    } finally {
      setIdentity('');
    }
  });

  it('"Replace" chosen while an upload to the same base runs says why it waits, and sends nothing', async () => {
    const { calls, release } = await uploadHeld(['a.md']);
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    fireEvent.change(screen.getByLabelText('Replace document'), { target: { files: [new File(['new'], 'house-style.md', { type: 'text/markdown' })] } });
    expect((await screen.findByRole('status')).textContent).toMatch(/upload .* still going in/i);
    await act(async () => release());
    expect(callsTo(calls, 'PUT', UPLOAD).filter((c) => c.path.includes('replaces='))).toHaveLength(0);
  });

  it('a document list that could not be read says so with a retry, never "Loading…" for ever', async () => {
    let fail = true;
    service({ 'GET /v1/knowledge/personal/scopes/p1/documents': () => (fail ? networkDown() : { documents: [doc('d1', 'house-style.md')] }) });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    expect((await screen.findByRole('status')).textContent).toMatch(/\S/);
    expect(screen.queryByText('Loading…')).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('house-style.md')).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a second upload cannot start while a batch is still going in', async () => {
    const { release } = await uploadHeld(['a.md']);
    expect((screen.getByRole('button', { name: /Upload documents|Uploading/ }) as HTMLButtonElement).disabled).toBe(true);
    release();
    await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Upload documents' }) as HTMLButtonElement).disabled).toBe(false));
  });

  it('an upload on its way keeps Upload documents waiting in the view opened again, and the same file chosen again is not sent twice', async () => {
    const frame = testFrame();
    let release: () => void = () => undefined;
    const calls = service({ [`PUT ${UPLOAD}`]: () => new Promise((resolve) => { release = () => resolve({ ok: true }); }) });
    const first = renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
    await screen.findByText('house-style.md');
    const file = new File(['text'], 'a.md', { type: 'text/markdown', lastModified: 7 });
    fireEvent.change(screen.getByLabelText('Upload documents'), { target: { files: [file] } });
    await vi.waitFor(() => expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1));
    first.unmount();
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />, frame);
    await screen.findByText('house-style.md');
    expect((screen.getByRole('button', { name: 'Uploading…' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Upload documents'), { target: { files: [file] } });
    await act(async () => release());
    await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Upload documents' }) as HTMLButtonElement).disabled).toBe(false));
    expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1);
  });

  it('an upload answered before its document is listed keeps reading the list until it shows it, and the same file is not sent meanwhile', async () => {
    let listed = false;
    const calls = service({
      'GET /v1/knowledge/personal/scopes/p1/documents': () => ({ documents: [doc('d1', 'house-style.md'), ...(listed ? [doc('d9', 'a.md')] : [])] }),
      [`PUT ${UPLOAD}`]: { ok: true, document: doc('d9', 'a.md', 'processing') },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    const file = new File(['text'], 'a.md', { type: 'text/markdown', lastModified: 7 });
    fireEvent.change(screen.getByLabelText('Upload documents'), { target: { files: [file] } });
    await vi.waitFor(() => expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1));
    // Answered, not listed: still on its way, so the same file chosen again goes nowhere.
    const reads = callsTo(calls, 'GET', '/v1/knowledge/personal/scopes/p1/documents').length;
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/knowledge/personal/scopes/p1/documents').length).toBeGreaterThan(reads));
    expect((screen.getByRole('button', { name: 'Uploading…' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Upload documents'), { target: { files: [file] } });
    listed = true;
    expect(await screen.findByText('a.md', undefined, { timeout: 3000 })).toBeTruthy();
    await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Upload documents' }) as HTMLButtonElement).disabled).toBe(false));
    expect(callsTo(calls, 'PUT', UPLOAD)).toHaveLength(1);
  });

  it('deletes a document only after the user confirms it', async () => {
    const calls = service({ 'DELETE /v1/knowledge/personal/documents/d1': { ok: true } });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete house-style.md' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Delete house-style.md' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(callsTo(calls, 'DELETE', '/v1/knowledge/personal/documents/d1')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Delete house-style.md' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(callsTo(calls, 'DELETE', '/v1/knowledge/personal/documents/d1')).toHaveLength(1));
  });

  it('keeps the files a batch could not add for its own base while the user looks at another, until closed', async () => {
    let release: () => void = () => undefined;
    service({
      'GET /v1/knowledge/scopes': { personal: [...SCOPES.personal, { id: 'p2', name: 'Contracts' }], enterprise: [] },
      'GET /v1/knowledge/personal/scopes/p2/documents': { documents: [doc('d9', 'lease.pdf')] },
      [`PUT ${UPLOAD}`]: (call: Call) => ((call.body as File).name === 'a.md' ? new Promise((resolve) => { release = () => resolve({ ok: true }); }) : networkDown()),
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    upload(['a.md', 'b.md']);
    await screen.findByRole('button', { name: 'Uploading…' });
    fireEvent.click(screen.getByRole('button', { name: 'Contracts' }));
    await screen.findByText('lease.pdf');
    release();
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Upload documents' })).toBeTruthy());
    expect(screen.queryByRole('alert', { name: 'Files not added' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Style guides' }));
    const report = await screen.findByRole('alert', { name: 'Files not added' });
    expect(within(report).getByText('b.md')).toBeTruthy();
    expect(report.textContent).not.toContain('Failed to fetch');
    fireEvent.click(within(report).getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Contracts' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Style guides' }));
    await screen.findByText('house-style.md');
    expect(screen.queryByRole('alert', { name: 'Files not added' })).toBeNull();
  });

  it('creates one knowledge base however often Create is pressed while it is on its way', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const calls = service({ 'POST /v1/knowledge/personal/scopes': () => new Promise((resolve) => { answer = resolve; }) });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    fireEvent.click(screen.getByRole('button', { name: 'New personal knowledge base' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Briefs' } });
    const create = screen.getByRole('button', { name: 'Create' });
    fireEvent.submit(create.closest('form')!);
    fireEvent.submit(create.closest('form')!);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes')).toHaveLength(1));
    answer({ ok: true, scope: { id: 'p9', name: 'Briefs' } });
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Create' })).toBeNull());
    expect(callsTo(calls, 'POST', '/v1/knowledge/personal/scopes')).toHaveLength(1);
  });

  it('keeps reading a list with a processing document after a read failed, and offers the read again', async () => {
    let reads = 0;
    let down = false;
    service({
      'GET /v1/knowledge/personal/scopes/p1/documents': () => {
        reads += 1;
        if (down) return networkDown();
        return { documents: [doc('d1', 'house-style.md', reads >= 4 ? 'ready' : 'processing')] };
      },
    });
    renderView(<KnowledgeView route={{ view: 'knowledge' }} />);
    await screen.findByText('house-style.md');
    down = true;
    await screen.findByRole('button', { name: 'Retry' });
    const failedAt = reads;
    await vi.waitFor(() => expect(reads).toBeGreaterThan(failedAt + 1));
    down = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull());
    expect(screen.queryByRole('status')).toBeNull();
  });
});
