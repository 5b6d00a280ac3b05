// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import type { Route } from '../../frame/routes';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { callsTo, fakeService, networkDown, renderView, reply, signedIn, testFrame } from '../viewTestKit';
import { CapabilityCenterView } from './CapabilityCenterView';

const computer = (availability: string) => ({
  assigned: true, supported: true, availability, provider: 'standin', permissions: { accessibility: false, screen_recording: false },
});

function open(connector: string, routes: Record<string, unknown>) {
  const calls = fakeService({
    'GET /v1/skills': { ok: true, skills: [] },
    'GET /v1/computer/status': computer('missing_permissions'),
    'GET /v1/connectors/bresko-lease/status': { ok: true, configured: true, connected: true },
    ...routes,
  });
  const frame = testFrame({ status: signedIn({ connectors: ['connector.computer', 'bresko-lease-approval', 'kingdee-erp'] }) });
  renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'connector' }} />, frame);
  return { calls, frame, card: async () => fireEvent.click(await screen.findByRole('button', { name: new RegExp(connector) })) };
}

describe('Capability Center connector details', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('the Computer panel has the Settings switches: enabled without permissions can be turned off', async () => {
    const { calls, card } = open('Computer Use', { 'POST /v1/computer/settings': { ok: true }, 'POST /v1/computer/health': { ok: true } });
    await card();
    const control = (await screen.findByRole('switch', { name: 'Native desktop control' })) as HTMLInputElement;
    expect(control.checked).toBe(true);
    expect(screen.queryByRole('button', { name: 'Turn on Computer Use' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Open Accessibility settings' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Screen Recording settings' })).toBeTruthy();
    fireEvent.click(control);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/computer/settings')[0]?.body).toEqual({ enabled: false }));
    fireEvent.click(screen.getByRole('button', { name: 'Run health check' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/computer/health')).toHaveLength(1));
  });

  it('after "Open local permission settings" the header and the panel show the same new state', async () => {
    let granted = false;
    const { calls, card } = open('Computer Use', {
      'GET /v1/computer/status': () => (granted ? { ...computer('ready'), permissions: { accessibility: true, screen_recording: true } } : computer('missing_permissions')),
      'POST /v1/computer/permission': () => { granted = true; return { ok: true }; },
    });
    await card();
    const details = () => document.querySelector('[data-details="computer"]')!;
    await screen.findByText('Local permission status: Permissions required');
    fireEvent.click(screen.getByRole('button', { name: 'Open local permission settings' }));
    await screen.findByText('Local permission status: Permissions granted');
    await vi.waitFor(() => expect(details().querySelector('.vcard-head .label')!.textContent).toBe('Connection ready'));
    expect(callsTo(calls, 'POST', '/v1/computer/permission')[0]!.body).toEqual({ kind: 'accessibility' });
    expect(details().textContent).not.toContain('Permissions required');
  });

  it('a failed lease-connection Remove says so', async () => {
    const { card } = open('Lease approval system', { 'POST /v1/connectors/bresko-lease/disconnect': reply(500, { error: 'credential store locked' }) });
    await card();
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    expect((await screen.findByText(/^Could not remove the connection\. Try again\./)).textContent).toContain('credential store locked');
  });

  // Only a connection that was set up has anything to remove.
  it.each<[string, unknown, boolean]>([
    ['set up and connected', { ok: true, configured: true, connected: true }, true],
    ['set up, not answering', { ok: true, configured: true, connected: false }, true],
    ['never set up', { ok: true, configured: false, connected: false }, false],
  ])('the lease connection %s offers Remove only when it was set up', async (_name, leaseStatus, offered) => {
    const { card } = open('Lease approval system', { 'GET /v1/connectors/bresko-lease/status': leaseStatus });
    await card();
    await screen.findByRole('button', { name: 'Test connection' });
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Remove' }) !== null).toBe(offered));
  });

  it('a lease-connection test that could not reach the service says so, not only "check the account"', async () => {
    const { card } = open('Lease approval system', { 'POST /v1/connectors/bresko-lease/configure': networkDown() });
    await card();
    fireEvent.change(await screen.findByRole('textbox', { name: 'Company system address' }), { target: { value: 'https://lease.example.test' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Account' }), { target: { value: 'editor' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    const said = (await screen.findByText(/^Connection failed\. Check the account and form permissions\./)).textContent ?? '';
    expect(said).toContain('The connection failed. Check your network');
    expect(said).not.toContain('Failed to fetch');
  });

  it('a half-typed lease connection form is still there after going back and opening it again', async () => {
    const { card } = open('Lease approval system', {});
    await card();
    fireEvent.change(await screen.findByRole('textbox', { name: 'Company system address' }), { target: { value: 'https://lease.example.test' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Account' }), { target: { value: 'editor' } });
    fireEvent.click(screen.getByRole('button', { name: 'Capability Center' }));
    await card();
    expect((await screen.findByRole('textbox', { name: 'Company system address' }) as HTMLInputElement).value).toBe('https://lease.example.test');
    expect((screen.getByRole('textbox', { name: 'Account' }) as HTMLInputElement).value).toBe('editor');
  });

  it('a connector starts a new task with its prompt', async () => {
    const { frame, card } = open('Kingdee ERP', {});
    await card();
    fireEvent.click(await screen.findByRole('button', { name: 'Use in a new task' }));
    expect(frame.newTask).toHaveBeenCalledWith({
      start: { prompt: 'Use Kingdee ERP for this task.', capability: { skill: 'kingdee-erp', source: 'connector', connectorId: 'kingdee-erp' } },
    });
  });
});

describe('Capability Center on an account change', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each(['identity', 'policy', 'password-changed'] as const)('reloads the skills the account may use on "%s"', async (detail) => {
    let round = 0;
    const calls = fakeService({
      'GET /v1/skills': () => {
        round += 1;
        return { ok: true, skills: [{ name: `skill-${round}`, title: `Skill of round ${round}`, description: '' }] };
      },
    });
    const { events } = renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'skill' }} />);
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/skills').length).toBeGreaterThan(0));
    const before = callsTo(calls, 'GET', '/v1/skills').length;
    events.emit('kelvanto:account-changed', detail);
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/skills').length).toBeGreaterThan(before));
  });
});

describe('Capability Center skills', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each([
    ['its default prompt', 'Take the minutes.', 'Take the minutes.'],
    ['no default prompt', '', 'Use the Meeting notes skill: '],
  ])('"Use" on a skill with %s starts the task Settings → Skills starts, with the skill attached', async (_, prompt, shown) => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [{ name: 'meeting-notes', title: 'Meeting notes', default_prompt: prompt }] } });
    const frame = testFrame({ status: signedIn({ skills: ['meeting-notes'] }) });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'skill' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Use' }));
    expect(frame.newTask).toHaveBeenCalledWith({ start: { prompt: shown, capability: { skill: 'skill-meeting-notes', source: 'skill', label: 'Meeting notes' } } });
  });
});

