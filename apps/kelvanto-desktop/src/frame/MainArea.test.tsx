// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { emptyStore } from '../store/projects';
import { FrameContext, type FrameValue } from './FrameContext';
import { MainArea } from './MainArea';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';
import type { Route, ViewKey } from './routes';
import { VIEW_TABLE } from './viewTable';

// The Activity view stands in for any view that fails while rendering: it throws until told not to.
const activity = vi.hoisted(() => ({ fail: true }));
vi.mock('../views/audit/ActivityView', () => ({
  ActivityView: () => {
    if (activity.fail) throw new Error('unexpected service value');
    return <h1>Activity</h1>;
  },
}));

const status = (connectors: string[]) =>
  parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { connectors } });

function frame(route: Route, connectors: string[] = [], newTask: () => string = () => 'new-task'): FrameValue {
  const noop = () => undefined;
  return {
    status: status(connectors), account: 'a', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' },
    refreshStatus: async () => status(connectors), route, navigate: noop,
    conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' }, newTask, openSession: noop, switchKind: noop,
    sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [], projects: emptyStore(),
    saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

function show(route: Route, connectors?: string[], newTask?: () => string) {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame(route, connectors, newTask)}>
          <MainArea />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

describe('MainArea', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each<[ViewKey, string]>([
    ['settings', 'Settings'],
    ['scheduled', 'Automations'],
    ['knowledge', 'Knowledge Base'],
    ['workflows', 'Capability Center'],
  ])('shows the %s view from the table', async (view, heading) => {
    show({ view });
    expect(await screen.findByRole('heading', { level: 1, name: heading }, { timeout: 15000 })).toBeTruthy();
  });

  it.each<[ViewKey, string]>([
    ['media', 'Media Studio requires company access. Contact your administrator.'],
    ['marketing', 'Marketing content requires company access. Contact your administrator.'],
  ])('shows the access message for %s without company access', async (view, message) => {
    show({ view });
    expect((await screen.findAllByText(message)).length).toBeGreaterThan(0);
  });

  it('shows a gated view once the policy allows it', async () => {
    show({ view: 'media' }, ['media-studio']);
    expect(await screen.findByText('Create images, short videos, short dramas and talking presenters from your briefs.', {}, { timeout: 15000 })).toBeTruthy();
  });

  it('keeps exactly the four mounted views', () => {
    expect(Object.entries(VIEW_TABLE).filter(([, entry]) => entry.mounted).map(([key]) => key).sort()).toEqual(
      ['bresko-contract', 'marketing', 'media', 'workflows'],
    );
  });

  it('keeps a failing view to its own area and offers a way back', async () => {
    activity.fail = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener('error', quiet);
    const newTask = vi.fn(() => 'new-task');
    show({ view: 'audit' }, [], newTask);
    expect(await screen.findByText('Something went wrong', {}, { timeout: 15000 })).toBeTruthy();
    expect(screen.getByText('This view could not be shown. Try again, or start a new task.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New task' }));
    expect(newTask).toHaveBeenCalledOnce();
    activity.fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'Activity' })).toBeTruthy();
    window.removeEventListener('error', quiet);
    vi.mocked(console.error).mockRestore();
  });

  // Names every plain object inherits, and a value no table knows: the list still renders.
  it('renders knowledge documents whatever status the service gives them', async () => {
    const statuses = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf', 'indexing-v9', 'ready'];
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL) => {
      const path = new URL(String(input)).pathname;
      const body = path === '/v1/knowledge/scopes'
        ? { personal: [{ id: 'p1', name: 'Mine' }], enterprise: [] }
        : { documents: statuses.map((s, i) => ({ id: `d${i}`, filename: `doc-${s}.txt`, version_number: 1, index_status: s })) };
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    const { container } = show({ view: 'knowledge' });
    expect(await screen.findByText('doc-constructor.txt', { exact: false }, { timeout: 15000 })).toBeTruthy();
    expect(container.querySelectorAll('[data-document]')).toHaveLength(statuses.length);
    expect(screen.getByText('indexing-v9')).toBeTruthy();
    expect(screen.getByText('Ready')).toBeTruthy();
    expect(screen.queryByText('Something went wrong')).toBeNull();
  });
});
