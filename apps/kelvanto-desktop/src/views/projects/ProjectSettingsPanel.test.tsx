// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LocalProject } from '../../store/projects';
import type { Locale } from '../../i18n/locale';
import { callsTo, fakeService, renderView, reply, testFrame } from '../viewTestKit';
import { currentIdentity, setIdentity } from '../../api/client';
import { ProjectSettingsPanel } from './ProjectSettingsPanel';
import { dropAllProjectDrafts } from './projectDrafts';

const project: LocalProject = {
  id: 'p1', name: 'Budget', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '', updatedAt: '',
};

// Every path the page sends is reported available.
function service(extra: Record<string, unknown> = {}) {
  return fakeService({
    'GET /v1/work-projects': { project: { rules: 'Use metric units.', materials: [], output_directory: '' } },
    'POST /v1/work-projects/validate': (call: { body: unknown }) => {
      const body = call.body as { materials: string[]; output_directory: string };
      return { paths: [...body.materials, body.output_directory].filter(Boolean).map((path) => ({ path, state: 'available' })) };
    },
    'PUT /v1/work-projects': { ok: true },
    ...extra,
  });
}

const show = async () => {
  renderView(<ProjectSettingsPanel project={project} />);
  await screen.findByDisplayValue('Use metric units.');
};

