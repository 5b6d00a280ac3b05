// @vitest-environment jsdom
// An answer that says it failed ({ok: false, error}) with a 200 is a failure of the read or the
// change: a list never shows as empty, and a change never as done.
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { InboxView } from './inbox/InboxView';
import { KnowledgeView } from './knowledge/KnowledgeView';
import { McpPanel } from './integrations/McpPanel';
import { PersonaView } from './persona/PersonaView';
import { GeneralTab } from './settings/GeneralTab';
import { PersonasTab, PluginsTab } from './settings/ManageTabs';
import { answerDialog, callsTo, fakeService, renderView } from './viewTestKit';

const REFUSED = { ok: false, error: 'Store is locked by another writer.' };
const GENERAL = {
  'GET /v1/settings': { context_bar: false },
  'GET /v1/device-link/status': { enabled: false, paired: [] },
  'GET /v1/workspaces/trusted': { workspaces: [{ path: '/srv/desk' }] },
};
const KNOWLEDGE = { 'GET /v1/knowledge/scopes': { personal: [{ id: 'p1', name: 'Style guides' }], enterprise: [] } };
const knowledge = <KnowledgeView route={{ view: 'knowledge' }} />;
const INBOX = {
  'GET /v1/inbox': { items: [{ id: 'i1', kind: 'approval', title: 'Run the migration?', agent: 'code', options: ['approve', 'deny'] }] },
  'GET /v1/inbox/routing': { bindings: [] },
  'GET /v1/messaging/dm-route': { dm_session: '' },
  'GET /v1/subscriptions': { subscriptions: [] },
  'GET /v1/unrouted': { items: [] },
};

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('a refused read is never an empty list', () => {
  it.each<[string, ReactElement, Record<string, unknown>, string]>([
    ['the plugin market', <PluginsTab />, { 'GET /v1/plugins': { plugins: [] }, 'GET /v1/plugins/market': REFUSED }, 'No matching community plugins.'],
    ['the trusted workspaces', <GeneralTab />, { ...GENERAL, 'GET /v1/workspaces/trusted': REFUSED }, 'No workspaces are trusted.'],
    ['the tool servers', <McpPanel />, { 'GET /v1/mcp': REFUSED }, 'No tool servers yet.'],
    ['the knowledge bases', knowledge, { 'GET /v1/knowledge/scopes': REFUSED }, 'No knowledge bases yet'],
    ['the documents of a knowledge base', knowledge, { ...KNOWLEDGE, 'GET /v1/knowledge/personal/scopes/p1/documents': REFUSED }, 'No documents yet.'],
    ['the Inbox routing', <InboxView route={{ view: 'inbox' }} />, { ...INBOX, 'GET /v1/unrouted': REFUSED }, 'Nothing here — no dropped messages or failed turns.'],
  ])('%s', async (_name, view, routes, empty) => {
    fakeService(routes);
    renderView(view);
    expect(await screen.findByText(/Store is locked by another writer\./)).toBeTruthy();
    expect(screen.queryByText(empty)).toBeNull();
  });

  // Read through the page's shared client: the personas list and the settings.
  it('the personas', async () => {
    fakeService({ 'GET /v1/personas': REFUSED });
    renderView(<PersonasTab />);
    expect(await screen.findByText(/Store is locked by another writer\./)).toBeTruthy();
  });

  it('the settings: the context window bar shows no state nobody read', async () => {
    fakeService({ ...GENERAL, 'GET /v1/settings': REFUSED });
    renderView(<GeneralTab />);
    expect(await screen.findByText(/Store is locked by another writer\./)).toBeTruthy();
    expect((screen.getByRole('switch', { name: 'Show the context window bar' }) as HTMLInputElement).disabled).toBe(true);
  });
});

describe('a refused change is never done', () => {
  it('revoking workspace trust keeps the workspace listed and says why', async () => {
    fakeService({ ...GENERAL, 'POST /v1/workspaces/trust': REFUSED });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Trusted workspaces' })).closest('section') as HTMLElement;
    fireEvent.click(await within(card).findByRole('button', { name: 'Revoke' }));
    await answerDialog();
    expect((await within(card).findByRole('status')).textContent).toMatch(/^Could not revoke trust\.\n.*Store is locked by another writer\./s);
    expect(within(card).getByText('/srv/desk')).toBeTruthy();
  });

  it('the context window bar says it was not saved', async () => {
    fakeService({ ...GENERAL, 'POST /v1/settings/context-bar': REFUSED });
    renderView(<GeneralTab />);
    const bar = (await screen.findByRole('switch', { name: 'Show the context window bar' })) as HTMLInputElement;
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    fireEvent.click(bar);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not save the context window bar setting\./);
    await vi.waitFor(() => expect(bar.checked).toBe(false));
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['reload', { 'POST /v1/mcp/reload': REFUSED }, 'Reload now'],
    ['remove', { 'DELETE /v1/mcp/alpha': REFUSED }, 'Remove'],
  ])('a tool server %s says why', async (_name, routes, button) => {
    fakeService({ 'GET /v1/mcp': { servers: [{ name: 'alpha', config: {}, enabled: true }] }, ...routes });
    renderView(<McpPanel />);
    await screen.findByText('alpha');
    fireEvent.click(screen.getAllByRole('button', { name: button })[0]!);
    if (button === 'Remove') await answerDialog();
    expect((await screen.findByRole('alert')).textContent).toContain('Store is locked by another writer.');
  });

  it('an Inbox answer keeps the item pending and says why', async () => {
    const calls = fakeService({ ...INBOX, 'POST /v1/inbox/i1/resolve': REFUSED });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not resolve this item\.\n.*Store is locked by another writer\./s);
    expect(callsTo(calls, 'POST', '/v1/inbox/i1/resolve')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Approve' })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a persona switch keeps the persona as it was and says why', async () => {
    const writer = { name: 'Writer', tagline: '', enabled: true, description: '', tools: [], recommends: [], default_connections: [] };
    fakeService({ 'GET /v1/personas/writer': writer, 'POST /v1/personas/writer/enable': REFUSED });
    renderView(<PersonaView route={{ view: 'persona', personaId: 'writer', returnTo: 'settings' }} />);
    fireEvent.click(await screen.findByRole('switch', { name: 'Enabled' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Store is locked by another writer.');
    expect(screen.getByRole('switch', { name: 'Enabled' })).toBeTruthy();
  });
});
