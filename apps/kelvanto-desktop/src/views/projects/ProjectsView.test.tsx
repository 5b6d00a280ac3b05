// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sessionSummary } from '../../api/endpoints';
import { act, useState } from 'react';
import { FrameContext } from '../../frame/FrameContext';
import { loadProjects, saveProjects as storeProjects, type LocalProject, type ProjectStore } from '../../store/projects';
import { callsTo, fakeService, renderView, reply, testFrame } from '../viewTestKit';
import { dropAllProjectDrafts } from './projectDrafts';
import { ProjectsView } from './ProjectsView';
import { ProductRequestError } from '../../api/errors';

// The sidebar's "New project" and "Projects" lead to the same view, but only the first starts a
// project: the name field is ready to type in.
describe('ProjectsView opened', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    dropAllProjectDrafts();
  });

  it('a project name typed and not created is there when the view is shown again', async () => {
    fakeService({});
    const saveProjects = vi.fn(() => true);
    const first = renderView(<ProjectsView route={{ view: 'projects' }} />, testFrame({ saveProjects }));
    fireEvent.change(await screen.findByLabelText('Project name'), { target: { value: 'Harbour fair' } });
    first.unmount();
    // Another account signed in meanwhile does not see it.
    const other = renderView(<ProjectsView route={{ view: 'projects' }} />, testFrame({ account: 'b' }));
    expect(((await screen.findByLabelText('Project name')) as HTMLInputElement).value).toBe('');
    other.unmount();
    renderView(<ProjectsView route={{ view: 'projects' }} />, testFrame({ saveProjects }));
    const name = (await screen.findByLabelText('Project name')) as HTMLInputElement;
    expect(name.value).toBe('Harbour fair');
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    expect(saveProjects).toHaveBeenCalledWith(expect.objectContaining({ projects: [expect.objectContaining({ name: 'Harbour fair' })] }));
    expect(name.value).toBe('');
  });

  it.each([
    ['for a new project', true],
    ['to browse the projects', false],
  ])('%s', async (_name, newProject) => {
    fakeService({});
    renderView(<ProjectsView route={{ view: 'projects', ...(newProject ? { newProject: true } : {}) }} />);
    const name = await screen.findByLabelText('Project name');
    expect(document.activeElement === name).toBe(newProject);
  });
});

