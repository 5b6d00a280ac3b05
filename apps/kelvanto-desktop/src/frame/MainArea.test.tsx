// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { emptyStore } from '../store/projects';
import { FrameContext, type FrameValue } from './FrameContext';
import { MainArea } from './MainArea';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';
import type { Route, ViewKey } from './routes';
import { VIEW_TABLE } from './viewTable';

const status = (connectors: string[]) =>
  parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { connectors } });

function frame(route: Route, connectors: string[] = []): FrameValue {
  const noop = () => undefined;
  return {
    status: status(connectors), account: 'a', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' },
    refreshStatus: async () => status(connectors), route, navigate: noop,
    conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' }, newTask: () => 'c2', openSession: noop,
    sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [], projects: emptyStore(),
    saveProjects: () => true, notify: noop, sidebar: { collapsed: false, toggle: noop },
  };
}

function show(route: Route, connectors?: string[]) {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame(route, connectors)}>
          <MainArea />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

describe('MainArea', () => {
  afterEach(cleanup);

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
});