describe('Capability Center failures', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('a DingTalk account that could not be read says so with a retry, never "not connected"', async () => {
    let fail = true;
    fakeService({
      'GET /v1/skills': { ok: true, skills: [] },
      'GET /v1/dingtalk/connection': () => (fail ? reply(503, { error: 'directory offline' }) : { connected: true, account: 'li.na@corp.test', id: 'd1' }),
    });
    const frame = testFrame({
      status: signedIn({ skills: ['contract-approval-management'], connectors: ['dingtalk-contract-approval'] }),
      conversation: { id: 's9', isNew: false, mode: 'task', agent: 'cowork', workspace: '' },
    });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'connector' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: /DingTalk approval/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the DingTalk account\./);
    expect(screen.queryByText('No DingTalk account is connected for this conversation.')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Connect DingTalk' })).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('li.na@corp.test')).toBeTruthy();
  });

  it("another conversation's DingTalk account is not shown while this one's is read", async () => {
    fakeService({
      'GET /v1/skills': { ok: true, skills: [] },
      'GET /v1/dingtalk/connection?sessionId=s9': { connected: true, account: 'li.na@corp.test', id: 'd1' },
      'GET /v1/dingtalk/connection?sessionId=s10': () => new Promise(() => undefined),
    });
    const first = testFrame({
      status: signedIn({ skills: ['contract-approval-management'], connectors: ['dingtalk-contract-approval'] }),
      conversation: { id: 's9', isNew: false, mode: 'task', agent: 'cowork', workspace: '' },
    });
    function Host() {
      const [frame, setFrame] = useState(first);
      return (
        <FrameContext.Provider value={frame}>
          <button onClick={() => setFrame({ ...first, conversation: { ...first.conversation, id: 's10' } })}>other conversation</button>
          <CapabilityCenterView route={{ view: 'workflows', tab: 'connector' }} />
        </FrameContext.Provider>
      );
    }
    renderView(<Host />, first);
    fireEvent.click(await screen.findByRole('button', { name: /DingTalk approval/ }));
    expect(await screen.findByText('li.na@corp.test')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'other conversation' }));
    await vi.waitFor(() => expect(screen.queryByText('li.na@corp.test')).toBeNull());
    expect(screen.queryByRole('button', { name: 'Sign out' })).toBeNull();
  });

  it.each([
    ['signed out', true],
    ['not signed out', false],
  ])('a DingTalk sign-out whose answer was lost shows the account as the service has it (%s)', async (_name, acted) => {
    let connected = true;
    const calls = fakeService({
      'GET /v1/skills': { ok: true, skills: [] },
      'GET /v1/dingtalk/connection': () => ({ connected, account: connected ? 'li.na@corp.test' : '', id: connected ? 'd1' : '' }),
      'POST /v1/dingtalk/connection/logout': () => {
        if (acted) connected = false;
        return networkDown();
      },
    });
    const frame = testFrame({
      status: signedIn({ skills: ['contract-approval-management'], connectors: ['dingtalk-contract-approval'] }),
      conversation: { id: 's9', isNew: false, mode: 'task', agent: 'cowork', workspace: '' },
    });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'connector' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: /DingTalk approval/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/dingtalk/connection').length).toBeGreaterThan(1));
    if (acted) {
      expect(await screen.findByRole('button', { name: 'Connect DingTalk' })).toBeTruthy();
      expect(screen.queryByText(/DingTalk sign-out failed/)).toBeNull();
    } else {
      expect((await screen.findByText(/^DingTalk sign-out failed\. Retry signing out\./)).textContent).not.toMatch(/Failed to fetch/);
      expect(screen.getByRole('button', { name: 'Sign out' })).toBeTruthy();
    }
  });

  it('DingTalk connect and sign-out: a double click acts once, a failure says why without the service\'s addresses, a retry acts again', async () => {
    let connected = false;
    let refused = false;
    let release: () => void = () => undefined;
    const calls = fakeService({
      'GET /v1/skills': { ok: true, skills: [] },
      'GET /v1/dingtalk/connection': () => ({ connected, account: connected ? 'li.na@corp.test' : '', id: connected ? 'd1' : '' }),
      // The first attempt is refused, the next one connects; each answers when released.
      'POST /v1/dingtalk/connection': () => {
        const first = !refused;
        refused = true;
        return new Promise((resolve) => {
          release = () => {
            if (!first) connected = true;
            resolve(first ? reply(502, { error: 'gateway http://10.0.0.5:9000 refused token=abc123' }) : { ok: true });
          };
        });
      },
      'POST /v1/dingtalk/connection/logout': () => { connected = false; return { ok: true }; },
    });
    const frame = testFrame({
      status: signedIn({ skills: ['contract-approval-management'], connectors: ['dingtalk-contract-approval'] }),
      conversation: { id: 's9', isNew: false, mode: 'task', agent: 'cowork', workspace: '' },
    });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'connector' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: /DingTalk approval/ }));
    const connect = await screen.findByRole('button', { name: 'Connect DingTalk' });
    fireEvent.click(connect);
    fireEvent.click(connect);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/dingtalk/connection')).toHaveLength(1));
    release();
    const said = await screen.findByText(/^Could not connect DingTalk\./);
    expect(said.textContent).not.toMatch(/10\.0\.0\.5|abc123/);
    fireEvent.click(screen.getByRole('button', { name: 'Connect DingTalk' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/dingtalk/connection')).toHaveLength(2));
    release();
    expect(await screen.findByText('li.na@corp.test')).toBeTruthy();
    expect(screen.queryByText(/^Could not connect DingTalk\./)).toBeNull();
    const signOut = screen.getByRole('button', { name: 'Sign out' });
    fireEvent.click(signOut);
    fireEvent.click(signOut);
    await screen.findByRole('button', { name: 'Connect DingTalk' });
    expect(callsTo(calls, 'POST', '/v1/dingtalk/connection/logout')).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['a good status', {}, false],
    ['an answer that is not ok', { ok: false }, true],
    ['a policy error', { policy_error: 'Policy read failed at https://admin.corp.test/p?token=abc' }, true],
    ['no access granted', { access_granted: false }, true],
  ])('the policy-error state: %s', async (_name, extra, shown) => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [] } });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'skill' }} />, testFrame({ status: signedIn({}, extra) }));
    const state = screen.queryByText(/Company capabilities could not be loaded/);
    expect(state !== null).toBe(shown);
    // The service's own words are shown scrubbed, never with its addresses or tokens.
    expect(document.body.textContent).not.toMatch(/admin\.corp\.test|abc/);
    if (extra.policy_error) expect(document.body.textContent).toContain('Policy read failed at [redacted URL]');
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['a good status', {}, true],
    ['an answer that is not ok', { ok: false }, false],
    ['a policy error', { policy_error: 'stale' }, false],
  ])('the member policy of %s lists its workflows only when it can be trusted', async (_name, extra, listed) => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [] } });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'workflow' }} />, testFrame({ status: signedIn({ workflows: ['weekly-business-summary'] }, extra) }));
    await screen.findByRole('tab', { name: 'Workflows' });
    expect(screen.queryByRole('button', { name: /Weekly business summary/i }) !== null).toBe(listed);
  });

  it('a failed catalog refresh says so with a retry', async () => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [] } });
    const frame = testFrame({ refreshStatus: vi.fn(async () => { throw new TypeError('Failed to fetch'); }) });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'skill' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh capability catalog' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not refresh the capability catalog\./);
    expect(alert.textContent).not.toContain('Failed to fetch');
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(frame.refreshStatus).toHaveBeenCalledTimes(2));
  });

  it.each([
    ['the skill catalog', 'skill', '无法加载技能目录。'],
    ['a catalog refresh', 'skill', '无法刷新能力目录。'],
    ['the DingTalk account', 'connector', '无法读取钉钉账号。'],
  ] as const)('in Chinese, a failure to read %s says so in Chinese', async (what, tab, sentence) => {
    fakeService({
      'GET /v1/skills': what === 'the skill catalog' ? reply(503, {}) : { ok: true, skills: [] },
      'GET /v1/dingtalk/connection': reply(503, {}),
    });
    const frame = testFrame({
      status: signedIn({ skills: ['contract-approval-management'], connectors: ['dingtalk-contract-approval'] }),
      conversation: { id: 's9', isNew: false, mode: 'task', agent: 'cowork', workspace: '' },
      refreshStatus: vi.fn(async () => { throw new TypeError('Failed to fetch'); }),
    });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab }} />, frame, 'zh-CN');
    if (what === 'a catalog refresh') fireEvent.click(await screen.findByRole('button', { name: '刷新能力目录' }));
    if (what === 'the DingTalk account') fireEvent.click((await screen.findAllByRole('button')).find((b) => b.getAttribute('data-entry') === 'dingtalk-contract-approval')!);
    // The view's sentence leads its notice in Chinese, never in English.
    const notice = await screen.findByText((_text, el) => el !== null && el.classList.contains('notice') && (el.textContent ?? '').startsWith(sentence));
    expect(notice.textContent).not.toMatch(/Could|could/);
  });
});


