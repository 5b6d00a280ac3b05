// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getAccountStatus, parseAccountStatus } from '../../api/endpoints';
import { TRANSPORT_REASON } from '../../api/errors';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore } from '../../store/projects';
import { FrameContext, type FrameValue } from '../FrameContext';
import { PageEventsProvider } from '../PageEventsContext';
import { PageEvents } from '../pageEvents';
import { callsTo, fakeService, networkDown, renderView, reply, signedIn, testFrame } from '../../views/viewTestKit';
import { Sidebar } from './Sidebar';
import { useSessionList } from '../useSessionList';

function frame(status: Record<string, unknown>, brandName: string | null): FrameValue {
  const noop = () => undefined;
  const parsed = parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, ...status });
  return {
    status: parsed, account: 'a', health: null, brand: { name: brandName, logo: '', theme: null, enterprise: '' },
    refreshStatus: async () => parsed, route: { view: 'session' }, navigate: noop,
    conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' }, newTask: () => 'n', openSession: noop, switchKind: noop,
    sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [], projects: emptyStore(),
    saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

function header(status: Record<string, unknown>, brandName: string | null = null) {
  const { container } = render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame(status, brandName)}>
          <Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
  const head = container.querySelector('.side-head')!;
  return { logo: head.querySelector('img')?.getAttribute('src') ?? null, wordmark: head.querySelector('.brand-wordmark')?.textContent ?? null };
}

describe('the sidebar header', () => {
  beforeEach(() => {
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each<[string, Record<string, unknown>, string | null, { logo: string | null; wordmark: string | null }]>([
    ['the bresko edition', { deployment_edition: 'bresko' }, null, { logo: '/design-assets/brand/bresko/logo-black.png', wordmark: 'Kelvanto' }],
    ['the bresko edition with a company logo', { deployment_edition: 'bresko', brand_policy: { name: 'Lanhe', logo_data_url: 'data:image/png;base64,AA==' } }, 'Lanhe',
      { logo: 'data:image/png;base64,AA==', wordmark: 'Lanhe' }],
    ['another edition', { deployment_edition: 'standard' }, null, { logo: null, wordmark: null }],
  ])('%s', (_name, status, brandName, want) => {
    expect(header(status, brandName)).toEqual(want);
  });
});

describe('the Media Studio entry', () => {
  beforeEach(() => {
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('is marked while the studio reports work in hand, and unmarked when it stops', () => {
    const events = new PageEvents();
    const { getByRole } = render(
      <LocaleProvider>
        <PageEventsProvider events={events}>
          <FrameContext.Provider value={frame({ member_policy: { connectors: ['media-studio'] } }, null)}>
            <Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />
          </FrameContext.Provider>
        </PageEventsProvider>
      </LocaleProvider>,
    );
    const entry = getByRole('button', { name: 'Media Studio' });
    expect(entry.getAttribute('aria-busy')).toBeNull();
    act(() => events.emit('kelvanto:media-studio-busy', true));
    expect(entry.getAttribute('aria-busy')).toBe('true');
    expect(entry.querySelector('.dot')).not.toBeNull();
    act(() => events.emit('kelvanto:media-studio-busy', false));
    expect(entry.getAttribute('aria-busy')).toBeNull();
  });
});

describe('signing out from the account menu', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each<[string, unknown]>([
    ['the connection is lost', networkDown()],
    ['the service refuses', reply(500, { ok: false, error: 'logout failed at http://127.0.0.1:8765 token=abc123' })],
  ])('says so when %s, and stays signed in', async (_name, answer) => {
    const calls = fakeService({ 'POST /v1/account/logout': answer });
    const view = renderView(<Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />);
    const changed = vi.fn();
    view.events.on('kelvanto:account-changed', changed);
    fireEvent.click(screen.getByRole('button', { name: 'Account: A' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await waitFor(() => expect(view.frame.notify).toHaveBeenCalled());
    const shown = String(vi.mocked(view.frame.notify).mock.calls[0]![0]);
    expect(shown).toContain('Could not sign out. Try again.');
    expect(shown).not.toMatch(/abc123|127\.0\.0\.1|Failed to fetch/);
    expect(callsTo(calls, 'POST', '/v1/account/logout')).toHaveLength(1);
    expect(changed).not.toHaveBeenCalled();
  });
});

describe('refreshing the account status from the account menu', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each<[string, unknown, string[]]>([
    ['the connection is lost', networkDown(), ['Could not refresh the account status.', TRANSPORT_REASON]],
    ['the service refuses', reply(503, {}), ['Could not refresh the account status.', 'The service is temporarily unavailable. Refresh its status later.', 'HTTP 503']],
  ])('says so when %s, and keeps the menu on the status last read', async (_name, answer, lines) => {
    const calls = fakeService({ 'GET /v1/account/status': answer });
    const view = renderView(<Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />, testFrame({ refreshStatus: (refresh) => getAccountStatus(refresh ?? true) }));
    fireEvent.click(screen.getByRole('button', { name: 'Account: A' }));
    await waitFor(() => expect(view.frame.notify).toHaveBeenCalledTimes(1));
    expect(String(vi.mocked(view.frame.notify).mock.calls[0]![0]).split('\n')).toEqual(lines);
    expect(callsTo(calls, 'GET', '/v1/account/status')).toHaveLength(1);
    expect(screen.getByRole('menuitem', { name: 'Sign out' })).toBeTruthy();
  });
});

describe('the scheduled band across an account switch', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('lists no automation of the account left, also when the new account\'s list cannot be read', async () => {
    let account = 'a';
    fakeService({
      'GET /v1/automations': () => (account === 'a' ? { tasks: [{ id: 'x1', title: 'Payroll digest of A' }] } : networkDown()),
    });
    const sidebar = <Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />;
    const view = renderView(sidebar, testFrame({ account: 'a' }));
    expect(await screen.findByText('Payroll digest of A')).toBeTruthy();
    account = 'b';
    view.rerender(
      <LocaleProvider>
        <PageEventsProvider events={view.events}>
          <FrameContext.Provider value={testFrame({ account: 'b', status: signedIn() })}>{sidebar}</FrameContext.Provider>
        </PageEventsProvider>
      </LocaleProvider>,
    );
    await waitFor(() => expect(screen.queryByText('Payroll digest of A')).toBeNull());
  });
});

describe('the conversation list that cannot be read', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  function Listed() {
    const sessions = useSessionList('a');
    return (
      <FrameContext.Provider value={testFrame({ sessions })}>
        <Sidebar peek={false} onLeave={() => undefined} onSearch={() => undefined} />
      </FrameContext.Provider>
    );
  }

  it.each([
    ['the service refuses', reply(503, { ok: false, error: 'The session store is offline at http://127.0.0.1:8765 token=abc123' }), ['The session store is offline', 'HTTP 503']],
    ['the connection is lost', networkDown(), ['The connection failed.']],
  ])('says why when %s, and reads it again on Retry', async (_name, answer, reasons) => {
    let fail = true;
    fakeService({ 'GET /v1/sessions': () => (fail ? answer : { sessions: [{ session_id: 's1', title: 'Night desk', agent: 'cowork', updated_at: '2026-12-14T00:00:00Z' }] }) });
    renderView(<Listed />);
    const shown = (await screen.findByText(/Could not load conversations\./)).textContent ?? '';
    for (const reason of reasons) expect(shown).toContain(reason);
    expect(shown).not.toMatch(/abc123|127\.0\.0\.1|failed: \d/);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Night desk');
    expect(screen.queryByText(/Could not load conversations\./)).toBeNull();
  });
});