describe('ProjectSettingsPanel', () => {
  afterEach(() => {
    cleanup();
    dropAllProjectDrafts();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('a typed output folder keeps its spaces while typing and is saved trimmed at the ends only', async () => {
    const calls = service();
    await show();
    const field = screen.getByLabelText('Output directory (optional)') as HTMLInputElement;
    for (const typed of ['/data/My ', '/data/My Outputs', ' /data/My Outputs ']) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field.value).toBe(typed);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Project settings saved.')).toBeTruthy();
    expect(callsTo(calls, 'PUT', '/v1/work-projects')[0]!.body).toMatchObject({ output_directory: '/data/My Outputs' });
  });

  it('chooses material files with the desktop file dialog and its material filter', async () => {
    service();
    const invoke = vi.fn(async () => ['/m/plan.md', '/m/figures.xlsx']);
    window.__KELVANTO_BRIDGE__ = { invoke };
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Choose material files' }));
    expect(await screen.findByText('/m/figures.xlsx')).toBeTruthy();
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: {
        title: 'Choose material files', multiple: true, directory: false,
        filters: [{ name: 'Choose material files', extensions: ['txt', 'md', 'csv', 'tsv', 'json', 'yaml', 'yml', 'docx', 'xlsx', 'pptx'] }],
      },
    });
  });

  it.each([
    ['a failing dialog', () => { window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async () => { throw new Error('no portal'); }) }; }, 'Could not open the file chooser.'],
    ['a browser', () => undefined, 'File selection is available in the desktop app. Use advanced paths in the browser.'],
  ])('the file chooser in %s says why nothing was chosen', async (_, setUp, sentence) => {
    service();
    setUp();
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Choose material files' }));
    expect(await screen.findByText(sentence)).toBeTruthy();
  });

  it("in a browser a refused folder choice says so, without the refusal's credentials", async () => {
    service({ 'POST /v1/workspaces/pick': reply(500, { error: 'picker failed: token=abc123' }) });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Choose material folder' }));
    const shown = await screen.findByText(/Could not open the file chooser\./);
    expect(shown.textContent).not.toContain('abc123');
  });

  it.each<[Locale, string, string, (() => unknown) | null]>([
    ['en-US', 'an English rejection', 'Folder is on a disconnected drive', () => { throw new Error('Folder is on a disconnected drive'); }],
    ['zh-CN', 'an English rejection', '无法打开输出目录。', () => { throw new Error('Folder is on a disconnected drive'); }],
    ['en-US', 'a rejection with a credential', 'Could not open /data/out: [redacted]', () => { throw 'Could not open /data/out: access_token=tok-9'; }],
    ['zh-CN', 'a rejection without text', '无法打开输出目录。', () => { throw { code: 2 }; }],
    ['zh-CN', 'a browser', '此功能仅在桌面应用中可用。', null],
  ])('in %s opening the output folder after %s reads as %j', async (locale, _, shown, open) => {
    fakeService({ 'GET /v1/work-projects': { project: { rules: '', materials: [], output_directory: '/data/out' } } });
    if (open) window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string) => (name === 'open_project_directory' ? open() : null)) };
    renderView(<ProjectSettingsPanel project={project} />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: locale === 'zh-CN' ? '打开输出文件夹' : 'Open output folder' }));
    expect((await screen.findByRole('status')).textContent).toBe(shown);
  });

  it('in a browser the folder choice asks the local service', async () => {
    const calls = service({ 'POST /v1/workspaces/pick': { ok: true, path: '/srv/material' } });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Choose material folder' }));
    expect(await screen.findByText('/srv/material')).toBeTruthy();
    expect(callsTo(calls, 'POST', '/v1/workspaces/pick')).toHaveLength(1);
  });

  it('an unsaved edit survives leaving the project and coming back, until it is saved or discarded', async () => {
    const calls = service();
    const other: LocalProject = { ...project, id: 'p2', name: 'Other' };
    const view = renderView(<ProjectSettingsPanel key="p1" project={project} />);
    fireEvent.change(await screen.findByDisplayValue('Use metric units.'), { target: { value: 'Cite every source.' } });
    fireEvent.change(screen.getByLabelText('Output directory (optional)'), { target: { value: '/data/out' } });
    expect(screen.getByText('Unsaved changes')).toBeTruthy();

    // Another project, then this one again, each as a new panel as the Projects view makes them.
    view.unmount();
    const second = renderView(<ProjectSettingsPanel key="p2" project={other} />);
    await screen.findByDisplayValue('Use metric units.');
    second.unmount();
    renderView(<ProjectSettingsPanel key="p1" project={project} />);
    expect(await screen.findByDisplayValue('Cite every source.')).toBeTruthy();
    expect((screen.getByLabelText('Output directory (optional)') as HTMLInputElement).value).toBe('/data/out');

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Project settings saved.')).toBeTruthy();
    expect(callsTo(calls, 'PUT', '/v1/work-projects')[0]!.body).toMatchObject({ id: 'p1', rules: 'Cite every source.', output_directory: '/data/out' });
    expect(screen.queryByText('Unsaved changes')).toBeNull();
  });

  it('paths typed but not yet added survive leaving the project and coming back', async () => {
    service();
    const view = renderView(<ProjectSettingsPanel key="p1" project={project} />);
    await screen.findByDisplayValue('Use metric units.');
    fireEvent.click(screen.getByRole('button', { name: 'Enter paths manually' }));
    fireEvent.change(screen.getByLabelText('Material file or directory paths, one per line'), { target: { value: '/data/a.md\n/data/b' } });
    view.unmount();
    renderView(<ProjectSettingsPanel key="p1" project={project} />);
    await screen.findByDisplayValue('Use metric units.');
    expect((screen.getByLabelText('Material file or directory paths, one per line') as HTMLTextAreaElement).value).toBe('/data/a.md\n/data/b');
    fireEvent.click(screen.getByRole('button', { name: 'Add paths' }));
    expect(screen.queryByLabelText('Material file or directory paths, one per line')).toBeNull();
    expect(screen.getByText('/data/a.md')).toBeTruthy();
  });

  // Paths left in the box without "Add paths" are what the user meant to link: Check and Save take them in.
  it.each<[string, string | null]>([
    ['Save', 'Project settings saved.'],
    ['Check availability', null],
  ])('"%s" takes in paths typed but not added', async (button, saved) => {
    const calls = service();
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Enter paths manually' }));
    fireEvent.change(screen.getByLabelText('Material file or directory paths, one per line'), { target: { value: '/data/a.md\n\n /data/b \n' } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    if (saved) expect(await screen.findByText(saved)).toBeTruthy();
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/work-projects/validate')[0]!.body).toMatchObject({ materials: ['/data/a.md', '/data/b'] }));
    expect(callsTo(calls, 'PUT', '/v1/work-projects').map((c) => c.body)).toEqual(saved ? [expect.objectContaining({ materials: ['/data/a.md', '/data/b'] })] : []);
    const listed = await screen.findAllByRole('listitem');
    expect(listed.map((li) => li.getAttribute('data-path'))).toEqual(['/data/a.md', '/data/b']);
    expect(screen.queryByLabelText('Material file or directory paths, one per line')).toBeNull();
  });

  it('settings that could not be loaded say so with a retry that loads them', async () => {
    let fail = true;
    service({ 'GET /v1/work-projects': () => (fail ? reply(503, { error: 'store busy' }) : { project: { rules: 'Use metric units.', materials: [], output_directory: '' } }) });
    renderView(<ProjectSettingsPanel project={project} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load project settings\./);
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByDisplayValue('Use metric units.')).toBeTruthy();
  });

  it('discarding an unsaved edit shows the stored settings again', async () => {
    service();
    await show();
    fireEvent.change(screen.getByDisplayValue('Use metric units.'), { target: { value: 'Draft rule' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discard changes' }));
    expect(await screen.findByDisplayValue('Use metric units.')).toBeTruthy();
    cleanup();
    await show();
    expect(screen.queryByText('Unsaved changes')).toBeNull();
  });
});

// The paths are checked and saved for the account that pressed Save: another one signed in
// between the two requests gets nothing.
describe('ProjectSettingsPanel Save across a sign-in', () => {
  afterEach(() => {
    cleanup();
    dropAllProjectDrafts();
    setIdentity(ACCOUNT);
  });
  const ACCOUNT = currentIdentity();

  it('is not sent as the next account', async () => {
    const calls = service({
      'POST /v1/work-projects/validate': () => {
        setIdentity(`${ACCOUNT}-next`);
        return { paths: [] };
      },
    });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    const notice = await screen.findByText(/^Could not save project settings\./);
    expect(notice.textContent).toContain('Another account signed in. Nothing more was sent for the account that started this.');
    expect(callsTo(calls, 'PUT', '/v1/work-projects')).toHaveLength(0);
  });
});