describe('ProjectsView task actions', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each([
    ['Rename task', 'Could not rename “Budget review”. Please try again.', { title: 'Budget 2027' }],
    ['Archive', 'Could not archive “Budget review”. Please try again.', { archived: true }],
  ])('%s that the service does not acknowledge says it failed', async (action, sentence, body) => {
    const calls = fakeService({ 'PATCH /v1/sessions/s1': reply(200, {}) });
    for (const name of ['alert', 'prompt']) vi.stubGlobal(name, () => { throw new Error(`window.${name} was used`); });
    const reload = vi.fn();
    const frame = testFrame({ sessions: { sessions: [sessionSummary('s1', { title: 'Budget review' })], state: 'ready', reload } });
    renderView(<ProjectsView route={{ view: 'projects' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'More actions for Budget review' }));
    fireEvent.click(screen.getByRole('menuitem', { name: action }));
    if (action === 'Rename task') {
      fireEvent.change(await screen.findByRole('textbox', { name: 'Rename task' }), { target: { value: 'Budget 2027' } });
      fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    }
    await vi.waitFor(() => expect(reload).toHaveBeenCalled());
    expect(callsTo(calls, 'PATCH', '/v1/sessions/s1')[0]!.body).toEqual(body);
    const said = (await screen.findByRole('alertdialog')).textContent ?? '';
    expect(said).toMatch(new RegExp(`^${sentence}`));
    expect(said).not.toContain('not acknowledged');
  });

  it('a task moved into a project whose settings could not be applied says why', async () => {
    fakeService({
      'GET /v1/work-projects': { project: { id: 'p1', name: 'Budget', rules: 'Cite sources.', materials: [], output_directory: '' } },
      'POST /v1/work-projects/context': reply(503, { ok: false, error: 'Service unavailable' }),
    });
    const projects: ProjectStore = {
      ...loadProjects('a'),
      projects: [{ id: 'p1', name: 'Budget', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' }],
    };
    const frame = testFrame({ projects, saveProjects: vi.fn(() => true), sessions: { sessions: [sessionSummary('s1', { title: 'Budget review' })], state: 'ready', reload: vi.fn() } });
    renderView(<ProjectsView route={{ view: 'projects' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'More actions for Budget review' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move to project' }));
    fireEvent.change(screen.getByLabelText('Move to project'), { target: { value: 'p1' } });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not apply project settings\./);
    expect(alert.textContent).toContain('The service is temporarily unavailable. Refresh its status later.');
  });
});

describe('ProjectsView artifacts', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('a file preview of one project neither stays nor lands late under another', async () => {
    let answerAlpha: () => void = () => undefined;
    fakeService({
      'GET /v1/work-projects': { project: { rules: '', materials: [], output_directory: '' } },
      'GET /v1/sessions/s1/artifacts': { artifacts: [{ name: 'alpha.md', path: '/w/alpha.md' }] },
      'GET /v1/sessions/s2/artifacts': { artifacts: [{ name: 'beta.md', path: '/w/beta.md' }] },
      'GET /v1/sessions/s1/artifacts/read?path=%2Fw%2Falpha.md': () => new Promise((done) => { answerAlpha = () => done({ content: 'Alpha plan' }); }),
      'GET /v1/sessions/s2/artifacts/read?path=%2Fw%2Fbeta.md': { content: 'Beta plan' },
    });
    const project = (id: string, name: string): LocalProject => ({ id, name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' });
    const projects: ProjectStore = { ...loadProjects('a'), projects: [project('p1', 'Alpha'), project('p2', 'Beta')], taskAssignments: { s1: 'p1', s2: 'p2' } };
    const frame = testFrame({ projects, sessions: { sessions: [sessionSummary('s1', { title: 'Alpha task' }), sessionSummary('s2', { title: 'Beta task' })], state: 'ready', reload: vi.fn() } });
    renderView(<ProjectsView route={{ view: 'projects', projectId: 'p1' }} />, frame);
    const artifacts = () => within(screen.getByRole('heading', { name: 'Artifacts' }).closest('section') as HTMLElement);
    fireEvent.click(await screen.findByRole('button', { name: 'alpha.md' }));
    expect(artifacts().getByText('Loading…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Beta/ }));
    await screen.findByRole('button', { name: 'beta.md' });
    await act(async () => answerAlpha());
    expect(screen.queryByText('Alpha plan')).toBeNull();
    expect(artifacts().queryByText('Loading…')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'beta.md' }));
    expect(await screen.findByText('Beta plan')).toBeTruthy();
    // The shown project has one settings panel and one file list, however often it changed.
    expect(screen.getAllByRole('textbox', { name: 'Project default rules' })).toHaveLength(1);
    expect(screen.getAllByRole('heading', { name: 'Artifacts' })).toHaveLength(1);
  });
});

describe('ProjectsView legacy folder entry', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    localStorage.clear();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('opens the chosen folder as a workspace and starts a task in it', async () => {
    localStorage.setItem('kelvanto.flag.legacy-folder-projects', '1');
    const calls = fakeService({ 'POST /v1/workspaces/open': { ok: true, workspace: { path: '/srv/old-desk', name: 'old-desk' } } });
    window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string) => (name === 'pick_folder' ? '/srv/old-desk' : null)) };
    const frame = testFrame();
    renderView(<ProjectsView route={{ view: 'projects' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: '打开文件夹' }));
    await vi.waitFor(() => expect(frame.newTask).toHaveBeenCalledWith({ workspace: '/srv/old-desk' }));
    expect(callsTo(calls, 'POST', '/v1/workspaces/open')[0]!.body).toEqual({ path: '/srv/old-desk', create: false });
  });
});

