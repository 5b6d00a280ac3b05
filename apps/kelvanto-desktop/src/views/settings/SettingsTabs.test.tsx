// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UpdateProvider } from '../../frame/UpdateContext';
import { callsTo, fakeService, networkDown, renderView, reply, signedIn, testFrame } from '../viewTestKit';
import { GeneralTab } from './GeneralTab';
import { ComputerTab, OfficeTab } from './ServiceTabs';

const GENERAL_ROUTES = {
  'GET /v1/device-link/status': { enabled: false, paired: [] },
  'GET /v1/workspaces/trusted': { workspaces: [] },
};

const computer = (availability: string, permitted = false) => ({
  assigned: true, supported: true, availability, provider: 'standin', permissions: { accessibility: permitted, screen_recording: permitted },
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__KELVANTO_BRIDGE__;
});

describe('Settings → General', () => {
  it.each([true, false])('the context-bar switch starts as GET /v1/settings says (%s) and posts a change', async (shown) => {
    const calls = fakeService({ ...GENERAL_ROUTES, 'GET /v1/settings': { context_bar: shown }, 'POST /v1/settings/context-bar': { ok: true } });
    renderView(<GeneralTab />);
    const bar = (await screen.findByRole('switch', { name: 'Show the context window bar' })) as HTMLInputElement;
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/settings')).toHaveLength(1));
    await vi.waitFor(() => expect(bar.checked).toBe(shown));
    fireEvent.click(bar);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/settings/context-bar')[0]?.body).toEqual({ context_bar: !shown }));
    expect(bar.checked).toBe(!shown);
  });

  it.each([
    [{ status: 'ok', profile: 'kelvanto' }, 'All conversations run on the pinned Tessaron Harness profile.'],
    [{ status: 'ok', harness: 'missing' }, 'Tessaron Harness is missing. Reinstall Kelvanto to restore the required Agent engine.'],
    [null, 'Could not reach the local Kelvanto runtime.'],
  ])('the Agent engine card for health %j', async (health, sentence) => {
    fakeService(GENERAL_ROUTES);
    renderView(<GeneralTab />, testFrame({ health }));
    expect(await screen.findByText(sentence)).toBeTruthy();
  });

  it.each([
    [['command_execution', 'external_sending'], 'Approval required: Command execution · External sending'],
    [['file_changes'], 'Approval required: File changes'],
  ])('Company control lists the approvals the company requires (%j)', async (required, sentence) => {
    fakeService(GENERAL_ROUTES);
    renderView(<GeneralTab />, testFrame({ status: signedIn({ approval_required: required }) }));
    const card = (await screen.findByRole('heading', { name: 'Company control' })).closest('section')!;
    expect(card.textContent).toContain(sentence);
  });

  it('reads the language buttons in the current language', async () => {
    fakeService(GENERAL_ROUTES);
    renderView(<GeneralTab />);
    expect(await screen.findByRole('button', { name: 'Chinese' })).toBeTruthy();
    cleanup();
    renderView(<GeneralTab />, testFrame(), 'zh-CN');
    expect(await screen.findByRole('button', { name: '简体中文' })).toBeTruthy();
  });

  it('shows the update channels and a failed check in the desktop', async () => {
    fakeService(GENERAL_ROUTES);
    const invoke = vi.fn(async (name: string) => {
      if (name === 'get_update_channel') return { channel: 'stable', active_channel: 'stable', can_switch: true };
      if (name === 'check_for_update') throw new Error('offline');
      return null;
    });
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<UpdateProvider><GeneralTab /></UpdateProvider>, testFrame(), 'zh-CN');
    expect(await screen.findByRole('button', { name: '内测版' })).toBeTruthy();
    cleanup();
    renderView(<UpdateProvider><GeneralTab /></UpdateProvider>);
    fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByText("Couldn't check right now — try again later.")).toBeTruthy();
  });
});

describe('Settings → Computer Use and Office', () => {
  it('enabled without permissions: the switch is on, turns Computer Use off and offers both permission requests', async () => {
    const calls = fakeService({ 'GET /v1/computer/status': computer('missing_permissions'), 'POST /v1/computer/settings': { ok: true }, 'POST /v1/computer/permission': { ok: true } });
    renderView(<ComputerTab />);
    const control = (await screen.findByRole('switch', { name: 'Native desktop control' })) as HTMLInputElement;
    expect(control.checked).toBe(true);
    fireEvent.click(control);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/computer/settings')[0]?.body).toEqual({ enabled: false }));
    fireEvent.click(screen.getByRole('button', { name: 'Open Screen Recording settings' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/computer/permission')[0]?.body).toEqual({ kind: 'screen_recording' }));
    expect(screen.getByRole('button', { name: 'Open Accessibility settings' })).toBeTruthy();
  });

  it('runs the health check with POST /v1/computer/health', async () => {
    const calls = fakeService({ 'GET /v1/computer/status': computer('ready', true), 'POST /v1/computer/health': { ok: true, availability: 'ready' } });
    renderView(<ComputerTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Run health check' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/computer/health')).toHaveLength(1));
    expect(await screen.findByText('Health check passed.')).toBeTruthy();
  });

  it.each([
    ['a failure status', reply(503, { error: 'unavailable' })],
    ['a network failure', networkDown()],
  ])('a load failure (%s) shows the tabs’ own sentences', async (_, failure) => {
    fakeService({ 'GET /v1/computer/status': failure, 'GET /v1/officecli/status': failure });
    renderView(<><ComputerTab /><OfficeTab /></>);
    expect(await screen.findByText('Could not load Computer Use status.')).toBeTruthy();
    expect(await screen.findByText('Could not check the OfficeCLI installation.')).toBeTruthy();
    expect(screen.queryByText(/Product request failed|Failed to fetch/)).toBeNull();
  });

  it.each([
    ['ready', 'Permissions granted'],
    ['constructor', 'constructor'],
    ['toString', 'toString'],
    ['__proto__', '__proto__'],
  ])('the availability %j reads as %j', async (availability, shown) => {
    fakeService({ 'GET /v1/computer/status': computer(availability) });
    renderView(<ComputerTab />);
    expect(await screen.findByText(`Local permission status: ${shown}`)).toBeTruthy();
  });

  it('a company that has not assigned Computer Use gets no switch', async () => {
    fakeService({ 'GET /v1/computer/status': { assigned: false, availability: 'disabled' } });
    renderView(<ComputerTab />);
    expect(await screen.findByText('Computer Use is not assigned by your company.')).toBeTruthy();
    expect(screen.queryByRole('switch')).toBeNull();
  });
});
