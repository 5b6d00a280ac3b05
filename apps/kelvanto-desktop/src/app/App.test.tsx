// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { noteServiceUnreachable } from '../startup/serviceWatch';
import { callsTo, fakeService, networkDown } from '../views/viewTestKit';
import { App } from './App';

// The frame stands in as a typed draft and the refresh the views call.
vi.mock('../frame/Frame', async () => {
  const { useState } = await import('react');
  const { usePageEvent } = await import('../frame/PageEventsContext');
  return {
    Frame: ({ status, refreshStatus }: { status: AccountStatus; refreshStatus: (refresh?: boolean) => Promise<AccountStatus> }) => {
      // How often the views were asked to read their data again.
      const [reloads, setReloads] = useState(0);
      usePageEvent('kelvanto:account-changed', () => setReloads((n) => n + 1));
      return (
        <div>
          <input aria-label="draft" />
          <span>{status.ok ? 'policy read' : 'policy unreadable'}</span>
          <span>{`reloads ${reloads}`}</span>
          <button onClick={() => void refreshStatus(true).catch(() => undefined)}>refresh</button>
        </div>
      );
    },
  };
});

const good = { ok: true, signed_in: true, configured: true, access_granted: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { skills: [], connectors: [], workflows: [] } };
const notOk = { ...good, ok: false, access_granted: false, policy_error: 'Company policy service unavailable' };
const signedOut = { ok: true, signed_in: false, configured: true, access_granted: false, account: null };

function start(answers: unknown[]) {
  let n = 0;
  fakeService({
    'GET /v1/health': { ok: true },
    'GET /v1/account/status': () => answers[Math.min(n++, answers.length - 1)],
  });
  render(<LocaleProvider><App /></LocaleProvider>);
}