describe('Capability Center workflow details', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  const policy = { workflows: ['weekly-business-summary', 'bug-reproduction'], connectors: ['connector.computer'], skills: ['business-report'] };
  const skills = { ok: true, skills: [{ name: 'business-report', title: 'Business reports', description: '' }] };

  // The view as the frame shows it: `route` is what the Capability Center was last opened with,
  // `shown` the view on screen.
  function tree(frame: FrameValue, route: Route, shown: Route) {
    return (
      <LocaleProvider>
        <PageEventsProvider events={new PageEvents()}>
          <FrameContext.Provider value={{ ...frame, route: shown }}>
            <CapabilityCenterView route={route} />
          </FrameContext.Provider>
        </PageEventsProvider>
      </LocaleProvider>
    );
  }

  it.each<[string, Route[], Route, boolean]>([
    ['another tab in the sidebar', [], { view: 'workflows', tab: 'connector' }, false],
    ['the same tab again while the view is shown', [], { view: 'workflows', tab: 'workflow' }, false],
    ['the same tab on coming back from another view', [{ view: 'media' }], { view: 'workflows', tab: 'workflow' }, true],
  ])('open details give way to the list on %s', async (_case, between, next, kept) => {
    fakeService({ 'GET /v1/skills': skills, 'GET /v1/computer/status': computer('ready') });
    const frame = testFrame({ status: signedIn(policy) });
    const first: Route = { view: 'workflows', tab: 'workflow' };
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    const { rerender } = render(tree(frame, first, first));
    fireEvent.click(await screen.findByRole('button', { name: /Weekly business summary/ }));
    await screen.findByRole('heading', { name: 'What you will get' });
    for (const elsewhere of between) rerender(tree(frame, first, elsewhere));
    rerender(tree(frame, next, next));
    await vi.waitFor(() => expect(document.querySelector('[data-details]') !== null).toBe(kept));
    if (!kept) expect(screen.getByRole('tablist')).toBeTruthy();
  });

  it.each([
    ['the workflow', { ...policy, workflows: ['weekly-business-summary'] }],
    ['the connection it asked to set up', { ...policy, connectors: [] }],
  ])('details give way to the list once the policy no longer assigns %s', async (_case, after) => {
    fakeService({ 'GET /v1/skills': skills, 'GET /v1/computer/status': computer('ready') });
    const frame = testFrame({ status: signedIn(policy) });
    const route: Route = { view: 'workflows', tab: 'workflow' };
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    const { rerender } = render(tree(frame, route, route));
    fireEvent.click(await screen.findByRole('button', { name: /Bug reproduction/ }));
    const computerUse = await vi.waitFor(() => document.querySelector('[data-dependency="computer"]') as HTMLElement);
    fireEvent.click(within(computerUse).getByRole('button', { name: 'Set up' }));
    await vi.waitFor(() => expect(document.querySelector('[data-details="computer"]')).toBeTruthy());
    rerender(tree({ ...frame, status: signedIn(after) }, route, route));
    await vi.waitFor(() => expect(document.querySelector('[data-details]')).toBeNull());
    expect(screen.getByRole('tablist')).toBeTruthy();
  });

  it('names a needed skill that the skill list does not list by the catalog\'s name', async () => {
    fakeService({ 'GET /v1/skills': { skills: [] }, 'GET /v1/computer/status': computer('ready') });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'workflow' }} />, testFrame({ status: signedIn(policy) }));
    fireEvent.click(await screen.findByRole('button', { name: /Weekly business summary/ }));
    const report = await vi.waitFor(() => document.querySelector('[data-dependency="business-report"]') as HTMLElement);
    expect(report.textContent).toContain('Business reports');
    expect(report.textContent).not.toContain('Unnamed skill');
  });

  it('offers Set up only for an assigned connection with something to set up, and names skills', async () => {
    fakeService({ 'GET /v1/skills': skills, 'GET /v1/computer/status': computer('ready') });
    renderView(<CapabilityCenterView route={{ view: 'workflows', tab: 'workflow' }} />, testFrame({ status: signedIn(policy) }));
    fireEvent.click(await screen.findByRole('button', { name: /Weekly business summary/ }));
    const erp = await vi.waitFor(() => document.querySelector('[data-dependency="kingdee-erp"]') as HTMLElement);
    expect(erp.textContent).toContain('Ask your administrator to assign this connection.');
    expect(within(erp).queryByRole('button', { name: 'Set up' })).toBeNull();
    const report = document.querySelector('[data-dependency="business-report"]') as HTMLElement;
    await vi.waitFor(() => expect(report.textContent).toContain('Business reports'));
    expect(report.textContent).not.toContain('business-report');

    fireEvent.click(screen.getByRole('button', { name: 'Capability Center' }));
    fireEvent.click(await screen.findByRole('button', { name: /Bug reproduction/ }));
    const computerUse = await vi.waitFor(() => document.querySelector('[data-dependency="computer"]') as HTMLElement);
    fireEvent.click(within(computerUse).getByRole('button', { name: 'Set up' }));
    await screen.findByRole('button', { name: 'After setup, return to Bug reproduction.' });
    expect(document.querySelector('[data-details="computer"]')).toBeTruthy();
  });
});
