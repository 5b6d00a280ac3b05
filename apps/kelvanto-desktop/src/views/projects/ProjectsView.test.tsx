// @vitest-environment jsdom
import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, renderView } from '../viewTestKit';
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
