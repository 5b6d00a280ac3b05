// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionSummary } from '../../api/endpoints';
import { callsTo, fakeService, networkDown, renderView, reply, testFrame } from '../viewTestKit';
import { forgetTypedRouting, InboxView } from './InboxView';

const routing = {
  'GET /v1/inbox/routing': { bindings: [] },
  'GET /v1/messaging/dm-route': { dm_session: '' },
  'GET /v1/subscriptions': { subscriptions: [] },
  'GET /v1/unrouted': { items: [] },
};
const pending = { id: 'i1', kind: 'approval', title: 'Run the migration?', agent: 'code', options: ['approve', 'deny'] };

describe('InboxView items', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('names assistants and tool steps as the rest of the page does, and keeps ids it has no name for', async () => {
    fakeService({
      ...routing,
      'GET /v1/inbox': { items: [
        { ...pending, id: 'i1', agent: 'cowork', title: 'write_file → /news/rundown.md' },
        { ...pending, id: 'i2', agent: 'writer', title: 'custom_step → x', detail: 'send_message → news-desk' },
        { ...pending, id: 'i3', agent: 'ghost', title: 'Run the migration?' },
      ] },
    });
    renderView(<InboxView route={{ view: 'inbox' }} />, testFrame({ personas: [{ id: 'writer', name: 'Writer', family: 'office', needs_workspace: false }] }));
    await screen.findByText('Write files → /news/rundown.md');
    expect(screen.getByText('custom_step → x')).toBeTruthy();
    expect(screen.getByText('Send messages → news-desk')).toBeTruthy();
    const options = [...(screen.getByRole('combobox', { name: 'Assistant' }) as HTMLSelectElement).options].map((o) => o.textContent);
    expect(options).toEqual(['All assistants', 'Coworker', 'ghost', 'Writer']);
    const subs = [...document.querySelectorAll('[data-inbox-item] .vrow-sub')].map((e) => e.textContent);
    expect(subs).toEqual(['Coworker', 'Send messages → news-desk', 'Writer', 'ghost']);
  });

  it.each([
    ['a second click', false],
    ['a click in the Inbox left and shown again', true],
  ])('%s while a resolution is on its way sends nothing more, and its answer reads the list again', async (_name, leave) => {
    let answer: (value: unknown) => void = () => undefined;
    let resolved = false;
    const calls = fakeService({
      ...routing,
      'GET /v1/inbox': () => ({ items: resolved ? [] : [pending] }),
      'POST /v1/inbox/i1/resolve': () => new Promise((done) => { answer = done; }),
    });
    const first = renderView(<InboxView route={{ view: 'inbox' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    if (leave) {
      first.unmount();
      renderView(<InboxView route={{ view: 'inbox' }} />);
      await screen.findByRole('button', { name: 'Deny' });
    }
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    expect((screen.getByRole('button', { name: 'Deny' }) as HTMLButtonElement).disabled).toBe(true);
    expect(callsTo(calls, 'POST', '/v1/inbox/i1/resolve')).toHaveLength(1);
    resolved = true;
    answer({ ok: true });
    expect(await screen.findByText('Nothing pending.')).toBeTruthy();
    expect(callsTo(calls, 'POST', '/v1/inbox/i1/resolve')).toHaveLength(1);
  });

  it('a refused resolution shows the view\'s sentence, scrubbed, and the list read again keeps it shown', async () => {
    let listed = [pending];
    fakeService({
      ...routing,
      'GET /v1/inbox': () => ({ items: listed }),
      'POST /v1/inbox/i1/resolve': () => {
        // Another window resolved it first.
        listed = [];
        return reply(409, { error: 'already resolved by http://10.0.0.7:8700/?token=sk-secret123456789' });
      },
    });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    expect(await screen.findByText('Nothing pending.')).toBeTruthy();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toMatch(/^Could not resolve this item\./);
    expect(alert.textContent).not.toMatch(/10\.0\.0\.7|sk-secret/);
  });

  it.each([
    ['made', true, false],
    ['not made', false, true],
  ])('a resolution whose answer was lost is a failure only when the item is still pending (%s)', async (_name, acted, shown) => {
    let listed = [pending];
    const calls = fakeService({
      ...routing,
      'GET /v1/inbox': () => ({ items: listed }),
      'POST /v1/inbox/i1/resolve': () => {
        if (acted) listed = [];
        return networkDown();
      },
    });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/inbox').length).toBeGreaterThan(acted ? 2 : 1));
    if (shown) expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not resolve this item\./);
    else {
      expect(await screen.findByText('Nothing pending.')).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
      // Gone, but perhaps by another answer: not reported as done.
      expect(screen.getByRole('status').textContent).toContain('whether your answer was the one recorded could not be confirmed');
    }
  });

  it('an answer that says the list failed shows the failure, not "Nothing pending."', async () => {
    fakeService({ ...routing, 'GET /v1/inbox': { ok: false, error: 'Approval store offline' } });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the Inbox\.\nApproval store offline/);
    expect(screen.queryByText('Nothing pending.')).toBeNull();
  });

  it('a list that could not be read says so with a retry, never "Loading…" for ever', async () => {
    let down = true;
    fakeService({ ...routing, 'GET /v1/inbox': () => (down ? networkDown() : { items: [pending] }) });
    renderView(<InboxView route={{ view: 'inbox' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the Inbox\./);
    expect(alert.textContent).not.toMatch(/Failed to fetch/);
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.queryByText('Nothing pending.')).toBeNull();
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Run the migration?')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('InboxView routing', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    forgetTypedRouting();
  });

  it('what was typed and not saved is there when the Inbox is shown again, and saved as typed', async () => {
    const calls = fakeService({ ...routing, 'GET /v1/inbox': { items: [] }, 'POST /v1/inbox/routing/binding': { ok: true } });
    const first = renderView(<InboxView route={{ view: 'inbox' }} />);
    fireEvent.change(await screen.findByRole('textbox', { name: 'Unattended approvals' }), { target: { value: 'slack:#ops-approvals' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Channel' }), { target: { value: 'slack:#night-desk' } });
    first.unmount();
    // Another account signed in meanwhile does not see it.
    const other = renderView(<InboxView route={{ view: 'inbox' }} />, testFrame({ account: 'b' }));
    await screen.findByText('Nothing pending.');
    expect((screen.getByRole('textbox', { name: 'Unattended approvals' }) as HTMLInputElement).value).toBe('');
    other.unmount();

    renderView(<InboxView route={{ view: 'inbox' }} />);
    await screen.findByText('Nothing pending.');
    expect((screen.getByRole('textbox', { name: 'Unattended approvals' }) as HTMLInputElement).value).toBe('slack:#ops-approvals');
    expect((screen.getByRole('textbox', { name: 'Channel' }) as HTMLInputElement).value).toBe('slack:#night-desk');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/inbox/routing/binding')).toHaveLength(1));
    expect(callsTo(calls, 'POST', '/v1/inbox/routing/binding')[0]!.body).toEqual({ name: 'default', channel: 'slack', target: '#ops-approvals' });
  });

  it.each([
    ['Save', 'POST /v1/inbox/routing/binding', 'Could not update Inbox routing.'],
    ['Add', 'POST /v1/subscriptions', 'Could not update Inbox routing.'],
  ])('a refused %s says why through the error path, scrubbed', async (button, route, sentence) => {
    fakeService({ ...routing, 'GET /v1/inbox': { items: [] }, 'GET /v1/sessions': { sessions: [] }, [route]: reply(409, { error: 'routing store locked at http://10.0.0.7:8700/?token=sk-secret123456789' }) });
    renderView(<InboxView route={{ view: 'inbox' }} />, testFrame({ sessions: { sessions: [{ session_id: 's1', title: 'Night desk' } as SessionSummary], state: 'ready', reload: () => undefined } }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Unattended approvals' }), { target: { value: 'slack:#ops' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Channel' }), { target: { value: 'slack:#night' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Conversation' }), { target: { value: 's1' } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    const shown = await screen.findByText((text) => text.startsWith(sentence));
    expect(shown.textContent).toContain('routing store locked');
    expect(shown.textContent).not.toMatch(/10\.0\.0\.7|sk-secret/);
  });

  // A background turn's failure, kept as unrouted, is the service's words: its secrets never show.
  it.each([
    ['en-US', 'turn failed: SMTP_PASS=Rub7mailQx2 rejected by https://relay.mail.example/auth', 'turn failed: [redacted] rejected by [redacted URL]'],
    ['zh-CN', '后台任务失败：授权码：qwhzvbnmrtyupkas', '后台任务失败：[redacted]'],
  ] as const)('an unrouted failure is shown scrubbed (%s)', async (locale, text, shown) => {
    fakeService({
      'GET /v1/inbox': { items: [] },
      'GET /v1/inbox/routing': { binding: null },
      'GET /v1/messaging/dm-route': { dm_session: '' },
      'GET /v1/subscriptions': { subscriptions: [] },
      'GET /v1/unrouted': { items: [{ id: 'u1', text, channel: 'slack' }] },
    });
    renderView(<InboxView route={{ view: 'inbox' }} />, undefined, locale);
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Rub7mailQx2|relay\.mail\.example|qwhzvbnmrtyupkas/);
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
