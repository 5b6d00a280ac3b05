// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { callsTo, fakeService, renderView, testFrame } from '../viewTestKit';
import { ProjectsView } from './ProjectsView';

// The sidebar's "New project" and "Projects" lead to the same view, but only the first starts a
// project: the name field is ready to type in.
describe('ProjectsView opened', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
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