// The desktop's side of a service that ends (once `ended` is set) and that a restart brings back.
function stoppingService() {
  const desktop = {
    ended: false,
    invoke: vi.fn(async (name: string) => {
      if (name === 'get_startup_diagnostics') {
        return { status: desktop.ended ? 'failed' : 'starting', code: 'sidecar_exited', detail: null, server_path: 'qvm', log_path: 'l', previous_log_path: 'p', log_available: true, port: 8765 };
      }
      if (name === 'restart_sidecar') desktop.ended = false;
      return null;
    }),
  };
  (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__ = { invoke: desktop.invoke };
  return desktop;
}

describe('the shell and the account status', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
  });

  it('starts at the sign-in screen when the start-up status is not ok', async () => {
    start([notOk]);
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    expect(screen.queryByLabelText('draft')).toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ['a refresh that is not ok keeps the frame and the typed work, for the views to show', notOk, true],
    ['a refresh that finds the account signed out leaves for sign-in', signedOut, false],
  ])('%s', async (_name, later, kept) => {
    start([good, later]);
    fireEvent.change(await screen.findByLabelText('draft'), { target: { value: 'half a rule' } });
    fireEvent.click(screen.getByRole('button', { name: 'refresh' }));
    if (kept) {
      expect(await screen.findByText('policy unreadable')).toBeTruthy();
      expect((screen.getByLabelText('draft') as HTMLInputElement).value).toBe('half a rule');
    } else {
      expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    }
  });

  it.each<[string, unknown, string | null]>([
    ['finds the frame and its typed work as they were', good, 'policy read'],
    ['with a policy it cannot read yet keeps the frame and its typed work, for the views to show', notOk, 'policy unreadable'],
    ['signed out leaves for sign-in', signedOut, null],
    ['signed in as another account shows that account a fresh frame, none of the last one\'s work', { ...good, account: { id: 'b', email: 'b@x.test', display_name: 'B' } }, 'policy read'],
  ])('a service that stops and is restarted from the failure screen %s', async (_name, after, shown) => {
    const desktop = stoppingService();
    const { invoke } = desktop;
    start([good, after]);
    const draft = await screen.findByLabelText('draft');
    fireEvent.change(draft, { target: { value: 'half a rule' } });
    draft.focus();
    expect(screen.getByText('reloads 0')).toBeTruthy();
    desktop.ended = true;
    noteServiceUnreachable();
    fireEvent.click(await screen.findByRole('button', { name: 'Try again' }));
    // Keys typed on the failure screen never went to the field under it.
    expect(document.activeElement).not.toBe(draft);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull());
    if (shown === null) {
      expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
      return;
    }
    expect(await screen.findByText(shown)).toBeTruthy();
    await waitFor(() => expect((screen.getByLabelText('draft').closest('[hidden]'))).toBeNull());
    expect(invoke).toHaveBeenCalledWith('restart_sidecar', {});
    const sameAccount = (after as typeof good).account.id === good.account.id;
    expect((screen.getByLabelText('draft') as HTMLInputElement).value).toBe(sameAccount ? 'half a rule' : '');
    // What the views show is read again from the service that came back (a fresh frame reads
    // everything as it starts).
    if (sameAccount) expect(await screen.findByText('reloads 1')).toBeTruthy();
  });

  it('answers Try again with the booting screen painted before the desktop restarts the service', async () => {
    const desktop = stoppingService();
    start([good, good]);
    await screen.findByLabelText('draft');
    desktop.ended = true;
    noteServiceUnreachable();
    const retry = await screen.findByRole('button', { name: 'Try again' });
    // The window's frames, run by hand: the restart holds the desktop's painting thread.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const runFrame = () => act(() => frames.splice(0).forEach((callback) => callback(0)));
    fireEvent.click(retry);
    await act(async () => undefined);
    expect(screen.getByText('Starting…')).toBeTruthy();
    expect(desktop.invoke).not.toHaveBeenCalledWith('restart_sidecar', {});
    // The callbacks of one frame run before it is painted: the restart waits for the next one.
    runFrame();
    await act(async () => undefined);
    expect(desktop.invoke).not.toHaveBeenCalledWith('restart_sidecar', {});
    runFrame();
    await waitFor(() => expect(desktop.invoke).toHaveBeenCalledWith('restart_sidecar', {}));
    expect(await screen.findByText('policy read')).toBeTruthy();
  });

  it.each<[string, (desktop: ReturnType<typeof stoppingService>) => void]>([
    ['the desktop cannot restart it', () => { throw 'The local service could not be started.'; }],
    ['it ends again at once', (desktop) => { desktop.ended = true; }],
  ])('Try again when %s ends on the failure screen, with Try again once more', async (_name, restart) => {
    const desktop = stoppingService();
    const calls = fakeService({
      'GET /v1/health': () => (desktop.ended ? networkDown() : { ok: true }),
      'GET /v1/account/status': good,
    });
    render(<LocaleProvider><App /></LocaleProvider>);
    await screen.findByLabelText('draft');
    desktop.ended = true;
    const invoke = desktop.invoke.getMockImplementation()!;
    desktop.invoke.mockImplementation(async (name: string) => {
      if (name !== 'restart_sidecar') return invoke(name);
      restart(desktop);
      return null;
    });
    noteServiceUnreachable();
    fireEvent.click(await screen.findByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(desktop.invoke).toHaveBeenCalledWith('restart_sidecar', {}));
    fireEvent.click(await screen.findByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(desktop.invoke.mock.calls.filter(([name]) => name === 'restart_sidecar')).toHaveLength(2));
    expect(callsTo(calls, 'GET', '/v1/health').length).toBeGreaterThan(1);
  });

  // The email belongs to whoever typed it: once an account is signed in, however that came
  // about, the next sign-in screen starts empty.
  it.each([
    ['comes back signed out: the email is still there, the password is not', signedOut, 'lin@x.test'],
    ['comes back signed in as another account: the sign-in screen after its sign-out starts empty', { ...good, account: { id: 'b', email: 'b@x.test', display_name: 'B' } }, ''],
  ])('the email typed on the sign-in screen across a service that stops and is restarted, which %s', async (_case, after, email) => {
    const desktop = stoppingService();
    start([signedOut, after, signedOut]);
    await screen.findByRole('button', { name: 'Sign in' });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'lin@x.test' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    desktop.ended = true;
    noteServiceUnreachable();
    fireEvent.click(await screen.findByRole('button', { name: 'Try again' }));
    if (after.signed_in) {
      fireEvent.click(await screen.findByRole('button', { name: 'refresh' }));
    }
    await screen.findByRole('button', { name: 'Sign in' });
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe(email);
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
  });
});

