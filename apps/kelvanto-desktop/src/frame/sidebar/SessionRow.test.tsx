// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../../i18n/LocaleContext';
import type { SessionSummary } from '../../api/endpoints';
import { fakeService, networkDown, reply, testFrame } from '../../views/viewTestKit';
import { FrameContext } from '../FrameContext';
import { SessionRow } from './SessionRow';

const patchSession = vi.hoisted(() => vi.fn());
vi.mock('../../api/endpoints', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/endpoints')>()),
  patchSession,
}));

const session: SessionSummary = {
  session_id: 's1', title: 'Budget review', agent: 'cowork', workspace: '', pinned: false, archived: false,
  updated_at: '2026-01-01T00:00:00Z', conversation_mode: 'task', liveness: 'idle', execution: null, model: '',
} as unknown as SessionSummary;

describe('SessionRow actions', () => {
  beforeEach(() => {
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    // The engine's own dialogs are never used: they are titled with the page's address.
    for (const name of ['alert', 'prompt', 'confirm']) vi.stubGlobal(name, () => { throw new Error(`window.${name} was used`); });
    patchSession.mockReset();
    patchSession.mockRejectedValue(new Error('offline'));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  // A change the service refused, or answered without acknowledging, is a failure with the
  // action's own sentence, never a silent success.
  it.each([
    ['Pin', undefined, 'Could not pin “Budget review”. Please try again.', { pinned: true }],
    ['Rename', 'Q3 budget', 'Could not rename “Budget review”. Please try again.', { title: 'Q3 budget' }],
    ['Archive', undefined, 'Could not archive “Budget review”. Please try again.', { archived: true }],
  ].flatMap(([action, typed, sentence, body]) => [
    ['refused', action, typed, sentence, body],
    ['not acknowledged', action, typed, sentence, body],
  ]) as Array<[string, string, string | undefined, string, Record<string, unknown>]>)('%s: a failed %s shows its own sentence', async (how, action, typed, sentence, body) => {
    if (how === 'not acknowledged') patchSession.mockResolvedValue(false);
    const changed = vi.fn();
    render(
      <LocaleProvider>
        <SessionRow session={session} active={false} onOpen={() => undefined} onChanged={changed} />
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Session actions' }));
    fireEvent.click(screen.getByRole('button', { name: action }));
    if (typed !== undefined) {
      const field = (await screen.findByRole('textbox', { name: 'Rename' })) as HTMLInputElement;
      expect(field.value).toBe('Budget review');
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    }
    await vi.waitFor(() => expect(changed).toHaveBeenCalled());
    expect(patchSession).toHaveBeenCalledWith('s1', body);
    const said = (await screen.findByRole('alertdialog')).textContent ?? '';
    expect(said).toMatch(new RegExp(`^${sentence}`));
    expect(said).not.toContain('not acknowledged');
  });

  it.each([
    ['the open task', true, 1],
    ['another task', false, 0],
  ])('deleting %s leaves the conversation for a fresh task only when it was the one open', async (_name, active, fresh) => {
    fakeService({ 'DELETE /v1/sessions/s1': { ok: true, deleted: true } });
    const frame = testFrame();
    const changed = vi.fn();
    render(
      <LocaleProvider>
        <FrameContext.Provider value={frame}>
          <SessionRow session={session} active={active} onOpen={() => undefined} onChanged={changed} />
        </FrameContext.Provider>
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Session actions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
    await vi.waitFor(() => expect(changed).toHaveBeenCalled());
    expect(frame.newTask).toHaveBeenCalledTimes(fresh);
  });

  it('a deletion retried after its answer was lost, that finds the task gone, is done rather than failed again', async () => {
    const calls = fakeService({ 'DELETE /v1/sessions/s1': (_c: unknown, all: unknown[]) => (all.length === 1 ? networkDown() : reply(404, { ok: false, code: 'SESSION_NOT_FOUND', error: 'no such session' })) });
    const changed = vi.fn();
    render(
      <LocaleProvider>
        <FrameContext.Provider value={testFrame()}>
          <SessionRow session={session} active={false} onOpen={() => undefined} onChanged={changed} />
        </FrameContext.Provider>
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Session actions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Retry deletion' }));
    await vi.waitFor(() => expect(changed).toHaveBeenCalled());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(calls).toHaveLength(2);
  });

  it('shows "Archiving…" while the archive change runs, then the row as it was', async () => {
    let answer: (ok: boolean) => void = () => undefined;
    patchSession.mockReturnValue(new Promise<boolean>((resolve) => { answer = resolve; }));
    render(
      <LocaleProvider>
        <SessionRow session={session} active={false} onOpen={() => undefined} onChanged={() => undefined} />
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Session actions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Archive' }));
    expect(screen.getByText('Archiving…')).toBeTruthy();
    answer(true);
    await vi.waitFor(() => expect(screen.queryByText('Archiving…')).toBeNull());
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each([
    ['no marks', {}, null, null],
    ['channel subscriptions and attention', { subscriptions: ['slack:#ops', 'email'], attention: 3 }, 'slack:#ops, email', '3'],
    ['attention only', { attention: 1 }, null, '1'],
  ])('marks: %s', (_name, fields, channels, count) => {
    render(
      <LocaleProvider>
        <SessionRow session={{ ...session, ...fields }} active={false} onOpen={() => undefined} onChanged={() => undefined} />
      </LocaleProvider>,
    );
    expect(screen.queryByTestId('channel-mark')?.getAttribute('title') ?? null).toBe(channels);
    expect(screen.queryByTestId('attention-count')?.textContent ?? null).toBe(count);
  });
});
