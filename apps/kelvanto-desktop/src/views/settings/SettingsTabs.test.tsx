// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getAccountStatus } from '../../api/endpoints';
import { TRANSPORT_REASON } from '../../api/errors';
import { UpdateProvider } from '../../frame/UpdateContext';
import type { Locale } from '../../i18n/locale';
import { answerDialog, callsTo, fakeService, networkDown, renderView, reply, signedIn, testFrame, type Call, fakeDesktop } from '../viewTestKit';
import { GeneralTab } from './GeneralTab';
import { OrganizerCard } from './OrganizerCard';
import { ComputerTab, OfficeTab, UsageTab } from './ServiceTabs';
import { VoiceTab } from './VoiceTab';

const GENERAL_ROUTES = {
  'GET /v1/settings': { context_bar: true },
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

  it('the context-bar switch takes no second flip while its save is on its way, and ends as the service left it', async () => {
    const answers: Array<(value: unknown) => void> = [];
    const calls = fakeService({
      ...GENERAL_ROUTES, 'GET /v1/settings': { context_bar: false },
      'POST /v1/settings/context-bar': () => new Promise((resolve) => { answers.push(resolve); }),
    });
    renderView(<GeneralTab />);
    const bar = (await screen.findByRole('switch', { name: 'Show the context window bar' })) as HTMLInputElement;
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    fireEvent.click(bar);
    fireEvent.click(bar);
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    for (const answer of answers) answer(reply(500, { error: 'settings store locked' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not save the context window bar setting\./);
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    expect(bar.checked).toBe(false);
    expect(callsTo(calls, 'POST', '/v1/settings/context-bar').map((c) => c.body)).toEqual([{ context_bar: true }]);
  });

  // A save whose answer was lost may have been made: the switch ends as the service holds it.
  it.each<[string, boolean, unknown]>([
    ['refused', false, reply(500, { error: 'settings store locked' })],
    ['lost after the service saved it', true, networkDown()],
  ])('a context-bar save %s says so, and the switch ends as the service holds it', async (_name, saved, answer) => {
    const held = { context_bar: false };
    fakeService({
      ...GENERAL_ROUTES, 'GET /v1/settings': () => ({ ...held }),
      'POST /v1/settings/context-bar': (call: Call) => {
        if (saved) held.context_bar = (call.body as { context_bar: boolean }).context_bar;
        return answer;
      },
    });
    renderView(<GeneralTab />);
    const bar = (await screen.findByRole('switch', { name: 'Show the context window bar' })) as HTMLInputElement;
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    fireEvent.click(bar);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not save the context window bar setting\./);
    await vi.waitFor(() => expect(bar.checked).toBe(saved));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(bar.checked).toBe(saved);
    expect(bar.disabled).toBe(false);
  });

  it.each<[string, string, (on: boolean) => unknown, string]>([
    ['Open at login', 'set_autostart', () => false, 'Could not change Open at login.\nThe system kept the previous setting.'],
    ['Keep this system awake', 'set_keep_awake', () => false, 'Could not change Keep this system awake.\nThe system kept the previous setting.'],
    ['Open at login', 'set_autostart', () => { throw 'Autostart entry is not writable'; }, 'Could not change Open at login.'],
  ])('a "%s" switch the desktop did not change says why and shows the kept state', async (label, command, answer, shown) => {
    fakeService(GENERAL_ROUTES);
    window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string, args?: { enabled?: boolean }) => (name === command ? answer(args?.enabled ?? false) : null)) };
    renderView(<GeneralTab />);
    const box = (await screen.findByRole('switch', { name: new RegExp(label) })) as HTMLInputElement;
    fireEvent.click(box);
    expect((await screen.findByRole('alert')).textContent).toMatch(new RegExp(`^${shown.replace(/[.]/g, '\\.')}`));
    expect(box.checked).toBe(false);
  });

  it('a trusted-workspace list that could not be read says so with a retry, never "none trusted"', async () => {
    let fail = true;
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/workspaces/trusted': () => (fail ? reply(500, { error: 'trust store locked' }) : { workspaces: [{ path: '/srv/desk' }] }) });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Trusted workspaces' })).closest('section')!;
    const alert = await within(card as HTMLElement).findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the trusted workspaces\./);
    expect(card.textContent).not.toContain('No workspaces are trusted.');
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await within(card as HTMLElement).findByText('/srv/desk')).toBeTruthy();
  });

  it('a failed revoke of workspace trust says why, and a revoke that then succeeds leaves no failure up', async () => {
    let fail = true;
    fakeService({
      ...GENERAL_ROUTES,
      'GET /v1/workspaces/trusted': { workspaces: [{ path: '/srv/desk' }, { path: '/srv/lab' }] },
      'POST /v1/workspaces/trust': () => (fail ? networkDown() : { ok: true }),
    });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Trusted workspaces' })).closest('section') as HTMLElement;
    const revoke = async (path: string) => {
      fireEvent.click(within((await within(card).findByText(path)).closest('.vrow') as HTMLElement).getByRole('button', { name: 'Revoke' }));
      await answerDialog();
    };
    await revoke('/srv/desk');
    await vi.waitFor(() => expect(card.querySelector('.notice.error')?.textContent).toBe(`Could not revoke trust.\n${TRANSPORT_REASON}`));
    fail = false;
    await revoke('/srv/lab');
    await vi.waitFor(() => expect(within(card).queryByText('/srv/lab')).toBeNull());
    expect(card.querySelector('.notice.error')).toBeNull();
  });

  it('a phone link that could not be read says so with a retry that reads it again', async () => {
    let fail = true;
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/device-link/status': () => (fail ? networkDown() : { enabled: true, paired: [{ id: 'p1', name: 'Desk phone' }] }) });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Phone remote control' })).closest('section') as HTMLElement;
    const alert = await within(card).findByRole('alert');
    expect(alert.textContent).toMatch(/^Something went wrong\./);
    expect(alert.textContent).not.toContain('Failed to fetch');
    fail = false;
    fireEvent.click(within(card).getByRole('button', { name: 'Retry' }));
    expect(await within(card).findByText('Desk phone')).toBeTruthy();
    expect(within(card).queryByRole('alert')).toBeNull();
  });

  it('a pairing code leaves the screen when its 5 minutes are over', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fakeService({ ...GENERAL_ROUTES, 'POST /v1/device-link/pairing': { code: '482913', pairing_url: 'kelvanto://pair?c=482913' } });
      renderView(<GeneralTab />);
      fireEvent.click(await screen.findByRole('button', { name: 'Enable and show code' }));
      expect(await screen.findByText('482913')).toBeTruthy();
      act(() => vi.advanceTimersByTime(5 * 60 * 1000 - 1000));
      expect(screen.getByText('482913')).toBeTruthy();
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.queryByText('482913')).toBeNull();
      expect(screen.getByText('The pairing code expired. Show a new one to pair a phone.')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a context-bar setting that could not be read is not shown as on or off, and Retry reads it again', async () => {
    let fail = true;
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/settings': () => (fail ? networkDown() : { context_bar: false }) });
    renderView(<GeneralTab />);
    const card = document.querySelector<HTMLElement>('[data-card="folders"]')!;
    const alert = await within(card).findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the settings\./);
    const bar = within(card).getByRole('switch', { name: 'Show the context window bar' }) as HTMLInputElement;
    expect(bar.disabled).toBe(true);
    fail = false;
    fireEvent.click(within(card).getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    expect(bar.checked).toBe(false);
    expect(within(card).queryByRole('alert')).toBeNull();
  });

  it('a context-bar change the service refuses says why and shows the kept state', async () => {
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/settings': { context_bar: true }, 'POST /v1/settings/context-bar': reply(500, { error: 'settings store is read-only' }) });
    renderView(<GeneralTab />);
    const bar = (await screen.findByRole('switch', { name: 'Show the context window bar' })) as HTMLInputElement;
    await vi.waitFor(() => expect(bar.disabled).toBe(false));
    fireEvent.click(bar);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not save the context window bar setting\./);
    expect(bar.checked).toBe(true);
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

  it.each<[string, unknown]>([
    ['the connection is lost', networkDown()],
    ['the service refuses', reply(500, { ok: false, error: 'logout failed at http://127.0.0.1:8765 token=abc123' })],
    ['the service refuses with a 200', reply(200, { ok: false, error: 'logout failed at http://127.0.0.1:8765 token=abc123' })],
  ])('a sign-out that fails because %s says so on the account card and leaves the account as it is', async (_name, answer) => {
    const calls = fakeService({ ...GENERAL_ROUTES, 'POST /v1/account/logout': answer });
    const view = renderView(<GeneralTab />);
    const changed = vi.fn();
    view.events.on('kelvanto:account-changed', changed);
    const card = (await screen.findByRole('heading', { name: 'Kelvanto account' })).closest('section')!;
    fireEvent.click(within(card).getByRole('button', { name: 'Sign out' }));
    await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')).toBeTruthy());
    expect(card.textContent).not.toMatch(/abc123|127\.0\.0\.1|Failed to fetch/);
    expect(callsTo(calls, 'POST', '/v1/account/logout')).toHaveLength(1);
    expect(changed).not.toHaveBeenCalled();
  });

  it.each([
    ['carried out', true],
    ['did not carry out', false],
  ])('a phone removal whose answer was lost and that the service %s ends as the link read again says', async (_case, carried) => {
    let paired = [{ id: 'ph-1', name: 'Pixel' }];
    fakeService({
      ...GENERAL_ROUTES,
      'GET /v1/device-link/status': () => ({ enabled: true, paired }),
      'DELETE /v1/device-link/paired/ph-1': () => {
        if (carried) paired = [];
        return networkDown();
      },
    });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Phone remote control' })).closest('section')!;
    fireEvent.click(await within(card).findByRole('button', { name: 'Remove' }));
    await answerDialog();
    if (carried) await vi.waitFor(() => expect(within(card).queryByText('Pixel')).toBeNull());
    else await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')?.textContent).toBe(`Something went wrong.\n${TRANSPORT_REASON}`));
    expect(card.querySelector('.notice.error[role="status"]') === null).toBe(carried);
    expect(within(card).queryByText('Pixel') === null).toBe(carried);
  });

  // Phone access turned on by a change whose answer was lost is shown on: never off while a phone
  // can reach this computer.
  it.each<[string, string, (card: HTMLElement) => Promise<void>]>([
    ['Allow phone access', 'POST /v1/device-link/enabled', async (card) => { fireEvent.click(await within(card).findByRole('switch', { name: 'Allow phone access' })); }],
    ['Enable and show code', 'POST /v1/device-link/pairing', async (card) => { fireEvent.click(await within(card).findByRole('button', { name: 'Enable and show code' })); }],
  ])('%s whose answer was lost after the service enabled phone access says so, and shows access on', async (_name, route, act) => {
    const held = { enabled: false, paired: [] };
    fakeService({
      ...GENERAL_ROUTES,
      'GET /v1/device-link/status': () => ({ ...held }),
      [route]: () => {
        held.enabled = true;
        return networkDown();
      },
    });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Phone remote control' })).closest('section')!;
    await act(card);
    await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')?.textContent).toBe(`Something went wrong.\n${TRANSPORT_REASON}`));
    await vi.waitFor(() => expect((within(card).getByRole('switch', { name: 'Allow phone access' }) as HTMLInputElement).checked).toBe(true));
    expect(card.querySelector('.pairing')).toBeNull();
  });

  it.each([
    ['cannot reach the service', new TypeError('Failed to fetch'), `Something went wrong.\n${TRANSPORT_REASON}`],
    ['is refused', new Error('account status failed: 500'), 'Something went wrong.'],
  ])('a subscription refresh that %s says so on the account card', async (_case, failure, shown) => {
    fakeService(GENERAL_ROUTES);
    renderView(<GeneralTab />, testFrame({ refreshStatus: vi.fn(async () => { throw failure; }) }));
    const card = (await screen.findByRole('heading', { name: 'Kelvanto account' })).closest('section')!;
    fireEvent.click(within(card).getByRole('button', { name: 'Refresh subscription' }));
    await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')?.textContent).toBe(shown));
  });

  it.each<[Locale, string]>([
    ['en-US', 'The service did not return a pairing code. Try again.'],
    ['zh-CN', '服务未返回配对码，请重试。'],
  ])('a pairing answer without an address says so in the page\'s words (%s), with no status code and no code shown', async (locale, shown) => {
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/device-link/status': { enabled: true, paired: [] }, 'POST /v1/device-link/pairing': { ok: true, code: '' } });
    renderView(<GeneralTab />, testFrame(), locale);
    const card = (await screen.findByRole('heading', { name: locale === 'zh-CN' ? '手机远程控制' : 'Phone remote control' })).closest('section')!;
    fireEvent.click(await within(card).findByRole('button', { name: locale === 'zh-CN' ? '显示配对码' : 'Show pairing code' }));
    await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')?.textContent).toBe(shown));
    expect(card.querySelector('.pairing')).toBeNull();
  });

  it('a pairing code asked for twice while the first answer is on its way is made once, and shown', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const calls = fakeService({
      ...GENERAL_ROUTES,
      'GET /v1/device-link/status': { enabled: true, paired: [] },
      'POST /v1/device-link/pairing': () => new Promise((resolve) => { answer = resolve; }),
    });
    renderView(<GeneralTab />);
    const card = (await screen.findByRole('heading', { name: 'Phone remote control' })).closest('section')!;
    const show = await within(card).findByRole('button', { name: 'Show pairing code' });
    fireEvent.click(show);
    fireEvent.click(show);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/device-link/pairing')).toHaveLength(1));
    expect((within(card).getByRole('switch', { name: 'Allow phone access' }) as HTMLInputElement).disabled).toBe(true);
    answer({ code: '482913', pairing_url: 'kelvanto://pair?c=482913' });
    expect(await within(card).findByText('482913')).toBeTruthy();
    fireEvent.click(show);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/device-link/pairing')).toHaveLength(2));
  });

  it.each([
    [503, 'The service is temporarily unavailable. Refresh its status later.'],
    [500, 'The service could not complete the operation. Refresh its status or contact your administrator.'],
  ])('a subscription refresh the service answers with %s shows why, never a status text of the page\'s own making', async (status, reason) => {
    fakeService({ ...GENERAL_ROUTES, 'GET /v1/account/status': reply(status, {}) });
    renderView(<GeneralTab />, testFrame({ refreshStatus: (refresh) => getAccountStatus(refresh ?? true) }));
    const card = (await screen.findByRole('heading', { name: 'Kelvanto account' })).closest('section')!;
    fireEvent.click(within(card).getByRole('button', { name: 'Refresh subscription' }));
    await vi.waitFor(() => expect(card.querySelector('.notice.error[role="status"]')?.textContent).toBe(`Something went wrong.\n${reason}\nHTTP ${status}`));
  });

  it.each([
    ['the service chooses in a browser', null, { ok: true, path: '/srv/work' }, '/srv/work', 'Saved. New conversations will use this location.'],
    ['the desktop chooses', '/home/u/work', undefined, '/home/u/work', 'Saved. New conversations will use this location.'],
    ['an unreachable service', null, networkDown(), null, `Could not open the file chooser.\n${TRANSPORT_REASON}`],
  ])('a conversation folder: %s', async (_, desktopFolder, servicePick, saved, shown) => {
    const calls = fakeService({ ...GENERAL_ROUTES, 'POST /v1/workspaces/pick': servicePick, 'POST /v1/settings/scratch-base': { ok: true } });
    if (desktopFolder !== null) window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (name: string) => (name === 'pick_folder' ? desktopFolder : null)) };
    const prompt = vi.fn(() => 'typed');
    vi.stubGlobal('prompt', prompt);
    renderView(<GeneralTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Pick a folder' }));
    const card = (await screen.findByRole('heading', { name: 'Conversation folders' })).closest('section')!;
    await vi.waitFor(() => expect(card.querySelector('[role="status"]')?.textContent).toBe(shown));
    expect(callsTo(calls, 'POST', '/v1/workspaces/pick')).toHaveLength(desktopFolder === null ? 1 : 0);
    expect(callsTo(calls, 'POST', '/v1/settings/scratch-base').map((c) => c.body)).toEqual(saved === null ? [] : [{ path: saved }]);
    expect(prompt).not.toHaveBeenCalled();
  });

  // In a browser the service's chooser may refuse; the card says so, in the current language.
  it.each<[Locale, unknown, string[]]>([
    ['en-US', reply(500, { ok: false, error: 'Picker crashed: token=abc123 at https://picker.example.test/x' }), [
      'Could not open the file chooser.', 'The service could not complete the operation. Refresh its status or contact your administrator.',
      'Picker crashed: [redacted] at [redacted URL]', 'HTTP 500',
    ]],
    ['en-US', { ok: false, error: 'No display is available: password=hunter2' }, ['Could not open the file chooser.', 'No display is available: [redacted]']],
    ['zh-CN', { ok: false, error: 'Service unavailable' }, ['无法打开文件选择器。', '服务不可用']],
  ])('in %s a refused service chooser %j reads %j', async (locale, refusal, lines) => {
    const calls = fakeService({ ...GENERAL_ROUTES, 'POST /v1/workspaces/pick': refusal });
    renderView(<GeneralTab />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: locale === 'zh-CN' ? '选择文件夹' : 'Pick a folder' }));
    const card = (await screen.findByRole('button', { name: locale === 'zh-CN' ? '选择文件夹' : 'Pick a folder' })).closest('section')!;
    await vi.waitFor(() => expect(card.querySelector('[role="status"]')?.textContent).toBe(lines.join('\n')));
    expect(callsTo(calls, 'POST', '/v1/settings/scratch-base')).toEqual([]);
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

