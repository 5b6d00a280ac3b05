import { describe, expect, it } from 'vitest';
import {
  DEFAULT_MAX_BYTES, SIZE_MESSAGE, classifyFailure, duplicateChoices, duplicateQuery, knowledgeFailure, maxDocumentBytes, renameProblem,
  uploadProblem, type KnowledgeDocument,
} from './knowledgeRules';

describe('failure classifier', () => {
  it.each([
    ['The document is password protected.', 'encrypted', false],
    ['File is ENCRYPTED', 'encrypted', false],
    ['The file contains restricted active content.', 'restricted', false],
    ['Embedded attachment found', 'restricted', false],
    ['The PDF exceeds the 200 page limit.', 'limit', false],
    ['Conversion timed out after 120 s', 'temporary', true],
    ['upstream 503', 'temporary', true],
    ['connect ECONNREFUSED 127.0.0.1', 'temporary', true],
    ['LibreOffice is unavailable on this computer.', 'component', true],
    ['Scanned pages need OCR.', 'unrecognized', false],
    ['No extractable text was found.', 'empty', false],
    ['The file is empty', 'empty', false],
    ['The file is corrupt.', 'invalid', false],
    ['Malformed workbook', 'invalid', false],
    ['Unsupported embedded object format.', 'content', false],
    ['Indexer stopped unexpectedly (code 7).', 'unknown', true],
    ['', 'unknown', true],
  ])('%j is %s', (text, kind, retry) => {
    const found = classifyFailure(text);
    expect(found.kind).toBe(kind);
    expect(found.retry).toBe(retry);
  });

  // Each pair holds words of two rows; the earlier row wins.
  it.each([
    ['Conversion timed out (libreoffice)', 'temporary'],
    ['encrypted file exceeds the size limit', 'encrypted'],
    ['restricted content in a password-protected file', 'encrypted'],
    ['page limit exceeded while fetching', 'limit'],
    ['libreoffice could not read a scanned file', 'component'],
    ['empty and corrupt', 'empty'],
    ['invalid and unsupported', 'invalid'],
  ])('%j: first row wins (%s)', (text, kind) => {
    expect(classifyFailure(text).kind).toBe(kind);
  });

  it('shows a Chinese limit text as it is', () => {
    expect(classifyFailure('文件超过 200 页限制').message).toBe('文件超过 200 页限制');
    expect(classifyFailure('文件超过限制 http://10.0.0.1:9000/parse?x=1 secret=hunter2').message).toBe('文件超过限制 [redacted URL] [redacted]');
    expect(classifyFailure('The PDF exceeds the 200 page limit.').message).toMatch(/^The file exceeds a processing limit/);
  });
});

const doc = (id: string, status: string): KnowledgeDocument => ({ id, filename: 'a.txt', version: 1, status, error: '' });

describe('duplicate question', () => {
  it.each([
    ['a finished document can be replaced', [doc('d1', 'ready')], ['d1']],
    ['a processing document cannot', [doc('d1', 'processing')], []],
    ['a failed one can', [doc('d1', 'failed'), doc('d2', 'processing')], ['d1']],
  ])('%s', (_name, conflicts, replaceable) => {
    const choices = duplicateChoices(conflicts);
    expect(choices.cancel).toBe(true);
    expect(choices.keepBoth).toBe(true);
    expect(choices.replaceable.map((d) => d.id)).toEqual(replaceable);
  });

  it.each([
    [{ kind: 'cancel' } as const, null],
    [{ kind: 'keep' } as const, '?duplicate=keep'],
    [{ kind: 'replace', id: 'd1' } as const, '?replaces=d1'],
    [{ kind: 'replace', id: 'd2' } as const, null],
    [{ kind: 'replace', id: 'other' } as const, null],
  ])('%j uploads again with %j', (choice, query) => {
    expect(duplicateQuery(choice, [doc('d1', 'ready'), doc('d2', 'processing')])).toBe(query);
  });
});

