// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sessionSummary } from '../../api/endpoints';
import { fakeService, renderView, reply } from '../viewTestKit';
import { ProjectArtifacts } from './ProjectArtifacts';

describe('ProjectArtifacts', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('a task whose files could not be read says so with a retry, never "No delivered files yet"', async () => {
    let fail = true;
    fakeService({
      'GET /v1/sessions/t1/artifacts': () => (fail ? reply(500, { error: 'workspace unreadable' }) : { artifacts: [{ name: 'rundown.md', path: '/w/rundown.md' }] }),
      'GET /v1/sessions/t2/artifacts': { artifacts: [] },
    });
    renderView(<ProjectArtifacts tasks={[sessionSummary('t1'), sessionSummary('t2')]} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the delivered files\./);
    expect(screen.queryByText('No delivered files yet. Start a task to create an output.')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('rundown.md')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
