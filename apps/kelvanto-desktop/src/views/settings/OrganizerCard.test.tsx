// @vitest-environment jsdom
// The organizer card against the desktop's organizer commands, answered as the desktop does.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, renderView, fakeDesktop } from '../viewTestKit';
import { OrganizerCard } from './OrganizerCard';

const PLAN = { plan_id: 'p1', ready_count: 2, conflict_count: 0, skipped_count: 0, items: [{ file_name: 'a.pdf', category: 'Documents', status: 'ready' }] };
const RECEIPT = { journal_id: 'j1', moved_count: 2, root: '/home/u/Downloads', completed_unix_ms: 1 };


describe('the organizer card after failures', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('a failed run takes its used-up preview away and offers a new preview, not a retry the desktop must refuse', async () => {
    fakeService({});
    const invoke = fakeDesktop({
      get_file_organizer_history: [],
      pick_folder: '/home/u/Downloads',
      plan_file_organization: PLAN,
      execute_file_organization: () => {
        throw 'Could not save the organizer journal (disk full); no files were changed';
      },
    });
    renderView(<OrganizerCard />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose folder and preview' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Move 2 files' }));
    expect((await screen.findByRole('status')).textContent).toContain('no files were changed');
    expect(screen.queryByRole('button', { name: 'Move 2 files' })).toBeNull();
    expect(invoke.mock.calls.filter((c) => c[0] === 'execute_file_organization')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Choose folder and preview' })).toBeTruthy();
  });

  it('a history that cannot be read says so with a retry, and the retry brings back the undo', async () => {
    fakeService({});
    let readable = false;
    fakeDesktop({
      get_file_organizer_history: () => {
        if (!readable) throw 'Could not read organizer history (permission denied)';
        return [RECEIPT];
      },
    });
    renderView(<OrganizerCard />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Could not read organizer history (permission denied)');
    readable = true;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('button', { name: 'Undo last run' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('after a run the undo is shown with its message, even when the read made on opening answers last', async () => {
    fakeService({});
    let answerOpeningRead: (receipts: unknown[]) => void = () => undefined;
    let reads = 0;
    fakeDesktop({
      get_file_organizer_history: () => {
        reads += 1;
        return reads === 1 ? new Promise((resolve) => { answerOpeningRead = resolve; }) : [RECEIPT];
      },
      pick_folder: '/home/u/Downloads',
      plan_file_organization: PLAN,
      execute_file_organization: { moves: [{}, {}] },
    });
    renderView(<OrganizerCard />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose folder and preview' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Move 2 files' }));
    expect((await screen.findByRole('status')).textContent).toContain('Moved 2 files');
    expect(screen.getByRole('button', { name: 'Undo last run' })).toBeTruthy();
    await act(async () => answerOpeningRead([]));
    expect(screen.getByRole('button', { name: 'Undo last run' })).toBeTruthy();
  });
});