describe('Settings → Voice input', () => {
  it('leaving the tab during a microphone test ends the recording', async () => {
    const status = {
      recording: false, model_installed: true, model_verified: true, test_passed: false, download_in_progress: false,
      model_name: 'base', model_bytes: 1024, supported: true, device_summary: 'Microphone ready', compatibility_reason: '',
    };
    const invoke = vi.fn(async (name: string) => (name === 'get_dictation_status' ? status : name === 'start_dictation' ? { ...status, recording: true } : null));
    window.__KELVANTO_BRIDGE__ = { invoke };
    const view = renderView(<VoiceTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Test microphone' }));
    await screen.findByRole('button', { name: 'Stop and check' });
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain('cancel_dictation');
    view.unmount();
    expect(invoke.mock.calls.map((c) => c[0])).toContain('cancel_dictation');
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

  it('a Computer Use status that could not be read is read again by Retry', async () => {
    let fail = true;
    fakeService({ 'GET /v1/computer/status': () => (fail ? networkDown() : computer('ready', true)) });
    renderView(<ComputerTab />);
    expect(await screen.findByText('Could not load Computer Use status.')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('switch', { name: 'Native desktop control' })).toBeTruthy();
    expect(screen.queryByText('Could not load Computer Use status.')).toBeNull();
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

  // Left during the install and shown again: the install is shown under way, not offered a second
  // time, and its end is told there, a failure as much as a success.
  it.each([
    ['ends there with the installed version', false, true, 'Installed · version 1.2.0'],
    ['and left again, ends with the installed version', true, true, 'Installed · version 1.2.0'],
    ['and left again, ends with its failure told, not with "Install" alone', true, false, 'The download could not be verified.'],
  ])('an Office install under way when the tab is left and shown again %s', async (_name, away, succeeds, shown) => {
    let finish: () => void = () => undefined;
    let installed = false;
    const calls = fakeService({
      'GET /v1/officecli/status': () => (installed ? { installed: true, version: '1.2.0' } : { installed: false }),
      'POST /v1/officecli/install': () => new Promise((resolve) => {
        finish = () => {
          installed = succeeds;
          resolve(succeeds ? { ok: true } : reply(502, { ok: false, error: 'The download could not be verified.' }));
        };
      }),
    });
    function Tabs() {
      const [shown, setShown] = useState(true);
      return <><button onClick={() => setShown(!shown)}>switch tab</button>{shown ? <OfficeTab /> : null}</>;
    }
    renderView(<Tabs />);
    fireEvent.click(await screen.findByRole('button', { name: 'Install' }));
    await screen.findByRole('button', { name: 'Downloading and verifying…' });
    fireEvent.click(screen.getByRole('button', { name: 'switch tab' }));
    fireEvent.click(screen.getByRole('button', { name: 'switch tab' }));
    await screen.findByText('Not installed');
    const button = screen.getByRole('button', { name: 'Downloading and verifying…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    // The end comes while the tab is shown, or while it is away once more.
    if (away) fireEvent.click(screen.getByRole('button', { name: 'switch tab' }));
    await act(async () => finish());
    if (away) fireEvent.click(screen.getByRole('button', { name: 'switch tab' }));
    expect(await screen.findByText(succeeds ? shown : 'Not installed')).toBeTruthy();
    if (!succeeds) expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(callsTo(calls, 'POST', '/v1/officecli/install')).toHaveLength(1);
  });

  it('a company that has not assigned Computer Use gets no switch', async () => {
    fakeService({ 'GET /v1/computer/status': { assigned: false, availability: 'disabled' } });
    renderView(<ComputerTab />);
    expect(await screen.findByText('Computer Use is not assigned by your company.')).toBeTruthy();
    expect(screen.queryByRole('switch')).toBeNull();
  });
});


describe('refusals in Settings', () => {
  const dictation = {
    recording: false, model_installed: true, model_verified: true, test_passed: false, download_in_progress: false,
    model_name: 'base', model_bytes: 1024, supported: true, device_summary: 'Microphone ready', compatibility_reason: '',
  };
  const refuse = (text: string) => () => {
    throw new Error(text);
  };
  // Each card: what it needs with the refusal in place (a native rejection or the service's
  // error), the button that calls it, and where the refusal is shown. The organizer shows the
  // text; the others follow the error text rule.
  const cards = {
    voice: {
      view: <VoiceTab />, button: { 'en-US': 'Test microphone', 'zh-CN': '测试麦克风' }, role: 'alert',
      setUp: (refusal: string) => fakeDesktop({ get_dictation_status: dictation, start_dictation: refuse(refusal) }),
    },
    organizer: {
      view: <OrganizerCard />, button: { 'en-US': 'Choose folder and preview', 'zh-CN': '选择文件夹并预览' }, role: 'status',
      setUp: (refusal: string) => fakeDesktop({ get_file_organizer_history: [], pick_folder: '/home/u/Downloads', plan_file_organization: refuse(refusal) }),
    },
    health: {
      view: <ComputerTab />, button: { 'en-US': 'Run health check', 'zh-CN': '运行健康检查' }, role: 'status',
      setUp: (error: string) => fakeService({ 'GET /v1/computer/status': computer('ready', true), 'POST /v1/computer/health': { ok: false, error } }),
    },
    office: {
      view: <OfficeTab />, button: { 'en-US': 'Install', 'zh-CN': '安装' }, role: 'alert',
      setUp: (error: string) => fakeService({ 'GET /v1/officecli/status': { installed: false }, 'POST /v1/officecli/install': reply(500, { ok: false, error }) }),
    },
  } as const;

  it.each<[keyof typeof cards, Locale, string, string]>([
    ['voice', 'en-US', 'Microphone device is busy', 'Microphone device is busy'],
    ['voice', 'zh-CN', 'Microphone device is busy', '语音输入无法完成该操作。'],
    ['voice', 'zh-CN', '麦克风被其他应用占用', '麦克风被其他应用占用'],
    ['voice', 'zh-CN', 'No speech was detected. Try again and speak for a little longer.', '没有检测到语音。请重试并多说一会儿。'],
    ['organizer', 'en-US', 'Could not read /home/u/Downloads: access_token=tok-123', 'Could not read /home/u/Downloads: [redacted]'],
    ['organizer', 'zh-CN', 'Could not read https://files.example.test/share?sig=abc', 'Could not read [redacted URL]'],
    ['organizer', 'zh-CN', 'Could not preview this folder.', '无法预览此文件夹。'],
    ['organizer', 'zh-CN', '', '无法预览此文件夹。'],
    ['health', 'en-US', 'Screen capture helper did not answer', 'Screen capture helper did not answer'],
    ['health', 'zh-CN', 'Screen capture helper did not answer', '无法更新“操作电脑”，请重试。'],
    ['health', 'zh-CN', 'Health check failed.', '健康检查失败。'],
    ['health', 'en-US', 'Helper refused: access_token=tok-123', 'Helper refused: [redacted]'],
    ['office', 'en-US', 'Download refused: token=abc123', 'Download refused: [redacted]'],
    ['office', 'zh-CN', 'Checksum mismatch', '无法检查 OfficeCLI 的安装情况。'],
    ['office', 'zh-CN', '校验失败', '校验失败'],
  ])('%s in %s shows the refusal %j as %j', async (name, locale, refusal, shown) => {
    const card = cards[name];
    fakeService({});
    card.setUp(refusal);
    renderView(card.view, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: card.button[locale] }));
    expect((await screen.findByRole(card.role)).textContent).toBe(shown);
  });
});

describe('Settings → Voice input', () => {
  const status = (over: Record<string, unknown>) => ({
    recording: false, model_installed: true, model_verified: false, test_passed: false, download_in_progress: false,
    model_name: 'base', model_bytes: 1024, supported: true, device_summary: 'Microphone ready', compatibility_reason: '', ...over,
  });

  it.each<[Locale, string, string]>([
    ['en-US', 'Model checksum mismatch', 'Model checksum mismatch'],
    ['zh-CN', 'Model checksum mismatch', '语音输入无法完成该操作。'],
    ['en-US', '', 'Voice Input could not complete that action.'],
  ])('in %s a model that fails its check on opening says %j as %j, and can be downloaded again', async (locale, refusal, shown) => {
    fakeService({});
    const invoke = fakeDesktop({
      get_dictation_status: status({}),
      verify_dictation_model: () => {
        throw refusal === '' ? { code: 'verify' } : refusal;
      },
      delete_dictation_model: status({ model_installed: false }),
      download_dictation_model: status({ model_verified: true }),
    });
    renderView(<VoiceTab />, testFrame(), locale);
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: locale === 'en-US' ? 'Download model again' : '重新下载模型' }));
    await vi.waitFor(() => expect(invoke.mock.calls.map((c) => c[0])).toContain('download_dictation_model'));
    const order = invoke.mock.calls.map((c) => c[0]);
    expect(order.indexOf('delete_dictation_model')).toBeLessThan(order.indexOf('download_dictation_model'));
    expect(await screen.findByRole('button', { name: locale === 'en-US' ? 'Test microphone' : '测试麦克风' })).toBeTruthy();
  });
});

describe('Settings → Voice input, opened again during a download', () => {
  it('follows the running download until it ends instead of offering a second one', async () => {
    const base = {
      recording: false, model_installed: false, model_verified: false, test_passed: false, download_in_progress: true,
      model_name: 'base', model_bytes: 1024, supported: true, device_summary: 'Microphone ready', compatibility_reason: '',
    };
    let now = base;
    const invoke = fakeDesktop({ get_dictation_status: () => now, download_dictation_model: () => Promise.reject(new Error('The local voice model is already downloading.')) });
    renderView(<VoiceTab />);
    await screen.findByRole('progressbar');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Download model' })).toBeNull();
    now = { ...base, download_in_progress: false, model_installed: true, model_verified: true };
    expect(await screen.findByRole('button', { name: 'Test microphone' })).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain('download_dictation_model');
  });
});

describe('Settings → Model usage', () => {
  it('a new filter never shows the last filter\'s usage as its own, while it loads or when it fails', async () => {
    let answer: (body: unknown) => void = () => undefined;
    fakeService({
      'GET /v1/settings': { default_video_model: 'v1', video_models: [{ id: 'v1' }] },
      'GET /v1/model-usage': (call: Call) => (call.path.includes('video')
        ? new Promise((resolve) => { answer = resolve; })
        : { summary: { calls: 7 }, by_model: [{ model: 'writer-large', calls: 7 }], by_task: [] }),
    });
    renderView(<UsageTab />);
    expect(await screen.findByText('writer-large')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox', { name: 'Model type' }), { target: { value: 'video' } });
    await vi.waitFor(() => expect(screen.queryByText('writer-large')).toBeNull());
    await act(async () => answer(reply(500, {})));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not load model usage\./);
    expect(screen.queryByText('writer-large')).toBeNull();
  });
});

describe('Settings → Model usage defaults', () => {
  it('settings that could not be read say so with a retry that reads them again', async () => {
    let fail = true;
    fakeService({
      'GET /v1/model-usage': { rows: [] },
      'GET /v1/settings': () => (fail ? networkDown() : { default_video_model: 'v1', video_models: [{ id: 'v1' }, { id: 'v2' }] }),
    });
    renderView(<UsageTab />);
    const alert = await screen.findByText(/^Could not load the settings\./);
    expect(alert.textContent).not.toContain('Failed to fetch');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('combobox', { name: 'Default video model' })).toBeTruthy();
    expect(screen.queryByText(/^Could not load the settings\./)).toBeNull();
  });
});

describe('Settings → Model usage defaults, a credit reminder not saved yet', () => {
  it('is found as it was left after leaving the tab, and is saved as shown', async () => {
    const calls = fakeService({
      'GET /v1/model-usage': { rows: [] },
      'GET /v1/settings': { default_video_model: 'v1', video_models: [{ id: 'v1' }], credit_reminder: { mode: 'always', threshold: 0 } },
      'POST /v1/settings/credit-reminder': { credit_reminder: { mode: 'threshold', threshold: 500 } },
    });
    const frame = testFrame({ status: signedIn({}, { credits_enabled: true }) });
    const first = renderView(<UsageTab />, frame);
    const radio = async (name: string) => (await screen.findByRole('radio', { name })) as HTMLElement;
    await vi.waitFor(async () => expect((await radio('Remind every time')).getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(await radio('Remind at the specified amount'));
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Credit amount' }), { target: { value: '500' } });
    first.unmount();
    renderView(<UsageTab />, frame);
    expect((await radio('Remind at the specified amount')).getAttribute('aria-checked')).toBe('true');
    expect((screen.getByRole('spinbutton', { name: 'Credit amount' }) as HTMLInputElement).value).toBe('500');
    const card = document.querySelector<HTMLElement>('[data-card="credit-reminder"]')!;
    fireEvent.click(within(card).getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/settings/credit-reminder')).toHaveLength(1));
    expect(callsTo(calls, 'POST', '/v1/settings/credit-reminder')[0]!.body).toEqual({ mode: 'threshold', threshold: 500 });
    await within(card).findByText(/^Saved on this device/);
    // Saved, the edit is over: the tab opened again shows the reminder the service reads.
    cleanup();
    renderView(<UsageTab />, frame);
    expect((await radio('Remind at the specified amount')).getAttribute('aria-checked')).toBe('false');
  });
});

describe('Settings → Model usage defaults, changed twice', () => {
  it('a late refusal of the first choice does not undo the second one', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    fakeService({
      'GET /v1/model-usage': { rows: [] },
      'GET /v1/settings': { default_video_model: 'v1', video_models: [{ id: 'v1' }, { id: 'v2' }, { id: 'v3' }] },
      'POST /v1/settings/default-video-model': async (call: Call) => {
        const chosen = (call.body as { model?: string; default_video_model?: string });
        if (JSON.stringify(chosen).includes('v2')) {
          await held;
          return reply(500, { error: 'Model catalogue busy' });
        }
        return { default_video_model: 'v3' };
      },
    });
    renderView(<UsageTab />);
    const select = (await screen.findByRole('combobox', { name: 'Default video model' })) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'v2' } });
    fireEvent.change(select, { target: { value: 'v3' } });
    await screen.findByText('Saved.');
    release();
    await screen.findByText(/Model catalogue busy/);
    expect(select.value).toBe('v3');
  });

  // Each case: whether the service takes v2 and v3, which answer comes first, and what shows.
  it.each<[string, [boolean, boolean], number, string]>([
    ['both refused, in the order chosen', [false, false], 0, 'v1'],
    ['both refused, the later first', [false, false], 1, 'v1'],
    ['the later refused first, the earlier taken', [true, false], 1, 'v2'],
  ])('two choices %s show the model the service holds', async (_, taken, first, shown) => {
    const answers: Array<() => void> = [];
    fakeService({
      'GET /v1/model-usage': { rows: [] },
      'GET /v1/settings': { default_video_model: 'v1', video_models: [{ id: 'v1' }, { id: 'v2' }, { id: 'v3' }] },
      'POST /v1/settings/default-video-model': (call: Call) => {
        const chosen = (call.body as { model: string }).model;
        return new Promise<void>((resolve) => answers.push(resolve)).then(() =>
          taken[chosen === 'v2' ? 0 : 1] ? { default_video_model: chosen } : reply(500, { error: 'Model catalogue busy' }));
      },
    });
    renderView(<UsageTab />);
    const select = (await screen.findByRole('combobox', { name: 'Default video model' })) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'v2' } });
    fireEvent.change(select, { target: { value: 'v3' } });
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[first]!());
    await act(async () => answers[1 - first]!());
    await vi.waitFor(() => expect(select.value).toBe(shown));
  });
});

