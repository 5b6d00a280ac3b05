// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TRANSPORT_REASON } from '../../api/errors';
import { callsTo, fakeService, networkDown, renderView, reply, testFrame, type Call } from '../viewTestKit';
import { PersonaView } from './PersonaView';

const writer = { name: 'Writer', tagline: 'Drafts copy', enabled: true, description: 'Writes.', tools: [], recommends: [], default_connections: [] };
const route = { view: 'persona' as const, personaId: 'writer', returnTo: 'settings' as const };

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the Persona view', () => {
  it.each([
    ['en-US', ['Read files', 'Write files', 'Web search', 'custom_tool'], 'Ask for approval'],
    ['zh-CN', ['读取文件', '写入文件', '网页搜索', 'custom_tool'], '操作前询问'],
  ] as const)('names its tools and default mode, not their ids (%s)', async (locale, tools, mode) => {
    fakeService({ 'GET /v1/personas/writer': { ...writer, tools: ['read_file', 'write_file', 'web_search', 'custom_tool'], default_mode: 'ask' } });
    renderView(<PersonaView route={route} />, undefined, locale);
    await screen.findByRole('heading', { name: 'Writer' });
    expect([...document.querySelectorAll('.chips .chip')].map((c) => c.textContent)).toEqual(tools);
    expect(screen.getByText(mode)).toBeTruthy();
    expect(screen.queryByText('ask')).toBeNull();
  });

  it('names its connectors as the Connectors view does, and keeps the id of one it does not list', async () => {
    fakeService({
      'GET /v1/personas/writer': { ...writer, recommends: [{ ref: 'google_calendar', tier: 'core', reason: 'Plans shoots.', connected: false }, { ref: 'crm_x', reason: 'Leads.', connected: false }], default_connections: [{ connector: 'slack', connected: true }] },
      'GET /v1/connectors': { connectors: [{ name: 'google_calendar', title: 'Google Calendar' }, { name: 'slack', title: 'Slack' }] },
    });
    renderView(<PersonaView route={route} />);
    expect(await screen.findByText('Google Calendar')).toBeTruthy();
    expect(screen.getByText('crm_x')).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Slack' })).toBeTruthy();
    expect(screen.queryByText('google_calendar')).toBeNull();
  });

  // A persona's description and a connector's reason are the service's words: secrets in them
  // never show, the rest does.
  it('shows its description and connector reasons scrubbed', async () => {
    fakeService({
      'GET /v1/personas/writer': { ...writer, description: 'Posts with token=Zq81mHvPt3xKa', recommends: [{ ref: 'slack', tier: 'core', reason: 'Posts to https://hooks.slack.example/T0/B0/xyzzy', connected: false }] },
    });
    renderView(<PersonaView route={route} />);
    expect(await screen.findByText('Posts with [redacted]')).toBeTruthy();
    expect(screen.getByText('· Posts to [redacted URL]')).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Zq81mHvPt3xKa|hooks\.slack\.example/);
  });

  it('names its models as the model picker does, and keeps the id of a model it does not know', async () => {
    fakeService({ 'GET /v1/personas/writer': { ...writer, recommended_models: ['kelvanto-standard', 'other-model'] } });
    renderView(<PersonaView route={route} />, testFrame({ models: [{ id: 'kelvanto-standard', label: 'Kelvanto Standard' }] }));
    await screen.findByRole('heading', { name: 'Writer' });
    expect(screen.getByText('Kelvanto Standard, other-model')).toBeTruthy();
  });

  it('names its connections as the Connectors view does, and keeps the id of one it does not list', async () => {
    fakeService({
      'GET /v1/personas/writer': { ...writer, recommends: [{ ref: 'slack', tier: 'core', reason: 'Posts drafts.' }], default_connections: [{ connector: 'google_calendar', connected: true }, { connector: 'fax', connected: false }] },
      'GET /v1/connectors': { connectors: [{ name: 'slack', title: 'Slack' }, { name: 'google_calendar', title: 'Google Calendar' }] },
    });
    renderView(<PersonaView route={route} />);
    await screen.findByRole('heading', { name: 'Writer' });
    await vi.waitFor(() => expect(document.querySelector('.deps li span')!.textContent).toMatch(/^Slack/));
    expect(screen.getByRole('switch', { name: 'Google Calendar' })).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'fax' })).toBeTruthy();
  });

  it.each<[string, unknown, string]>([
    ['the connection is lost', networkDown(), `Could not load this persona.\n${TRANSPORT_REASON}`],
    ['the service refuses', reply(503, {}), 'Could not load this persona.\nThe service is temporarily unavailable. Refresh its status later.\nHTTP 503'],
  ])('a read that fails because %s says why and offers a retry that reads it again', async (_case, first, shown) => {
    let reads = 0;
    const calls = fakeService({ 'GET /v1/personas/writer': () => (++reads === 1 ? first : writer) });
    renderView(<PersonaView route={route} />);
    const alert = await screen.findByRole('alert');
    expect(alert.firstChild?.textContent).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('heading', { name: 'Writer' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(callsTo(calls, 'GET', '/v1/personas/writer')).toHaveLength(2);
  });

  it.each<[string, boolean, string]>([
    ['after the service acted shows the persona as the service holds it', true, 'Disabled'],
    ['with the service gone keeps the persona as last read', false, 'Enabled'],
  ])('a switch whose answer was lost says so, and %s', async (_name, up, shown) => {
    const held = { ...writer };
    const changed = vi.fn();
    let reads = 0;
    fakeService({
      'GET /v1/personas/writer': () => (++reads > 1 && !up ? networkDown() : { ...held }),
      'POST /v1/personas/writer/enable': (call: Call) => {
        if (up) held.enabled = (call.body as { enabled: boolean }).enabled;
        return networkDown();
      },
    });
    const view = renderView(<PersonaView route={route} />);
    view.events.on('kelvanto:personas-changed', changed);
    fireEvent.click(await screen.findByRole('switch', { name: 'Enabled' }));
    await vi.waitFor(() => expect(reads).toBe(2));
    expect(await screen.findByRole('switch', { name: shown })).toBeTruthy();
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe(`Could not update this persona.\n${TRANSPORT_REASON}`));
    expect(changed).toHaveBeenCalled();
  });

  it('a switch the service refuses says why, and keeps the persona as it was', async () => {
    fakeService({ 'GET /v1/personas/writer': writer, 'POST /v1/personas/writer/enable': reply(403, { error: 'Personas are managed by your company.' }) });
    renderView(<PersonaView route={route} />);
    fireEvent.click(await screen.findByRole('switch', { name: 'Enabled' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Could not update this persona.\nYour account cannot perform this operation. Contact your administrator to check permissions.\nPersonas are managed by your company.\nHTTP 403',
    );
    expect((screen.getByRole('switch', { name: 'Enabled' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });
});