describe('upload rules', () => {
  it.each([
    ['notes.md', 10, null],
    ['REPORT.PDF', DEFAULT_MAX_BYTES, null],
    ['deck.pptx', DEFAULT_MAX_BYTES + 1, SIZE_MESSAGE],
    ['clip.mp4', 10, 'Upload TXT, Markdown, PDF, Word, Excel or PowerPoint files.'],
    ['archive.md.zip', 10, 'Upload TXT, Markdown, PDF, Word, Excel or PowerPoint files.'],
  ])('%s of %d bytes', (name, size, text) => {
    expect(uploadProblem(name, size, DEFAULT_MAX_BYTES)?.text ?? null).toBe(text);
  });

  it.each([
    [{ upload_limits: { personal_document_max_bytes: 1024 } }, 1024],
    [{ upload_limits: {} }, DEFAULT_MAX_BYTES],
    [{ upload_limits: { personal_document_max_bytes: -1 } }, DEFAULT_MAX_BYTES],
    [null, DEFAULT_MAX_BYTES],
  ])('limit from %j', (answer, max) => {
    expect(maxDocumentBytes(answer)).toBe(max);
  });

  it.each([
    ['Programme notes', null],
    ['x'.repeat(100), null],
    ['x'.repeat(101), 'Use no more than 100 characters.'],
    ['tab\there', 'Names cannot contain control characters.'],
    ['   ', 'Enter a name.'],
  ])('base name %j', (name, problem) => {
    expect(renameProblem(name)).toBe(problem);
  });
});

describe('knowledge request failures', () => {
  const MIB = 1048576;
  const sending = { name: 'rundown.pdf', size: 60 * MIB };
  const sized = (name: string, actual: string, max: string) => ({ text: SIZE_MESSAGE, vars: { name, actual, max } });
  // The service's own text, with the view's sentence for the status to fall back on.
  const said = (service: string, status: number) => ({ text: '知识库请求失败（{status}）', vars: { status }, service });
  it.each([
    ['the code with every field', 413, { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', filename: 'a.pdf', actual_bytes: 60 * MIB, max_bytes: 50 * MIB }, undefined, sized('a.pdf', '60.0', '50.0')],
    ['the code inside detail', 413, { detail: { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', filename: 'a.pdf', actual_bytes: 1, max_bytes: 0 } }, undefined, sized('a.pdf', '0.0', '0.0')],
    ['the code without a name or size: the upload gives them', 413, { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', max_bytes: 20 * MIB }, sending, sized('rundown.pdf', '60.0', '20.0')],
    ['the code without a limit, limit in its text', 413, { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', error: 'Document exceeds the 25 MiB upload limit.' }, sending, sized('rundown.pdf', '60.0', '25.0')],
    ['the limit in MiB in the text', 413, { error: 'The document exceeds the upload limit of 50 MiB.' }, sending, sized('rundown.pdf', '60.0', '50.0')],
    ['the limit in MiB in a Chinese detail', 413, { detail: '文件超过 12.5 MiB 上传上限' }, sending, sized('rundown.pdf', '60.0', '12.5')],
    ['the limit only in words', 413, { error: 'The document exceeds the upload limit.' }, sending, said('The document exceeds the upload limit.', 413)],
    ['the code with no limit anywhere', 413, { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', error: 'Too big for this base.' }, sending, said('Too big for this base.', 413)],
    ['a limit in the text of a request that uploads nothing', 413, { error: 'The document exceeds the upload limit of 50 MiB.' }, undefined, said('The document exceeds the upload limit of 50 MiB.', 413)],
    ['a number that is not a limit', 400, { error: 'Scope 50 MiB is not valid.' }, sending, said('Scope 50 MiB is not valid.', 400)],
    ['an error text', 400, { error: 'Enter a name.' }, undefined, said('Enter a name.', 400)],
    ['a detail text', 400, { detail: 'bad scope' }, undefined, said('bad scope', 400)],
    ['a 5xx text', 503, { error: 'index store offline' }, undefined, { text: '知识库服务暂时不可用，请稍后重试。', service: 'index store offline' }],
    ['403 without text', 403, {}, undefined, { text: '你没有访问这个知识库的权限。' }],
    ['5xx without body', 502, null, undefined, { text: '知识库服务暂时不可用，请稍后重试。' }],
    ['other status', 404, null, undefined, { text: '知识库请求失败（{status}）', vars: { status: 404 } }],
  ])('%s', (_case, status, body, upload, shown) => {
    expect(knowledgeFailure(status, body, upload)).toEqual(shown);
  });
});
