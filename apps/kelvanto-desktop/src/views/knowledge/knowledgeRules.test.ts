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
  it.each([
    [413, { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', filename: 'a.pdf', actual_bytes: 60 * 1048576, max_bytes: 50 * 1048576 }, SIZE_MESSAGE],
    [413, { detail: { code: 'KNOWLEDGE_UPLOAD_TOO_LARGE', filename: 'a.pdf', actual_bytes: 1, max_bytes: 0 } }, SIZE_MESSAGE],
    [400, { error: 'Enter a name.' }, 'Enter a name.'],
    [400, { detail: 'bad scope' }, 'bad scope'],
    [403, {}, '你没有访问这个知识库的权限。'],
    [502, null, '知识库服务暂时不可用，请稍后重试。'],
    [404, null, '知识库请求失败（{status}）'],
  ])('%d %j', (status, body, text) => {
    expect(knowledgeFailure(status, body).text).toBe(text);
  });
});