describe('ProjectsView project deletion', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    localStorage.clear();
    dropAllProjectDrafts();
  });

  const project = (id: string, name: string): LocalProject => ({
    id, name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
  });

  // The frame's store, written as the frame writes it.
  function InFrame({ initial }: { initial: ProjectStore }) {
    const [projects, setProjects] = useState(initial);
    const save = (next: ProjectStore) => {
      if (!storeProjects('a', next)) return false;
      setProjects(next);
      return true;
    };
    return (
      <FrameContext.Provider value={testFrame({ projects, saveProjects: save })}>
        <ProjectsView route={{ view: 'projects', projectId: 'p1' }} />
      </FrameContext.Provider>
    );
  }

  it('a project made while a deletion is out is kept when the deletion is answered', async () => {
    let answerNow: () => void = () => undefined;
    const calls = fakeService({ 'DELETE /v1/work-projects': () => new Promise((done) => { answerNow = () => done({ ok: true }); }) });
    const initial: ProjectStore = { ...loadProjects('a'), projects: [project('p1', 'Old fair'), project('p2', 'Budget')], taskAssignments: { s1: 'p1', s2: 'p2' } };
    storeProjects('a', initial);
    renderView(<InFrame initial={initial} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete project' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete project' }));
    await vi.waitFor(() => expect(callsTo(calls, 'DELETE', '/v1/work-projects')).toHaveLength(1));
    fireEvent.change(screen.getByLabelText('Project name'), { target: { value: 'Harbour fair' } });
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    await act(async () => answerNow());
    await vi.waitFor(() => expect(loadProjects('a').projects.map((p) => p.name)).toEqual(['Budget', 'Harbour fair']));
    expect(loadProjects('a').taskAssignments).toEqual({ s2: 'p2' });
    expect(screen.getAllByText('Harbour fair').length).toBeGreaterThan(0);
  });
});

// The task list comes from the frame: until it is read, or when it could not be read, neither the
// tasks nor the project's files are said to be none.
describe('ProjectsView task list not read', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  const EMPTY = ['No tasks yet.', 'No delivered files yet. Start a task to create an output.'];
  const project: LocalProject = { id: 'p1', name: 'Budget', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' };

  it.each([
    ['while loading', 'loading' as const, null],
    ['after a failure', 'error' as const, /^Could not load tasks\.\n.*\nHTTP 503/s],
  ])('%s', async (_name, state, alertText) => {
    fakeService({ 'GET /v1/work-projects': { project: { rules: '', materials: [], output_directory: '' } } });
    const reload = vi.fn();
    const failure = new ProductRequestError({ status: 503, message: 'sessions store locked' });
    const frame = testFrame({ projects: { ...loadProjects('a'), projects: [project] }, sessions: { sessions: [], state, failure, reload } });
    renderView(<ProjectsView route={{ view: 'projects', projectId: 'p1' }} />, frame);
    const tasks = within(screen.getByRole('heading', { name: 'Project tasks' }).closest('section') as HTMLElement);
    const files = within(screen.getByRole('heading', { name: 'Artifacts' }).closest('section') as HTMLElement);
    await act(async () => undefined);
    for (const text of EMPTY) expect(screen.queryByText(text)).toBeNull();
    if (alertText === null) {
      expect(tasks.getByText('Loading…')).toBeTruthy();
      expect(files.getByText('Loading artifacts…')).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect(tasks.getByRole('alert').textContent).toMatch(alertText);
      expect(files.getByRole('alert').textContent).toMatch(/^Could not load the delivered files\./);
      fireEvent.click(tasks.getByRole('button', { name: 'Retry' }));
      fireEvent.click(files.getByRole('button', { name: 'Retry' }));
      expect(reload).toHaveBeenCalledTimes(2);
    }
  });

  it('a list read empty says so', async () => {
    fakeService({ 'GET /v1/work-projects': { project: { rules: '', materials: [], output_directory: '' } } });
    renderView(<ProjectsView route={{ view: 'projects', projectId: 'p1' }} />, testFrame({ projects: { ...loadProjects('a'), projects: [project] } }));
    for (const text of EMPTY) expect(await screen.findByText(text)).toBeTruthy();
  });
});
