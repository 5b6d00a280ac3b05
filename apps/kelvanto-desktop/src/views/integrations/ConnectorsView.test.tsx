// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { callsTo, fakeService, renderView, reply } from '../viewTestKit';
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
});
