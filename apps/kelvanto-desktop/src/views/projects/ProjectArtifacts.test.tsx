// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sessionSummary } from '../../api/endpoints';
import { fakeService, renderView, reply } from '../viewTestKit';
import { ProjectArtifacts } from './ProjectArtifacts';

const READY = { state: 'ready' as const, reload: () => undefined };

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
    renderView(<ProjectArtifacts tasks={[sessionSummary('t1'), sessionSummary('t2')]} taskList={READY} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the delivered files\./);
    expect(screen.queryByText('No delivered files yet. Start a task to create an output.')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('rundown.md')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the preview shows the file clicked last, whatever answer comes last', async () => {
    let answerFirst: () => void = () => undefined;
    fakeService({
      'GET /v1/sessions/t1/artifacts': { artifacts: [{ name: 'rundown.md', path: '/w/rundown.md' }, { name: 'notes.md', path: '/w/notes.md' }] },
      'GET /v1/sessions/t1/artifacts/read?path=%2Fw%2Frundown.md': () => new Promise((done) => { answerFirst = () => done({ content: 'Old rundown' }); }),
      'GET /v1/sessions/t1/artifacts/read?path=%2Fw%2Fnotes.md': { content: 'Fresh notes' },
    });
    renderView(<ProjectArtifacts tasks={[sessionSummary('t1')]} taskList={READY} />);
    fireEvent.click(await screen.findByRole('button', { name: 'rundown.md' }));
    fireEvent.click(screen.getByRole('button', { name: 'notes.md' }));
    expect(await screen.findByText('Fresh notes')).toBeTruthy();
    await act(async () => answerFirst());
    expect(screen.getByText('Fresh notes')).toBeTruthy();
    expect(screen.queryByText('Old rundown')).toBeNull();
    expect(screen.getByRole('button', { name: 'notes.md' }).className).toContain('on');
  });
});