// The first start installs the packaged workflow before the service runs, for minutes at times.
describe('the shell while the desktop prepares the service', () => {
  const PREPARING = 'Preparing the assistant for first use. This can take a few minutes.';
  const record = (status: string, code: string, detail: string | null = null) => ({
    status, code, detail, server_path: '/opt/k/sidecar/qvm', log_path: '/s/logs/tessaron-harness.log',
    previous_log_path: '/s/logs/tessaron-harness.log.old', log_available: true, port: 41000, repairable_files: [],
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  // The desktop answers `desktop()` to the diagnostics question; the service refuses until `up()`.
  function startPreparing(desktop: () => unknown, up: () => boolean) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (command: string) => (command === 'get_startup_diagnostics' ? desktop() : null)),
    } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
    fakeService({
      'GET /v1/health': () => (up() ? { ok: true } : networkDown()),
      'GET /v1/account/status': () => good,
    });
    render(<LocaleProvider><App /></LocaleProvider>);
  }
  const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it('says so past the minute, shows no failure, and starts once the service is up', async () => {
    let prepared = false;
    startPreparing(() => (prepared ? record('starting', 'sidecar_unreachable') : record('starting', 'sidecar_preparing')), () => prepared);
    await pass(1_000);
    expect(screen.getByText(PREPARING)).toBeTruthy();
    await pass(180_000);
    expect(screen.queryByText(/couldn't start/)).toBeNull();
    expect(screen.getByText(PREPARING)).toBeTruthy();
    prepared = true;
    await pass(5_000);
    expect(screen.getByLabelText('draft')).toBeTruthy();
    expect(screen.queryByText(PREPARING)).toBeNull();
  });

  it('keeps saying so when the desktop cannot answer now and then', async () => {
    let asked = 0;
    startPreparing(() => {
      asked += 1;
      if (asked % 2 === 0) throw new Error('bridge unavailable');
      return record('starting', 'sidecar_preparing');
    }, () => false);
    await pass(1_000);
    for (let second = 0; second < 30; second++) {
      expect(screen.getByText(PREPARING)).toBeTruthy();
      await pass(1_000);
    }
    expect(asked).toBeGreaterThan(4);
  });

  it('goes on waiting, not failing, when the desktop still prepares it once a question went unanswered', async () => {
    let asked = 0;
    // The first answer is lost; every later one says the service is being prepared.
    startPreparing(() => (++asked === 1 ? new Promise(() => undefined) : record('starting', 'sidecar_preparing')), () => false);
    await pass(65_000);
    expect(screen.queryByTestId('diag-code')).toBeNull();
    expect(screen.getByText(PREPARING)).toBeTruthy();
  });

  it('shows a failed install at once, with its reason', async () => {
    let failed = false;
    startPreparing(
      () => (failed ? record('failed', 'sidecar_spawn_failed', 'Bundled workflow install did not finish within 600 s') : record('starting', 'sidecar_preparing')),
      () => false,
    );
    await pass(90_000);
    expect(screen.getByText(PREPARING)).toBeTruthy();
    failed = true;
    await pass(4_000);
    expect(screen.getByTestId('diag-code').textContent).toBe('sidecar_spawn_failed');
    expect(screen.getByText('The operating system could not start the local service.')).toBeTruthy();
    expect(screen.getByTestId('diag-detail').textContent).toContain('did not finish within 600 s');
  });
});

describe('the shell over a slow service', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('covers the window while health checks are late, keeps checking, and uncovers it once they are answered in time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
    let slow = false;
    // The process lives all along: the desktop says it is running.
    const invoke = vi.fn(async (command: string) => (command === 'get_startup_diagnostics'
      ? { status: 'starting', code: 'sidecar_unreachable', detail: null, server_path: 'qvm', log_path: 'l', previous_log_path: 'p', log_available: true, port: 8765 }
      : null));
    window.__KELVANTO_BRIDGE__ = { invoke } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
    const calls = fakeService({
      'GET /v1/health': () => (slow ? new Promise((resolve) => setTimeout(() => resolve({ ok: true }), 3_000)) : { ok: true }),
      'GET /v1/account/status': () => good,
    });
    render(<LocaleProvider><App /></LocaleProvider>);
    const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    await pass(1_000);
    const draft = screen.getByLabelText('draft') as HTMLInputElement;
    fireEvent.change(draft, { target: { value: 'half a brief' } });
    const host = draft.closest('.frame-host') as HTMLElement;

    slow = true;
    await pass(40_000);
    expect(host.hidden).toBe(true);
    expect(screen.getByText('The local service is still running, but it stopped responding.')).toBeTruthy();
    expect(screen.getByText('Try again restarts the local service and ends the work it is running.')).toBeTruthy();

    // Still slow: still covered, and still asked.
    const asked = callsTo(calls, 'GET', '/v1/health').length;
    await pass(30_000);
    expect(host.hidden).toBe(true);
    expect(callsTo(calls, 'GET', '/v1/health').length).toBeGreaterThan(asked);

    slow = false;
    await pass(15_000);
    expect(host.hidden).toBe(false);
    expect(screen.queryByTestId('diag-code')).toBeNull();
    expect((screen.getByLabelText('draft') as HTMLInputElement).value).toBe('half a brief');
    // Nothing was restarted.
    expect(invoke.mock.calls.map(([command]) => command)).not.toContain('restart_sidecar');
  });
});