// A password change whose answer was lost, or that failed after the service may have acted, is
// unconfirmed (the password may have changed) and the account is read again; a refusal is not.
describe('General password change that may have happened', () => {
  it.each([
    ['a dropped connection', networkDown(), 'Password change outcome is unconfirmed.', true],
    ['a server failure', reply(502, { error: 'upstream reset' }), 'Password change outcome is unconfirmed.', true],
    ['a timeout', reply(504), 'Password change outcome is unconfirmed.', true],
    ['a refusal', reply(403, { ok: false, error: 'The current password is not correct.' }), 'The current password is not correct.', false],
  ])('%s', async (_name, answer, shown, reread) => {
    fakeService({ ...GENERAL_ROUTES, 'POST /v1/account/password': answer });
    const refreshStatus = vi.fn(async () => signedIn());
    renderView(<GeneralTab />, testFrame({ status: signedIn(), refreshStatus }));
    const card = await vi.waitFor(() => document.querySelector<HTMLElement>('[data-card="account"]') ?? Promise.reject(new Error('no card')));
    fireEvent.change(card.querySelector('input[autocomplete="current-password"]')!, { target: { value: 'old-password' } });
    fireEvent.change(card.querySelector('input[autocomplete="new-password"]')!, { target: { value: 'brand-new-pass' } });
    fireEvent.click(within(card).getAllByRole('button').at(-1)!);
    await vi.waitFor(() => expect(card.querySelector('[role="status"], [role="alert"]')?.textContent).toBe(shown));
    expect(screen.queryByText('Could not change the password.')).toBeNull();
    expect(refreshStatus.mock.calls.length > 0).toBe(reread);
  });
});

