// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FILE_CHOOSER_DESKTOP_ONLY, FILE_CHOOSER_FAILED, pickFiles, pickFolder } from './desktop';

type Invoke = (name: string, args: unknown) => Promise<unknown>;

function bridge(invoke: Invoke | null) {
  if (invoke) (window as unknown as { __KELVANTO_BRIDGE__: unknown }).__KELVANTO_BRIDGE__ = { invoke };
}

afterEach(() => {
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
  vi.unstubAllGlobals();
});

describe('pickFolder', () => {
  it.each<[string, Invoke, string | null]>([
    ['a chosen folder', async () => '/home/demo/Downloads', '/home/demo/Downloads'],
    ['an empty text is cancelled', async () => '', null],
    ['null is cancelled', async () => null, null],
    ['anything else is cancelled', async () => ['/a'], null],
    ['a refusal is cancelled', () => Promise.reject(new Error('dialog failed')), null],
  ])('desktop: %s', async (_name, invoke, want) => {
    const spy = vi.fn(invoke);
    bridge(spy);
    expect(await pickFolder()).toBe(want);
    expect(spy).toHaveBeenCalledWith('pick_folder', {});
  });

  it('asks the local service outside the desktop', async () => {
    const fetch = vi.fn(async (_url: string) => new Response(JSON.stringify({ ok: true, path: '/srv/work' })));
    vi.stubGlobal('fetch', fetch);
    expect(await pickFolder()).toBe('/srv/work');
    expect(fetch.mock.calls[0]?.[0]).toMatch(/\/v1\/workspaces\/pick$/);
  });
});

describe('pickFiles', () => {
  it.each<[string, unknown, string[]]>([
    ['several files', ['/a.md', '/b.docx'], ['/a.md', '/b.docx']],
    ['one path', '/a.csv', ['/a.csv']],
    ['nothing chosen', null, []],
  ])('%s', async (_name, answer, want) => {
    const invoke = vi.fn(async () => answer);
    bridge(invoke);
    expect(await pickFiles('Choose material files')).toEqual(want);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: {
        title: 'Choose material files', multiple: true, directory: false,
        filters: [{ name: 'Choose material files', extensions: ['txt', 'md', 'csv', 'tsv', 'json', 'yaml', 'yml', 'docx', 'xlsx', 'pptx'] }],
      },
    });
  });

  it.each<[string, Invoke | null, string]>([
    ['a refused dialog', () => Promise.reject(new Error('no dialog')), FILE_CHOOSER_FAILED],
    ['outside the desktop', null, FILE_CHOOSER_DESKTOP_ONLY],
  ])('fails clearly: %s', async (_name, invoke, message) => {
    bridge(invoke);
    await expect(pickFiles('Files')).rejects.toThrow(message);
  });
});
