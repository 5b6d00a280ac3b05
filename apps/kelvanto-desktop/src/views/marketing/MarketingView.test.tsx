// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../../api/endpoints';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore } from '../../store/projects';
import { MarketingView } from './MarketingView';
import { STORAGE_ERROR } from './store';

function frame(): FrameValue {
  const noop = () => undefined;
  const status = parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { connectors: ['marketing-content'] } });
  return {
    status, account: 'acct', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' }, refreshStatus: async () => status,
    route: { view: 'marketing' }, navigate: noop, conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' },
    newTask: () => 'new-task', openSession: noop, switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [],
    projects: emptyStore(), saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

function show() {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame()}>
          <MarketingView route={{ view: 'marketing' }} />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

const goals = () => screen.getByRole('button', { name: 'Operating goals' }) as HTMLButtonElement;

describe('Marketing center store gate', () => {
  beforeEach(() => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ records: [], reminders: [] }), { headers: { 'Content-Type': 'application/json' } })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('stays disabled until the account’s store has loaded', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    show();
    expect(goals().disabled).toBe(true);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    expect(await screen.findByRole('heading', { level: 1, name: 'Marketing overview' }, { timeout: 15000 })).toBeTruthy();
  });

  it('shows the storage error and stays disabled when the store cannot open', async () => {
    const failing = {
      open: () => {
        const request = {} as IDBOpenDBRequest & { onerror: (() => void) | null };
        setTimeout(() => request.onerror?.(), 0);
        return request;
      },
    };
    vi.stubGlobal('indexedDB', failing);
    show();
    expect(await screen.findByText(STORAGE_ERROR, {}, { timeout: 15000 })).toBeTruthy();
    expect(goals().disabled).toBe(true);
  });
});