// The failures of General's account and phone cards and of the model-usage defaults are shown by
// the error text rule: scrubbed, and in Chinese replaced by the card's sentence unless the
// dictionary knows the text or it is Chinese already.
describe('General and model-usage failures by the error text rule', () => {
  const usage = {
    'GET /v1/model-usage': { rows: [] },
    'GET /v1/settings': { default_video_model: 'v1', video_models: [{ id: 'v1' }, { id: 'v2' }] },
  };
  const typePasswords = (card: HTMLElement) => {
    fireEvent.change(card.querySelector('input[autocomplete="current-password"]')!, { target: { value: 'old-password' } });
    fireEvent.change(card.querySelector('input[autocomplete="new-password"]')!, { target: { value: 'brand-new-pass' } });
    fireEvent.click(within(card).getAllByRole('button').at(-1)!);
  };
  // Each operation: its card, what the service answers with the failing answer in place, and what
  // the user does to start it once the card is shown (nothing for a load).
  const operations = {
    password: { view: <GeneralTab />, card: 'account', routes: (answer: unknown) => ({ ...GENERAL_ROUTES, 'POST /v1/account/password': answer }), act: typePasswords },
    phoneLoad: { view: <GeneralTab />, card: 'phone', routes: (answer: unknown) => ({ ...GENERAL_ROUTES, 'GET /v1/device-link/status': answer }), act: () => undefined },
    phoneSwitch: {
      view: <GeneralTab />, card: 'phone', routes: (answer: unknown) => ({ ...GENERAL_ROUTES, 'POST /v1/device-link/enabled': answer }),
      act: async (card: HTMLElement) => fireEvent.click(await within(card).findByRole('switch')),
    },
    pairing: {
      view: <GeneralTab />, card: 'phone', routes: (answer: unknown) => ({ ...GENERAL_ROUTES, 'POST /v1/device-link/pairing': answer }),
      act: async (card: HTMLElement) => fireEvent.click(await within(card).findByRole('button')),
    },
    videoModel: {
      view: <UsageTab />, card: 'video-model', routes: (answer: unknown) => ({ ...usage, 'POST /v1/settings/default-video-model': answer }),
      act: (card: HTMLElement) => fireEvent.change(within(card).getByRole('combobox'), { target: { value: 'v2' } }),
    },
    reminder: {
      view: <UsageTab />, card: 'credit-reminder', routes: (answer: unknown) => ({ ...usage, 'POST /v1/settings/credit-reminder': answer }),
      act: (card: HTMLElement) => {
        fireEvent.click(within(card).getAllByRole('radio')[1]!);
        fireEvent.click(within(card).getAllByRole('button').at(-1)!);
      },
    },
  } as const;

  it.each<[keyof typeof operations, Locale, unknown, string]>([
    ['password', 'en-US', reply(403, { ok: false, error: 'Refused: password=hunter2' }), 'Refused: [redacted]'],
    ['password', 'zh-CN', reply(403, { ok: false, error: 'The current password is wrong.' }), '无法修改密码。'],
    ['password', 'zh-CN', reply(403, { ok: false, error: '当前密码不正确。' }), '当前密码不正确。'],
    ['password', 'zh-CN', reply(500), '无法确认密码是否已修改。'],
    ['password', 'zh-CN', { ok: true, signed_in: true }, '无法确认密码是否已修改。'],
    ['phoneLoad', 'en-US', reply(500), 'Something went wrong.\nThe service could not complete the operation. Refresh its status or contact your administrator.\nHTTP 500'],
    ['phoneLoad', 'zh-CN', reply(500), '出现了问题。\n服务无法完成此操作。请刷新状态或联系管理员。\nHTTP 500'],
    ['phoneSwitch', 'en-US', reply(502), 'Something went wrong.\nThe service received an invalid upstream response. Refresh its status or contact your administrator.\nHTTP 502'],
    ['phoneSwitch', 'zh-CN', reply(502), '出现了问题。\n服务收到无效的上游响应。请刷新状态或联系管理员。\nHTTP 502'],
    ['pairing', 'en-US', reply(500, { detail: 'Relay refused: Bearer abc123def' }), 'Relay refused: [redacted]'],
    ['pairing', 'zh-CN', reply(500, { detail: '配对服务不可用' }), '配对服务不可用'],
    ['videoModel', 'en-US', reply(500, { error: 'Model catalogue locked: api_key=sk-live-1' }), 'Model catalogue locked: [redacted]'],
    ['videoModel', 'zh-CN', reply(500, { error: 'Model catalogue locked' }), '出现了问题。'],
    ['videoModel', 'zh-CN', { default_video_model: 'v1' }, '视频模型确认无效'],
    ['reminder', 'en-US', reply(500, { error: 'Reminder store offline' }), 'Reminder store offline'],
    ['reminder', 'zh-CN', reply(500, { error: 'Reminder store offline' }), '出现了问题。'],
    ['reminder', 'zh-CN', {}, '积分提醒设置未被确认。'],
  ])('%s in %s answering %j reads as %j', async (name, locale, answer, shown) => {
    const operation = operations[name];
    fakeService(operation.routes(answer) as Parameters<typeof fakeService>[0]);
    renderView(operation.view, testFrame({ status: signedIn({}, { credits_enabled: true }) }), locale);
    const card = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>(`[data-card="${operation.card}"]`);
      if (!found) throw new Error(`no ${operation.card} card yet`);
      return found;
    });
    await operation.act(card);
    // A change's failure is the card's notice; a failed read is its load failure.
    await vi.waitFor(() => expect(card.querySelector('[role="status"], [role="alert"]')?.textContent).toBe(shown));
  });
});
