// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, renderView, reply } from '../viewTestKit';
import { InboxView } from './InboxView';

describe('InboxView routing', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('a routing that could not be read says so with a retry, never "Nothing here"', async () => {
    let fail = true;
    fakeService({
      'GET /v1/inbox': { items: [] },
      'GET /v1/inbox/routing': { binding: null },
      'GET /v1/messaging/dm-route': { dm_session: '' },
      'GET /v1/subscriptions': { subscriptions: [] },
      'GET /v1/unrouted': () => (fail ? reply(500, { error: 'queue store offline' }) : { items: [{ id: 'u1', text: 'Who approved the rota?', channel: 'slack' }] }),
    });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load Inbox routing\./);
    expect(screen.queryByText('Nothing here — no dropped messages or failed turns.')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Who approved the rota?')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
