// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { callsTo, fakeService, networkDown, renderView, reply, type Call } from '../viewTestKit';
import { ConnectorsView } from './ConnectorsView';

const notion = { name: 'notion', title: 'Notion', blurb: 'Pages and databases.', connected: false, available: true, fields: [], tools: [] };
const slack = { name: 'slack', title: 'Slack', blurb: 'Messages and channels.', connected: false, available: true, fields: [], tools: [] };

function service(connect: unknown) {
  return fakeService({
    'GET /v1/connectors': { connectors: [notion, slack] },
    'GET /v1/connectors/slack/status': { workspaces: [] },
    'GET /v1/account/connection-status': { connected: true },
    'POST /v1/connectors/notion/mcp-connect': connect,
    'POST /v1/connectors/slack/connect': { ok: true },
  });
}

const card = async (name: string) => within((await screen.findByRole('heading', { name })).closest('[data-connector]') as HTMLElement);

describe('ConnectorsView', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  // A list that could not be read says why, not only that it failed, and never that there is none.
  it.each<[string, unknown, string]>([
    ['an answer that says the list failed', { ok: false, error: 'Connector registry offline: token=abc123' }, 'Could not load connectors.\nConnector registry offline: [redacted]'],
    ['a failure status', reply(503, { error: 'Connector registry offline' }), 'Could not load connectors.\nThe service is temporarily unavailable. Refresh its status later.\nConnector registry offline\nHTTP 503'],
  ])('%s shows the failure with its reason, not "No matching connections."', async (_name, answer, shown) => {
    fakeService({
      'GET /v1/connectors': answer,
      'GET /v1/connectors/slack/status': { workspaces: [] },
      'GET /v1/account/connection-status': { connected: true },
    });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(screen.queryByText('No matching connections.')).toBeNull();
  });

  it('a cloud sign-in says "Check your browser…" while the browser finishes it', async () => {
    service({ ok: true });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.click((await card('Notion')).getByRole('button', { name: 'Connect' }));
    expect(await (await card('Notion')).findByText('Check your browser…')).toBeTruthy();
  });

  it('a failed cloud sign-in shows its error instead', async () => {
    service(reply(502, { ok: false, error: 'Sign-in service unavailable.' }));
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.click((await card('Notion')).getByRole('button', { name: 'Connect' }));
    expect(await (await card('Notion')).findByText('Sign-in service unavailable.')).toBeTruthy();
    expect(screen.queryByText('Check your browser…')).toBeNull();
  });

  // A failure is told with the sentence of what was asked, never "Could not connect." for another action.
  it.each<[string, (panel: Awaited<ReturnType<typeof card>>) => void, string, string]>([
    ['Disconnect', (c) => fireEvent.click(c.getByRole('button', { name: 'Disconnect' })), 'POST /v1/connectors/gmail/disconnect', 'Could not disconnect.'],
    ['tool switch', (c) => fireEvent.click(c.getByRole('switch', { name: /Send mail/ })), 'PATCH /v1/connectors/gmail/tools', 'Could not update the tool.'],
    ['Save filters', (c) => {
      fireEvent.click(c.getByRole('button', { name: 'Add filter' }));
      fireEvent.change(c.getByLabelText('Filter value'), { target: { value: 'payroll' } });
      fireEvent.click(c.getByRole('button', { name: 'Save filters' }));
    }, 'PATCH /v1/connectors/gmail/filters', 'Could not save the filters.'],
  ])('a failed %s says so in its own words', async (_name, act, route, sentence) => {
    const gmail = {
      name: 'gmail', title: 'Gmail', blurb: 'Mail.', connected: true, available: true, fields: [], accounts: [], filters: [],
      tools: [{ name: 'send', label: 'Send mail', kind: 'write', enabled: true }],
    };
    fakeService({
      'GET /v1/connectors': { connectors: [gmail] },
      'GET /v1/connectors/slack/status': { workspaces: [] },
      'GET /v1/account/connection-status': { connected: true },
      [route]: networkDown(),
    });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    act(await card('Gmail'));
    const status = await (await card('Gmail')).findByRole('status');
    expect(status.textContent!.startsWith(sentence)).toBe(true);
    expect(status.textContent).not.toMatch(/Could not connect\.|Failed to fetch/);
    // Filter edits not saved are kept past the view: let them go for the tests after this one.
    const cancel = (await card('Gmail')).queryByRole('button', { name: 'Cancel' });
    if (cancel) fireEvent.click(cancel);
  });

  // The same for the account and Slack panels' actions: each failure names what was asked.
  it.each<[string, (c: Awaited<ReturnType<typeof card>>) => Promise<void> | void, string, string]>([
    ['Make default', (c) => fireEvent.click(c.getByRole('button', { name: 'Make default' })), 'POST /v1/connectors/slack/accounts/T2/default', 'Could not update the account.'],
    ['Allow sender', (c) => fireEvent.click(c.getByRole('button', { name: 'Allow sender' })), 'POST /v1/connectors/slack/unauthorized/m1', 'Could not answer this message.'],
    ['Remove from the allow-list', (c) => fireEvent.click(within(c.getByText('Ann').closest('[data-person]') as HTMLElement).getByRole('button', { name: 'Remove' })),
      'POST /v1/connectors/slack/disallow', 'Could not update the allow-list.'],
    ['Remove an approval owner', (c) => fireEvent.click(within(c.getByText('Bo').closest('[data-person]') as HTMLElement).getByRole('button', { name: 'Remove' })),
      'POST /v1/connectors/slack/approval-owners/remove', 'Could not update the approval owners.'],
    ['Make approval owner', async (c) => {
      fireEvent.change(c.getByLabelText('Search people'), { target: { value: 'cy' } });
      fireEvent.click(await c.findByRole('button', { name: 'Make approval owner' }));
    }, 'POST /v1/connectors/slack/approval-owners/add', 'Could not update the approval owners.'],
    ['Connect workspace app', (c) => {
      fireEvent.click(c.getByRole('button', { name: 'Enter workspace app tokens' }));
      fireEvent.change(c.getByLabelText('Bot token'), { target: { value: 'xoxb-1234567890-abc' } });
      fireEvent.change(c.getByLabelText('App token'), { target: { value: 'xapp-1-A0-123456' } });
      fireEvent.click(c.getByRole('button', { name: 'Connect workspace app' }));
    }, 'POST /v1/connectors/slack/connect', 'Could not connect the workspace app.'],
  ])('a failed %s in the Slack panel says so in its own words', async (_name, act, route, sentence) => {
    fakeService({
      'GET /v1/connectors': { connectors: [{ ...slack, connected: true }] },
      'GET /v1/connectors/slack/status': {
        connected: true,
        workspaces: [{ id: 'T1', name: 'Acme', default: true }, { id: 'T2', name: 'Beta' }],
        allowed: [{ user_id: 'U1', team_id: 'T1', name: 'Ann' }],
        approval_owners: [{ user_id: 'U2', team_id: 'T1', name: 'Bo' }],
        unknown_senders: [{ id: 'm1', user_id: 'U9', team_id: 'T1', name: 'Dee', text: 'hello' }],
      },
      'GET /v1/connectors/slack/workspaces/T1/directory?q=cy': { people: [{ id: 'U3', name: 'Cy' }] },
      'GET /v1/account/connection-status': { connected: true },
      [route]: networkDown(),
    });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    await (await card('Slack')).findByText('Ann');
    await act(await card('Slack'));
    const status = await (await card('Slack')).findByRole('status');
    expect(status.textContent!.startsWith(sentence)).toBe(true);
    expect(status.textContent).not.toMatch(/Could not connect\.|Failed to fetch/);
  });

  // What the service says of a Slack workspace, an unknown sender's message, a person or channel
  // found in its directory, and a connector's description, access and account, is its words: a
  // secret in them never shows.
  it('Slack, connector and account details reach the screen scrubbed', async () => {
    fakeService({
      'GET /v1/connectors': { connectors: [{ ...slack, connected: true }, { name: 'drive', title: 'Drive', blurb: 'Reads files with client_secret=Gm7qPz29XkLw', access: 'granted at https://accounts.example/o/oauth2?token=Rt5', connected: false, available: true, fields: [], tools: [] }, { name: 'gmail', title: 'Gmail', blurb: 'Mail.', connected: true, available: true, fields: [], filters: [], tools: [], accounts: [{ id: 'a1', label: 'news@desk.example', detail: 'reauth: refresh_token=1//0gQxR7mVt2wLk9' }] }] },
      'GET /v1/connectors/slack/status': {
        connected: true,
        workspaces: [{ id: 'T1', name: 'Acme', default: true }],
        unknown_senders: [{ id: 'm1', user_id: 'U9', team_id: 'T1', name: 'Dee', text: 'use xoxp-2301-99812-77345-a8f3c9d2e1' }],
      },
      'GET /v1/connectors/slack/workspaces/T1/directory?q=cy': { people: [{ id: 'U3', name: 'Cy', detail: 'invite pending at https://acme.slack.example/invite?t=Hq7Zp' }] },
      'GET /v1/connectors/slack/workspaces/T1/channels?q=ne': { channels: [{ id: 'C1', name: 'news', detail: 'webhook https://hooks.slack.example/services/T1/B2/Kx9q' }] },
      'GET /v1/account/connection-status': { connected: true },
    });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    const slackCard = await card('Slack');
    await slackCard.findByText('Dee');
    fireEvent.change(slackCard.getByLabelText('Search people'), { target: { value: 'cy' } });
    fireEvent.change(slackCard.getByLabelText('Search channels'), { target: { value: 'ne' } });
    expect(await slackCard.findByText('invite pending at [redacted URL]')).toBeTruthy();
    expect(await slackCard.findByText('#news · webhook [redacted URL]')).toBeTruthy();
    expect(slackCard.getByText(/use \[redacted\]/)).toBeTruthy();
    expect((await card('Gmail')).getByText(/reauth: \[redacted\]/)).toBeTruthy();
    expect((await card('Drive')).getByText('Reads files with [redacted]')).toBeTruthy();
    expect((await card('Drive')).getByText(/granted at \[redacted URL\]/)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/1\/\/0gQxR7mVt2wLk9|xoxp-2301|Hq7Zp|Kx9q|slack\.example|Gm7qPz29XkLw|accounts\.example/);
  });

  it('Slack takes the workspace app tokens before it is connected', async () => {
    const calls = service({ ok: true });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    const slackCard = await card('Slack');
    fireEvent.click(slackCard.getByRole('button', { name: 'Enter workspace app tokens' }));
    fireEvent.change(slackCard.getByLabelText('Bot token'), { target: { value: 'xoxb-1234567890-abc' } });
    fireEvent.change(slackCard.getByLabelText('App token'), { target: { value: 'xapp-1-A0-123456' } });
    fireEvent.click(slackCard.getByRole('button', { name: 'Connect workspace app' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/connectors/slack/connect')[0]?.body).toEqual({
      fields: { bot_token: 'xoxb-1234567890-abc', app_token: 'xapp-1-A0-123456' },
    }));
  });

  describe('a panel list that could not be read says so instead of showing it empty', () => {
    const github = { name: 'github', title: 'GitHub', blurb: 'Code.', connected: true, available: true, fields: [], tools: [] };
    const slackOn = { ...slack, connected: true };
    const workspace = { id: 'T1', name: 'Acme', default: true };
    it.each([
      {
        what: 'GitHub installations', connector: github, extra: { 'GET /v1/connectors/github/status': reply(503, { ok: false }) },
        act: async (): Promise<unknown> => undefined, failure: 'Could not load the GitHub installations.', empty: 'No installations.',
      },
      {
        what: 'a Slack people search', connector: slackOn, extra: { 'GET /v1/connectors/slack/workspaces/T1/directory': reply(500, { ok: false }) },
        act: async (): Promise<unknown> => fireEvent.change((await card('Slack')).getByLabelText('Search people'), { target: { value: 'ann' } }),
        failure: 'Could not search the workspace.', empty: 'Nobody matches.',
      },
      {
        what: 'a Slack channel search', connector: slackOn, extra: { 'GET /v1/connectors/slack/workspaces/T1/channels': reply(500, { ok: false }) },
        act: async (): Promise<unknown> => fireEvent.change((await card('Slack')).getByLabelText('Search channels'), { target: { value: 'gen' } }),
        failure: 'Could not search the workspace.', empty: 'No matching channels.',
      },
    ])('$what', async ({ connector, extra, act, failure, empty }) => {
      fakeService({
        'GET /v1/connectors': { connectors: [connector] },
        'GET /v1/connectors/slack/status': { connected: true, workspaces: [workspace] },
        'GET /v1/account/connection-status': { connected: true },
        ...extra,
      });
      renderView(<ConnectorsView route={{ view: 'integrations' }} />);
      await act();
      const alert = await (await card(connector.title)).findByRole('alert');
      expect(alert.textContent).toContain(failure);
      expect(screen.queryByText(empty)).toBeNull();
    });

    it('GitHub installations are read again on Retry', async () => {
      let first = true;
      fakeService({
        'GET /v1/connectors': { connectors: [github] },
        'GET /v1/account/connection-status': { connected: true },
        'GET /v1/connectors/github/status': () => (first ? ((first = false), reply(503, { ok: false })) : { installations: [{ id: 'i1', account: 'acme-org' }] }),
      });
      renderView(<ConnectorsView route={{ view: 'integrations' }} />);
      fireEvent.click(await within(await (await card('GitHub')).findByRole('alert')).findByRole('button', { name: 'Retry' }));
      expect(await (await card('GitHub')).findByText('acme-org')).toBeTruthy();
      expect((await card('GitHub')).queryByRole('alert')).toBeNull();
    });
  });

  it('keeps Gmail filters edited and not saved when the view is left, and saves them on return', async () => {
    const gmail = { name: 'gmail', title: 'Gmail', blurb: 'Mail.', connected: true, available: true, fields: [], tools: [], filters: [{ field: 'from', value: 'boss@acme.test' }] };
    const calls = fakeService({
      'GET /v1/connectors': { connectors: [gmail] },
      'GET /v1/account/connection-status': { connected: true },
      'PATCH /v1/connectors/gmail/filters': { ok: true },
    });
    const first = renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.click((await card('Gmail')).getByRole('button', { name: 'Add filter' }));
    fireEvent.change((await card('Gmail')).getAllByLabelText('Filter value')[1]!, { target: { value: 'payroll' } });
    first.unmount();
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    const back = await card('Gmail');
    expect(back.getAllByLabelText<HTMLInputElement>('Filter value').map((i) => i.value)).toEqual(['boss@acme.test', 'payroll']);
    fireEvent.click(back.getByRole('button', { name: 'Save filters' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/connectors/gmail/filters').map((c) => c.body)).toEqual([
      { filters: [{ field: 'from', value: 'boss@acme.test' }, { field: 'from', value: 'payroll' }] },
    ]));
    await vi.waitFor(() => expect(back.queryByRole('button', { name: 'Save filters' })).toBeNull());
  });

  it('lets Gmail filters edited and kept be dropped for the saved ones', async () => {
    const gmail = { name: 'gmail', title: 'Gmail', blurb: 'Mail.', connected: true, available: true, fields: [], tools: [], filters: [{ field: 'from', value: 'boss@acme.test' }] };
    const calls = fakeService({ 'GET /v1/connectors': { connectors: [gmail] }, 'GET /v1/account/connection-status': { connected: true } });
    const first = renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.change((await card('Gmail')).getByLabelText('Filter value'), { target: { value: 'payroll' } });
    first.unmount();
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.click((await card('Gmail')).getByRole('button', { name: 'Cancel' }));
    expect((await card('Gmail')).getAllByLabelText<HTMLInputElement>('Filter value').map((i) => i.value)).toEqual(['boss@acme.test']);
    cleanup();
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    expect((await card('Gmail')).queryByRole('button', { name: 'Save filters' })).toBeNull();
    expect(callsTo(calls, 'PATCH', '/v1/connectors/gmail/filters')).toHaveLength(0);
  });

  it('a list read before a change and answered after it does not undo the change', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let hidden: string[] = [];
    let gets = 0;
    let answerStale: () => void = () => undefined;
    const hubspot = (fields: string[]) => ({
      name: 'hubspot', title: 'HubSpot', blurb: 'CRM.', connected: true, available: true, fields: [], tools: [],
      hideable_fields: [{ key: 'email', label: 'Email' }, { key: 'phone', label: 'Phone' }], hidden_fields: fields,
    });
    const calls = fakeService({
      // The periodic read sent before the change answers, with the fields before it, only after it.
      'GET /v1/connectors': () => {
        const fields = hidden;
        if (++gets !== 2) return { connectors: [hubspot(fields)] };
        return new Promise((resolve) => { answerStale = () => resolve({ connectors: [hubspot(fields)] }); });
      },
      'GET /v1/account/connection-status': { connected: true },
      'PATCH /v1/connectors/hubspot/hidden-fields': (call: Call) => {
        hidden = (call.body as { hidden_fields: string[] }).hidden_fields;
        return { ok: true };
      },
    });
    try {
      renderView(<ConnectorsView route={{ view: 'integrations' }} />);
      await card('HubSpot');
      await vi.advanceTimersByTimeAsync(5000);
      expect(gets).toBe(2);
      fireEvent.click((await card('HubSpot')).getByRole('checkbox', { name: 'Email' }));
      await vi.waitFor(() => expect((screen.getByRole('checkbox', { name: 'Phone' }) as HTMLInputElement).disabled).toBe(false));
      answerStale();
      await vi.advanceTimersByTimeAsync(0);
      expect((screen.getByRole('checkbox', { name: 'Email' }) as HTMLInputElement).checked).toBe(true);
      fireEvent.click(screen.getByRole('checkbox', { name: 'Phone' }));
      await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/connectors/hubspot/hidden-fields')).toHaveLength(2));
      expect(hidden).toEqual(['email', 'phone']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('HubSpot hidden fields checked one after the other are all kept', async () => {
    let hidden: string[] = [];
    let reread: () => void = () => undefined;
    let first = true;
    const hubspot = () => ({
      name: 'hubspot', title: 'HubSpot', blurb: 'CRM.', connected: true, available: true, fields: [], tools: [],
      hideable_fields: [{ key: 'email', label: 'Email' }, { key: 'phone', label: 'Phone' }], hidden_fields: hidden,
    });
    const calls = fakeService({
      // The list read after a save answers only when the test lets it.
      'GET /v1/connectors': () => (first ? ((first = false), { connectors: [hubspot()] }) : new Promise((resolve) => { reread = () => resolve({ connectors: [hubspot()] }); })),
      'GET /v1/account/connection-status': { connected: true },
      'PATCH /v1/connectors/hubspot/hidden-fields': (call: Call) => {
        hidden = (call.body as { hidden_fields: string[] }).hidden_fields;
        return { ok: true };
      },
    });
    renderView(<ConnectorsView route={{ view: 'integrations' }} />);
    fireEvent.click((await card('HubSpot')).getByRole('checkbox', { name: 'Email' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/connectors/hubspot/hidden-fields')).toHaveLength(1));
    // Until the list is read again, a second change would start from the fields before the first.
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/connectors')).toHaveLength(2));
    const phone = (await card('HubSpot')).getByRole('checkbox', { name: 'Phone' }) as HTMLInputElement;
    expect(phone.disabled).toBe(true);
    reread();
    await vi.waitFor(() => expect(((screen.getByRole('checkbox', { name: 'Email' })) as HTMLInputElement).checked).toBe(true));
    await vi.waitFor(() => expect((screen.getByRole('checkbox', { name: 'Phone' }) as HTMLInputElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Phone' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/connectors/hubspot/hidden-fields')).toHaveLength(2));
    expect(hidden).toEqual(['email', 'phone']);
  });
});
