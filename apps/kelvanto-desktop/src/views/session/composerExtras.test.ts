import { describe, expect, it } from 'vitest';
import { previewWithoutFetch, readPreview } from './artifactPreview';
import { mountKey, readMounted } from './knowledgeMount';
import { pricedLabel, readPrices } from './modelPrices';
import { officeSaveAs } from './officeEdit';
import { pendingFor, readTask, recordingStatusText, shownFor, RECORDING_FAILED, type RecordingTask } from './recordings';

const OUTPUT = '/v1/media/artifacts/0b6f3c1e-2a4d-4c8e-9f10-5a6b7c8d9e0f/output.mp4';

function task(id: string, sessionId: string, status: string): RecordingTask {
  return readTask({ id, sessionId, status, text: '', entries: [{ name: `${id}.m4a`, source: null }], createdAt: '' })!;
}

describe('recording messages', () => {
  it.each([
    [{ id: 'r1', sessionId: 's1', status: 'processing' }, true],
    [{ id: 'r1', sessionId: 's1', status: 'queued' }, false],
    [{ id: '', sessionId: 's1', status: 'failed' }, false],
    [{ id: 'r1', status: 'failed' }, false],
    [['r1'], false],
  ])('%j is a task: %s', (value, ok) => expect(readTask(value) !== null).toBe(ok));

  it('one pending recording per conversation; delivered and removed ones leave the thread', () => {
    const tasks = [task('a', 's1', 'uploading'), task('b', 's2', 'delivered'), task('c', 's2', 'failed'), task('d', 's3', 'stopped')];
    expect([pendingFor(tasks, 's1'), pendingFor(tasks, 's2'), pendingFor(tasks, 's3')]).toEqual([true, false, false]);
    expect(shownFor(tasks, 's2').map((t) => t.id)).toEqual(['c']);
    expect(shownFor(tasks, 's3')).toEqual([]);
  });

  it.each([
    ['uploading', 'Uploading recording…'],
    ['processing', 'Analyzing original recording…'],
    ['failed', RECORDING_FAILED],
    ['delivered', ''],
  ])('status %s reads %j', (status, text) => expect(recordingStatusText(task('a', 's', status))).toBe(text));
});

describe('knowledge mounts', () => {
  it('reads only mounted knowledge, keyed as the mount request names it', () => {
    const mounted = readMounted({
      capabilities: [
        { kind: 'knowledge:personal', name: 'scope-1', mounted: true },
        { kind: 'knowledge:enterprise', name: 'policies', mounted: false },
        { kind: 'skill', name: 'news-writer', mounted: true },
        { kind: 'knowledge:enterprise', name: 42 },
      ],
    });
    expect([...mounted]).toEqual([mountKey({ kind: 'personal', id: 'scope-1' })]);
    expect(readMounted(null).size).toBe(0);
  });
});

describe('artifact previews', () => {
  it.each([
    ['reel.zip', { kind: 'archive' }],
    ['raw/take.MKV', { kind: 'video', url: null }],
    ['brief.mp4', null],
    ['notes/summary.md', null],
  ])('%s before any fetch: %j', (name, preview) => expect(previewWithoutFetch(name)).toEqual(preview));

  it.each([
    [{ type: 'video', url: OUTPUT }, { kind: 'video', url: OUTPUT }],
    [{ type: 'video', url: 'https://example.invalid/a.mp4' }, { kind: 'video', url: null }],
    [{ type: 'video', url: '/v1/media/artifacts/../../etc/output.mp4' }, { kind: 'video', url: null }],
    [{ type: 'text', content: '# Brief' }, { kind: 'text', text: '# Brief' }],
    [{ type: 'image' }, { kind: 'none' }],
    ['text', { kind: 'none' }],
  ])('the answer %j previews as %j', (body, preview) => expect(readPreview(body)).toEqual(preview));
});

describe('model prices', () => {
  it('keeps models with a positive multiplier and labels them', () => {
    const prices = readPrices({ prices: [{ model: 'fast', multiplier: 0.5 }, { model: 'big', multiplier: 3 }, { model: 'bad', multiplier: -1 }, { model: '', multiplier: 2 }, { multiplier: 1 }] });
    expect([...prices.entries()]).toEqual([['fast', 0.5], ['big', 3]]);
    expect(pricedLabel('Fast', prices.get('fast'))).toBe('Fast · 0.5×');
    expect(pricedLabel('Odd', 1 / 3)).toBe('Odd · 0.33×');
    expect(pricedLabel('Plain', prices.get('plain'))).toBe('Plain');
  });
});

describe('Office edit targets', () => {
  it.each([
    ['edit_office_file', { path: 'rundown.docx' }, { target: 'rundown.docx', replaces: true }],
    ['edit_office_file', { path: 'rundown.docx', output_path: 'rundown.docx' }, { target: 'rundown.docx', replaces: true }],
    ['officecli_apply', { path: 'budget.xlsx', output_path: 'budget-v2.xlsx' }, { target: 'budget-v2.xlsx', replaces: false }],
    ['write_file', { path: 'notes.md', output_path: 'x.md' }, null],
    ['edit_office_file', { output_path: 'x.docx' }, null],
    ['edit_office_file', 'rundown.docx', null],
  ])('%s %j saves as %j', (tool, args, saveAs) => expect(officeSaveAs(tool, args)).toEqual(saveAs));
});
