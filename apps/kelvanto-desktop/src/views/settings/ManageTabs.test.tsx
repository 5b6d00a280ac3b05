// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import type { Locale } from '../../i18n/locale';
import { answerDialog, callsTo, fakeService, networkDown, renderView, reply, signedIn, testFrame, type Call } from '../viewTestKit';
import { FaqTab } from './FaqTab';
import { MemoryTab, PersonasTab, PluginsTab, SkillsTab } from './ManageTabs';
import { GeneralTab } from './GeneralTab';
import { OfficeTab, UsageTab } from './ServiceTabs';
import { dayStart, NO_FILTERS, usagePath } from './usageFilters';

const skill = (name: string, featured: boolean) => ({ name, title: name, description: `${name} skill`, scope: 'company', featured });

afterEach(async () => {
  cleanup();
  vi.unstubAllGlobals();
  // A plugin change's end is let go a moment after the last view that showed it is left.
  await new Promise((resolve) => setTimeout(resolve, 0));
});

describe('Settings → Skills', () => {
  it('puts featured capabilities first and starts a task with one', async () => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [skill('meeting-notes', true), skill('release-check', false)] } });
    const frame = testFrame({ status: signedIn({ skills: ['meeting-notes'] }) });
    renderView(<SkillsTab />, frame);
    const featured = await screen.findByRole('region', { name: 'Featured capabilities' });
    expect(featured.textContent).toContain('meeting-notes');
    expect(featured.textContent).not.toContain('release-check');
    fireEvent.click(screen.getByRole('button', { name: 'meeting-notes' }));
    // The same start as the Capability Center's "Use": the skill goes with the task.
    expect(frame.newTask).toHaveBeenCalledWith({ start: { prompt: 'Use the meeting-notes skill: ', capability: { skill: 'skill-meeting-notes', source: 'skill', label: 'meeting-notes' } } });
    expect(screen.queryByText('Your company has not assigned any Skills to this account.')).toBeNull();
  });

  it('names a skill\'s business category in the page\'s language, as the Capability Center does', async () => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [{ ...skill('proofreading', false), category: 'Editorial' }] } });
    renderView(<SkillsTab />, testFrame({ status: signedIn({ skills: ['proofreading'] }) }), 'zh-CN');
    const card = await screen.findByText((_, el) => el?.getAttribute('data-skill') === 'proofreading');
    expect(card.textContent).toContain('企业 · 编辑');
    expect(card.textContent).not.toContain('Editorial');
  });

  it.each([
    ['a refused upload', reply(400, { ok: false, error: 'The package has no SKILL.md.' })],
    ['a cancelled install', { ok: true, token: 'tok-1' }],
  ])('after %s the same package can be chosen again', async (_, answer) => {
    const calls = fakeService({ 'GET /v1/skills': { ok: true, skills: [] }, 'POST /v1/skills/upload': answer });
    renderView(<SkillsTab />, testFrame({ status: signedIn({ skills: [] }) }));
    const input = (await screen.findByLabelText('Upload a Skill package')) as HTMLInputElement;
    // This document has no File.arrayBuffer; the package's bytes are given as a browser would.
    const file = Object.assign(new File(['PK'], 'rota.zip', { type: 'application/zip' }), { arrayBuffer: async () => new TextEncoder().encode('PK').buffer });
    // The browser only reports a choice that differs from the input's current one.
    const emptied = vi.fn();
    Object.defineProperty(input, 'value', { configurable: true, get: () => '', set: emptied });
    fireEvent.change(input, { target: { files: [file] } });
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/skills/upload')).toHaveLength(1));
    const cancel = screen.queryByRole('button', { name: 'Cancel' });
    if (cancel) fireEvent.click(cancel);
    expect(emptied).toHaveBeenCalledWith('');
  });

  it('a package uploaded and not installed waits for Install when the tab is shown again, for its own account only', async () => {
    const calls = fakeService({ 'GET /v1/skills': { ok: true, skills: [] }, 'POST /v1/skills/upload': { ok: true, token: 'tok-1' }, 'POST /v1/skills/upload/confirm': { ok: true } });
    const frame = testFrame({ status: signedIn({ skills: [] }) });
    setIdentity('user-a');
    try {
      const first = renderView(<SkillsTab />, frame);
      const input = (await screen.findByLabelText('Upload a Skill package')) as HTMLInputElement;
      const file = Object.assign(new File(['PK'], 'rota.zip', { type: 'application/zip' }), { arrayBuffer: async () => new TextEncoder().encode('PK').buffer });
      fireEvent.change(input, { target: { files: [file] } });
      await screen.findByText('Install rota.zip for all conversations?');
      first.unmount();

      setIdentity('user-b');
      const other = renderView(<SkillsTab />, frame);
      await screen.findByLabelText('Upload a Skill package');
      expect(screen.queryByText('Install rota.zip for all conversations?')).toBeNull();
      other.unmount();

      setIdentity('user-a');
      renderView(<SkillsTab />, frame);
      await screen.findByText('Install rota.zip for all conversations?');
      fireEvent.click(screen.getByRole('button', { name: 'Install' }));
      await screen.findByText('Skill installed.');
      expect(callsTo(calls, 'POST', '/v1/skills/upload/confirm').map((c) => c.body)).toEqual([{ token: 'tok-1', scope: 'global', workspace: '' }]);
      cleanup();
      // Installed, it is not offered again.
      renderView(<SkillsTab />, frame);
      await screen.findByLabelText('Upload a Skill package');
      expect(screen.queryByText('Install rota.zip for all conversations?')).toBeNull();
    } finally {
      setIdentity('');
    }
  });

  // The service did it but its answer was lost: the Skills are read again, so the list shows it.
  it.each([
    ['an install', [] as string[], ['rota']],
    ['a deletion', ['rota'], [] as string[]],
  ])('%s whose answer was lost after the service made it reads the Skills again', async (what, before, after) => {
    let names = before;
    const listed = () => ({ ok: true, skills: names.map((name) => ({ ...skill(name, false), scope: 'personal', personal: true })) });
    fakeService({
      'GET /v1/skills': listed,
      'GET /v1/skills?view=managed': listed,
      'POST /v1/skills/upload': { ok: true, token: 'tok-1' },
      'POST /v1/skills/upload/confirm': () => ((names = after), networkDown()),
      'DELETE /v1/skills/rota': () => ((names = after), networkDown()),
    });
    renderView(<SkillsTab />, testFrame({ status: signedIn({ skills: [] }) }));
    if (what === 'an install') {
      const file = Object.assign(new File(['PK'], 'rota.zip', { type: 'application/zip' }), { arrayBuffer: async () => new TextEncoder().encode('PK').buffer });
      fireEvent.change(await screen.findByLabelText('Upload a Skill package'), { target: { files: [file] } });
      fireEvent.click(await screen.findByRole('button', { name: 'Install' }));
    } else {
      fireEvent.click(within((await screen.findByRole('heading', { name: 'rota' })).closest('[data-skill]') as HTMLElement).getByRole('button', { name: 'Delete' }));
      await answerDialog();
    }
    expect((await screen.findByRole('status')).textContent).not.toMatch(/Failed to fetch/);
    await vi.waitFor(() => expect(screen.queryAllByRole('heading', { name: 'rota' }).map((h) => h.textContent)).toEqual(after));
  });

  it('says so when the company assigned no Skills', async () => {
    fakeService({ 'GET /v1/skills': { ok: true, skills: [] } });
    renderView(<SkillsTab />, testFrame({ status: signedIn({ skills: [] }) }));
    expect(await screen.findByText('Your company has not assigned any Skills to this account.')).toBeTruthy();
    expect(screen.getByText('No Skills are installed.')).toBeTruthy();
  });
});

describe('Settings → Plugins', () => {
  const entry = (name: string, category: string, extra: Record<string, unknown> = {}) => ({ name, category, description: `${name} plugin`, ...extra });

  it('asks the market by category and sort, and shows model binding and provider configuration', async () => {
    const calls = fakeService({
      'GET /v1/plugins': { plugins: [] },
      'GET /v1/plugins/market': {
        entries: [entry('weather-feed', 'data', { model_binding: 'None', provider_configuration: 'Needs an API key' }), entry('subtitle-check', 'media')],
      },
    });
    renderView(<PluginsTab />);
    await screen.findByText('Provider configuration: Needs an API key', { exact: false });
    expect(screen.getByText(/Model binding: None/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Plugin category'), { target: { value: 'media' } });
    fireEvent.change(screen.getByLabelText('Sort by'), { target: { value: 'name' } });
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/plugins/market').at(-1)!.path).toBe('/v1/plugins/market?q=&sort=name&category=media'));
    expect(callsTo(calls, 'GET', '/v1/plugins/market')[0]!.path).toBe('/v1/plugins/market?q=&sort=downloads');
  });

  // A plugin's description and what it says of its model and provider are the market's words.
  it('shows a plugin\'s description and configuration scrubbed', async () => {
    fakeService({
      'GET /v1/plugins': { plugins: [] },
      'GET /v1/plugins/market': { entries: [entry('weather-feed', 'data', { description: 'Feeds from https://api.weather.example/v2?key=Wq83hTz', provider_configuration: 'set WEATHER_API_KEY=wx_8Hq2Lm9Tz4Pk' })] },
    });
    renderView(<PluginsTab />);
    expect(await screen.findByText('Feeds from [redacted URL]')).toBeTruthy();
    expect(screen.getByText(/Provider configuration: set \[redacted\]/)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/weather\.example|Wq83hTz|wx_8Hq2Lm9Tz4Pk/);
  });

  it('a new search shows the market loading, then its own failure, never the last search\'s plugins as its result', async () => {
    let answer: (body: unknown) => void = () => undefined;
    fakeService({
      'GET /v1/plugins': { plugins: [] },
      'GET /v1/plugins/market': (call: Call) => (call.path.includes('q=stock')
        ? new Promise((resolve) => { answer = resolve; })
        : { entries: [entry('weather-feed', 'data')] }),
    });
    renderView(<PluginsTab />);
    expect(await screen.findByText('weather-feed plugin')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search plugins'), { target: { value: 'stock' } });
    expect(await screen.findByText('Loading plugin market…')).toBeTruthy();
    expect(screen.queryByText('weather-feed plugin')).toBeNull();
    await act(async () => answer(reply(503, { error: 'The market index is being rebuilt.' })));
    expect((await screen.findByRole('alert')).textContent).toBe('The market index is being rebuilt.');
    expect(screen.queryByText('weather-feed plugin')).toBeNull();
  });
});

describe('Settings → Plugins, leaving the tab during a change', () => {
  afterEach(() => {
    delete window.__KELVANTO_BRIDGE__;
  });

  // The desktop's change answers when the test says; the tab is left and shown anew meanwhile.
  it.each([
    ['refused', { ok: false, restarted: true, error: 'The registry could not be reached.' }, 'The registry could not be reached.'],
    ['refused without a text', { ok: false, restarted: true, error: null }, 'Could not update plugin.'],
    ['made', { ok: true, restarted: true, error: null }, null],
  ])('a change %s while the tab was away: no second change meanwhile, its end shown on return', async (_, answer, shown) => {
    const installed: string[] = [];
    fakeService({
      'GET /v1/plugins': () => ({ plugins: installed.map((name) => ({ name, category: 'data' })) }),
      'GET /v1/plugins/market': { entries: [{ name: 'weather-feed', category: 'data', install_target: 'weather-feed@1.0.0' }, { name: 'stock-ticker', category: 'data', install_target: 'stock-ticker@1.0.0' }] },
    });
    let finish: () => void = () => undefined;
    const invoke = vi.fn((command: string, args?: { packageName?: string }) => new Promise((resolve) => {
      if (command !== 'manage_community_plugin') return resolve(null);
      finish = () => {
        if (answer.ok) installed.push(String(args?.packageName).split('@')[0]!);
        resolve(answer);
      };
    }));
    window.__KELVANTO_BRIDGE__ = { invoke };
    const row = async (name: string) => (await screen.findByText((_, node) => node?.getAttribute('data-plugin') === name)) as HTMLElement;
    renderView(<PluginsTab />);
    fireEvent.click(within(await row('weather-feed')).getByRole('button', { name: 'Install' }));
    const changes = () => invoke.mock.calls.filter(([command]) => command === 'manage_community_plugin').length;
    await waitFor(() => expect(changes()).toBe(1));
    cleanup();
    // Back on the tab while the change runs: it is still on its way, and none other can start.
    renderView(<PluginsTab />);
    const other = within(await row('stock-ticker')).getByRole('button', { name: 'Install' }) as HTMLButtonElement;
    expect(other.disabled).toBe(true);
    fireEvent.click(other);
    expect(changes()).toBe(1);
    cleanup();
    renderView(<PluginsTab />);
    await row('stock-ticker');
    await act(async () => finish());
    if (shown === null) {
      await waitFor(() => expect(screen.queryAllByRole('button', { name: 'Remove' }).map((b) => b.closest('[data-plugin]')!.getAttribute('data-plugin'))).toEqual(['weather-feed']));
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect((await screen.findByRole('alert')).textContent).toBe(shown);
    }
    await waitFor(() => expect((within(screen.getByText((_, node) => node?.getAttribute('data-plugin') === 'stock-ticker') as HTMLElement).getByRole('button', { name: 'Install' }) as HTMLButtonElement).disabled).toBe(false));
    // Left after it was shown, and shown again: it was said, and is gone as a card's notice is.
    cleanup();
    await act(async () => { await new Promise((resolve) => setTimeout(resolve, 0)); });
    renderView(<PluginsTab />);
    await row('stock-ticker');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Settings → Plugins, back on the tab while the change has the service stopped', () => {
  afterEach(() => {
    delete window.__KELVANTO_BRIDGE__;
  });

  // The change stops the service: the tab shown anew meanwhile cannot read its lists. The change
  // is refused and the service is back: the installed list is not shown as empty.
  it('a refused change leaves the installed plugins listed, or says they could not be read', async () => {
    let down = false;
    fakeService({
      'GET /v1/plugins': () => (down ? networkDown() : { plugins: [{ name: 'weather-feed', category: 'data' }] }),
      'GET /v1/plugins/market': () => (down ? networkDown() : { entries: [{ name: 'stock-ticker', category: 'data', install_target: 'stock-ticker@1.0.0' }] }),
    });
    let finish: () => void = () => undefined;
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn((command: string) => new Promise((resolve) => {
        if (command !== 'manage_community_plugin') return resolve(null);
        down = true;
        finish = () => {
          down = false;
          resolve({ ok: false, restarted: true, error: 'The registry could not be reached.' });
        };
      })),
    };
    const row = async (name: string) => (await screen.findByText((_, node) => node?.getAttribute('data-plugin') === name)) as HTMLElement;
    renderView(<PluginsTab />);
    fireEvent.click(within(await row('stock-ticker')).getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(down).toBe(true));
    cleanup();
    renderView(<PluginsTab />);
    await waitFor(() => expect(screen.getAllByRole('alert').length).toBeGreaterThan(0));
    await act(async () => finish());
    expect((await screen.findByText('The registry could not be reached.')).getAttribute('role')).toBe('alert');
    // The service is back: what it has installed is shown, or a failure with its retry.
    await waitFor(() => {
      const listed = screen.queryAllByText((_, node) => node?.getAttribute('data-plugin') === 'weather-feed').length > 0;
      const failed = screen.queryAllByText((_, node) => node?.getAttribute('role') === 'alert' && (node.textContent ?? '').startsWith('Could not load plugins.')).length > 0;
      expect({ listed, failed }).not.toEqual({ listed: false, failed: false });
    });
  });
});

describe('Settings → Plugins, while a change has the service stopped', () => {
  afterEach(() => {
    delete window.__KELVANTO_BRIDGE__;
  });

  // Asking the stopped service could only fail: the tab says why it waits, with the lists it
  // saw when the change began, and asks for them once the change has ended.
  it('says a change is on its way and reads the lists only once it has ended', async () => {
    const calls = fakeService({
      'GET /v1/plugins': { plugins: [{ name: 'weather-feed', category: 'data' }] },
      'GET /v1/plugins/market': { entries: [{ name: 'stock-ticker', category: 'data', install_target: 'stock-ticker@1.0.0' }] },
    });
    const reads = () => calls.filter((c) => c.path.startsWith('/v1/plugins')).length;
    let finish: () => void = () => undefined;
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn((command: string) => new Promise((resolve) => {
        if (command !== 'manage_community_plugin') return resolve(null);
        finish = () => resolve({ ok: false, restarted: true, error: 'The registry could not be reached.' });
      })),
    };
    const row = async (name: string) => (await screen.findByText((_, node) => node?.getAttribute('data-plugin') === name)) as HTMLElement;
    renderView(<PluginsTab />);
    fireEvent.click(within(await row('stock-ticker')).getByRole('button', { name: 'Install' }));
    cleanup();
    const before = reads();
    renderView(<PluginsTab />);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^A plugin change is on its way\..*Quit .*read again when it ends\.$/);
    expect(within(await row('weather-feed')).getByRole('button', { name: 'Remove' })).toHaveProperty('disabled', true);
    await act(async () => { await new Promise((resolve) => setTimeout(resolve, 20)); });
    expect(reads()).toBe(before);
    await act(async () => finish());
    await waitFor(() => expect(reads()).toBe(before + 2));
    expect((await screen.findByRole('alert')).textContent).toBe('The registry could not be reached.');
  });
});

describe('Settings → Plugins, a change while the service restarts', () => {
  afterEach(() => {
    vi.useRealTimers();
    delete window.__KELVANTO_BRIDGE__;
  });

  // The service lists what is installed; an install restarts it, and `restarts` says whether it
  // stays down longer than the view reads the list.
  function restartingService(restarts: (name: string) => boolean) {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const installed: string[] = [];
    let back = true;
    const entry = (name: string) => ({ name, category: 'data', install_target: `${name}@1.0.0` });
    fakeService({
      'GET /v1/plugins': () => (back ? { plugins: installed.map((name) => ({ name, category: 'data' })) } : networkDown()),
      'GET /v1/plugins/market': { entries: [entry('weather-feed'), entry('stock-ticker')] },
    });
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (command: string, args?: { packageName?: string }) => {
        if (command !== 'manage_community_plugin') return null;
        const name = String(args?.packageName ?? '').split('@')[0]!;
        installed.push(name);
        back = !restarts(name);
        return { ok: true };
      }),
    };
    renderView(<PluginsTab />);
    const row = (name: string) => screen.findByText((_, node) => node?.getAttribute('data-plugin') === name);
    const install = async (name: string) => {
      fireEvent.click(within((await row(name)) as HTMLElement).getByRole('button', { name: 'Install' }));
      await vi.advanceTimersByTimeAsync(10_000);
    };
    const listedInstalled = () => screen.queryAllByRole('button', { name: 'Remove' }).map((b) => b.closest('[data-plugin]')!.getAttribute('data-plugin'));
    return { install, listedInstalled, up: () => { back = true; } };
  }

  it('a list that could not be read again after an install says so with a retry, which shows the plugin', async () => {
    const service = restartingService(() => true);
    await service.install('weather-feed');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load plugins\./);
    // Installed, though the list could not say so yet: the market does not offer it again.
    expect(screen.queryAllByRole('button', { name: 'Install' }).map((b) => b.closest('[data-plugin]')!.getAttribute('data-plugin'))).toEqual(['stock-ticker']);
    service.up();
    fireEvent.click(within(alert.parentElement as HTMLElement).getByRole('button', { name: 'Retry' }));
    await screen.findByRole('button', { name: 'Remove' });
    expect(service.listedInstalled()).toEqual(['weather-feed']);
  });

  it('a plugin installed by an earlier change stays listed as installed, not offered again, while the list cannot be read', async () => {
    const service = restartingService((name) => name === 'stock-ticker');
    await service.install('weather-feed');
    await waitFor(() => expect(service.listedInstalled()).toEqual(['weather-feed']));
    await service.install('stock-ticker');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load plugins\./);
    expect(service.listedInstalled()).toEqual(['weather-feed']);
    // Neither plugin is offered again: stock-ticker was installed though the list cannot say so.
    expect(screen.queryAllByRole('button', { name: 'Install' })).toHaveLength(0);
    service.up();
    fireEvent.click(within(alert.parentElement as HTMLElement).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(service.listedInstalled()).toEqual(['weather-feed', 'stock-ticker']));
  });
});

describe('Settings → FAQ', () => {
  it.each([
    ['bresko', 'Where do I draft and review contracts?', 'Why can I not see Media Studio?'],
    ['', 'Why can I not see Media Studio?', 'Where do I draft and review contracts?'],
  ])('edition %j shows its own entries', (edition, shown, absent) => {
    renderView(<FaqTab />, testFrame({ status: signedIn({}, { deployment_edition: edition }) }));
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByText(absent)).toBeNull();
  });
});

describe('Settings → Model usage', () => {
  const usage = { timezone: 'Asia/Shanghai', summary: { calls: 3 }, by_model: [{ model: 'kelvanto-fast', calls: 3 }], by_task: [{ task_id: 's-1', title: 'Evening news', calls: 3 }] };

  it('filters by task, days, model type and search', async () => {
    const calls = fakeService({ 'GET /v1/settings': {}, 'GET /v1/model-usage': usage });
    renderView(<UsageTab />);
    await screen.findByText('kelvanto-fast');
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 's-1' } });
    fireEvent.change(screen.getByLabelText('Start date'), { target: { value: '2026-12-01' } });
    fireEvent.change(screen.getByLabelText('End date'), { target: { value: '2026-12-01' } });
    fireEvent.change(screen.getByLabelText('Model type'), { target: { value: 'video' } });
    fireEvent.change(screen.getByLabelText('Search model usage'), { target: { value: ' news ' } });
    await vi.waitFor(() =>
      expect(callsTo(calls, 'GET', '/v1/model-usage').at(-1)!.path).toBe(
        '/v1/model-usage?offset=0&limit=25&task=s-1&start=1796054400&end=1796140799&model_type=video&search=news',
      ));
  });

  it('names each model as the picker or the video model list does, else as the usage answer does, and keeps the id of a model none names', async () => {
    fakeService({
      'GET /v1/settings': { video_models: [{ id: 'video-std', label: 'Video Standard' }] },
      'GET /v1/model-usage': {
        ...usage,
        by_model: [
          { model: 'kelvanto-fast', calls: 2, label: 'Kelvanto Fast' }, { model: 'video-std', calls: 4 }, { model: 'image-x', calls: 3, label: 'Image X' },
          { model: 'retired-x', calls: 1 }, { model: 'blank-x', calls: 1, label: '' },
        ],
      },
    });
    renderView(<UsageTab />, testFrame({ models: [{ id: 'kelvanto-fast', label: 'Kelvanto Standard · 1×' }] }));
    await vi.waitFor(() => expect([...document.querySelectorAll('[data-card="usage-models"] .vrow-main')].map((row) => row.textContent)).toEqual(['Kelvanto Standard · 1×', 'Video Standard', 'Image X', 'retired-x', 'blank-x']));
  });

  it('pages through more tasks than one page holds, and a new filter starts at the first page', async () => {
    const tasks = Array.from({ length: 30 }, (_, i) => ({ task_id: `s-${i + 1}`, title: `Bulletin ${i + 1}`, calls: 1 }));
    const calls = fakeService({
      'GET /v1/settings': {},
      'GET /v1/model-usage': (call: { path: string }) => {
        const offset = Number(new URL(call.path, 'http://x').searchParams.get('offset'));
        return { ...usage, by_task: tasks.slice(offset, offset + 25), total_tasks: 30 };
      },
    });
    renderView(<UsageTab />);
    const listed = () => [...document.querySelectorAll('[data-card="usage-tasks"] .vrow-main')].map((row) => row.textContent);
    await vi.waitFor(() => expect(listed()).toHaveLength(25));
    expect(listed()[24]).toBe('Bulletin 25');
    expect(screen.getByText('Tasks 1–25 of 30')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Next page' }));
    await vi.waitFor(() => expect(listed()).toEqual(['Bulletin 26', 'Bulletin 27', 'Bulletin 28', 'Bulletin 29', 'Bulletin 30']));
    expect(screen.getByText('Tasks 26–30 of 30')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Search model usage'), { target: { value: 'Bulletin' } });
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/model-usage').at(-1)!.path).toBe('/v1/model-usage?offset=0&limit=25&search=Bulletin'));
  });

  it.each([
    [401, 'Your sign-in has expired. Sign in again to view model usage.'],
    [403, 'You do not have permission to view model usage.'],
  ])('answer %i shows its sentence', async (status, sentence) => {
    fakeService({ 'GET /v1/settings': {}, 'GET /v1/model-usage': reply(status, { error: 'no' }) });
    renderView(<UsageTab />);
    expect(await screen.findByText(sentence)).toBeTruthy();
  });

  it.each([
    ['2026-12-01', 'Asia/Shanghai', 1796054400],
    ['2026-03-29', 'Europe/Berlin', 1774738800],
    ['2026-02-30', 'UTC', null],
  ])('day %s starts in %s at %s', (day, zone, epoch) => expect(dayStart(day, zone)).toBe(epoch));

  it('sends no filter it was not given', () => expect(usagePath(NO_FILTERS, 'UTC')).toBe('/v1/model-usage?offset=0&limit=25'));
});

// The plugin manager's own words on a refused install reach the screen without the credentials
// its command lines and registry configuration carry.
describe('a refused plugin install', () => {
  afterEach(() => {
    cleanup();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('shows the plugin manager\'s reason with every credential hidden', async () => {
    const stderr = [
      'npm error code E401',
      'npm error config //registry.example.test/:_authToken=npm_Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh1Jk0LmNb',
      'spawn plugin-manager --password=hunter2 --token=s3cretT0ken PGPASSWORD=pgSecret9',
      'dsn root:dbSecret7@tcp(10.0.0.5:3306) slack xoxb-1234567890-abcdefghij',
    ].join('\n');
    fakeService({ 'GET /v1/plugins': { plugins: [] }, 'GET /v1/plugins/market': { entries: [{ name: 'weather-feed', category: 'data' }] } });
    window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (command: string) => (command === 'manage_community_plugin' ? { ok: false, error: stderr } : null)) };
    renderView(<PluginsTab />);
    const row = await screen.findByText((_, node) => node?.getAttribute('data-plugin') === 'weather-feed');
    fireEvent.click(within(row as HTMLElement).getByRole('button', { name: 'Install' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('npm error code E401');
    for (const secret of ['npm_Zx9Qw8', 'hunter2', 's3cretT0ken', 'pgSecret9', 'dbSecret7', 'xoxb-1234567890']) expect(alert.textContent).not.toContain(secret);
  });
});

// A failure's own text is shown by the error text rule: scrubbed, and in Chinese replaced by the
// view's sentence unless the dictionary knows it or it is Chinese already.
describe('Settings failures by the error text rule', () => {
  afterEach(() => {
    delete window.__KELVANTO_BRIDGE__;
  });

  const market = { 'GET /v1/plugins': { plugins: [] }, 'GET /v1/plugins/market': { entries: [{ name: 'weather-feed', category: 'data' }] } };
  const views = {
    plugins: { view: <PluginsTab />, routes: market, failing: 'GET /v1/plugins' },
    market: { view: <PluginsTab />, routes: market, failing: 'GET /v1/plugins/market' },
    skills: { view: <SkillsTab />, routes: {}, failing: 'GET /v1/skills' },
    memory: { view: <MemoryTab />, routes: { 'GET /v1/memory/settings': {} }, failing: 'GET /v1/memory' },
    memorySettings: { view: <MemoryTab />, routes: { 'GET /v1/memory': { memory: [] } }, failing: 'GET /v1/memory/settings' },
    usage: { view: <UsageTab />, routes: { 'GET /v1/settings': {} }, failing: 'GET /v1/model-usage' },
    office: { view: <OfficeTab />, routes: {}, failing: 'GET /v1/officecli/status' },
  } as const;

  it.each<[keyof typeof views, Locale, ReturnType<typeof reply>, string]>([
    ['plugins', 'en-US', reply(500), 'Could not load plugins.\nThe service could not complete the operation. Refresh its status or contact your administrator.\nHTTP 500'],
    ['plugins', 'zh-CN', reply(500), '无法加载插件。\n服务无法完成此操作。请刷新状态或联系管理员。\nHTTP 500'],
    ['market', 'en-US', reply(502, { error: 'Index mirror refused: api_key=sk-live-1' }), 'Index mirror refused: [redacted]'],
    ['market', 'zh-CN', reply(502, { error: 'Index mirror refused: api_key=sk-live-1' }), '无法加载插件市场。'],
    ['market', 'en-US', reply(502), 'Could not load the plugin market.\nThe service received an invalid upstream response. Refresh its status or contact your administrator.\nHTTP 502'],
    ['skills', 'en-US', reply(503), 'Skill catalog could not be loaded.\nThe service is temporarily unavailable. Refresh its status later.\nHTTP 503'],
    ['skills', 'zh-CN', reply(503), '无法加载技能目录。\n服务暂时不可用。请稍后刷新状态。\nHTTP 503'],
    ['memory', 'en-US', reply(500, { error: 'Memory store locked' }), 'Memory store locked'],
    ['memory', 'zh-CN', reply(500, { error: 'Memory store locked' }), '无法加载记忆。'],
    ['memory', 'zh-CN', reply(500, { error: '记忆库已锁定' }), '记忆库已锁定'],
    ['memorySettings', 'en-US', reply(500, { error: 'Settings file unreadable: access_token=tok-9' }), 'Settings file unreadable: [redacted]'],
    ['memorySettings', 'zh-CN', reply(500, { error: 'Settings file unreadable' }), '无法加载记忆设置。'],
    ['memorySettings', 'zh-CN', reply(500, { error: '设置文件无法读取' }), '设置文件无法读取'],
    ['usage', 'zh-CN', reply(401), '登录已过期。请重新登录以查看模型用量。'],
    ['usage', 'zh-CN', reply(500), '无法加载模型用量。'],
    // an answer that says it failed is a failure, not an empty list
    ['memory', 'en-US', reply(200, { ok: false, error: 'Memory store locked', memory: [] }), 'Memory store locked'],
    ['usage', 'en-US', reply(200, { ok: false, error: 'Usage ledger offline' }), 'Usage ledger offline'],
    ['office', 'en-US', reply(200, { ok: false, error: 'Installer index offline' }), 'Could not check the OfficeCLI installation.'],
  ])('a failed %s load in %s answering %j reads as %j', async (name, locale, failure, shown) => {
    const { view, routes, failing } = views[name];
    fakeService({ ...routes, [failing]: failure });
    renderView(view, testFrame(), locale);
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  // A new search or filter is its own load: the last one's failure is not shown while it loads.
  it.each<[string, ReactElement, Record<string, unknown>, string, string, string, string]>([
    ['a plugin search', <PluginsTab />, { 'GET /v1/plugins': { plugins: [] } }, 'GET /v1/plugins/market', 'Search plugins', 'Could not load the plugin market.', 'Loading plugin market…'],
    ['a model-usage filter', <UsageTab />, { 'GET /v1/settings': {} }, 'GET /v1/model-usage', 'Search model usage', 'Could not load model usage.', 'Loading…'],
  ])('%s loading after a failed one shows that it loads, not the last failure', async (_name, view, routes, searched, field, failed, loading) => {
    fakeService({ ...routes, [searched]: (call: Call) => (call.path.includes('weather') ? new Promise(() => undefined) : reply(500)) });
    renderView(view, testFrame());
    expect((await screen.findByRole('alert')).textContent).toContain(failed);
    fireEvent.change(screen.getByLabelText(field), { target: { value: 'weather' } });
    expect(await screen.findByText(loading)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[keyof typeof views, unknown]>([
    ['plugins', { plugins: [] }],
    ['market', { entries: [] }],
    ['skills', { skills: [] }],
    ['memory', { memory: [] }],
    ['memorySettings', {}],
    ['usage', { models: [], tasks: [] }],
  ])('a failed %s load offers a retry that loads it', async (name, good) => {
    const { view, routes, failing } = views[name];
    let fail = true;
    fakeService({ ...routes, [failing]: () => (fail ? networkDown() : good) });
    renderView(view, testFrame());
    await screen.findByRole('alert');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it.each<[Locale, string, string, () => unknown]>([
    ['en-US', 'an error with a credential', 'Install failed: [redacted]', () => ({ ok: false, error: 'Install failed: Bearer abc123def' })],
    ['zh-CN', 'an English error', '无法更新插件。', () => ({ ok: false, error: 'peer dependency conflict' })],
    ['zh-CN', 'no error', '无法更新插件。', () => ({ ok: false })],
    ['en-US', 'a rejection', 'Plugin manager is busy', () => { throw new Error('Plugin manager is busy'); }],
    ['zh-CN', 'an English rejection', '无法更新插件。', () => { throw new Error('Plugin manager is busy'); }],
    ['zh-CN', 'a Chinese rejection', '插件管理器正忙', () => { throw '插件管理器正忙'; }],
    ['en-US', 'a rejection without text', 'Could not update plugin.', () => { throw { code: 1 }; }],
  ])('in %s a refused plugin change with %s reads as %j', async (locale, _, shown, answer) => {
    fakeService(market);
    window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async () => answer()) };
    renderView(<PluginsTab />, testFrame(), locale);
    const row = await screen.findByText((_, node) => node?.getAttribute('data-plugin') === 'weather-feed');
    fireEvent.click(within(row).getByRole('button'));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  // A plugin fact is shown only when the answer says it.
  it.each<[string, Record<string, unknown>, string | null]>([
    ['says nothing of network access', {}, null],
    ['says it has no network access', { network_access: false }, 'No network access'],
    ['says it uses the network', { network_access: true }, 'Uses the network'],
  ])('an installed plugin whose inventory entry %s', async (_name, facts, shown) => {
    fakeService({ 'GET /v1/plugins': { plugins: [{ name: 'qvm-notes', version: '2.0.0', ...facts }] }, 'GET /v1/plugins/market': { entries: [] } });
    renderView(<PluginsTab />, testFrame());
    const row = await screen.findByText((_, node) => node?.getAttribute('data-plugin') === 'qvm-notes');
    for (const fact of ['No network access', 'Uses the network']) expect(row.textContent!.includes(fact)).toBe(fact === shown);
  });

  it.each<[Locale, string, string]>([
    ['en-US', 'Memory store locked: password=hunter2', 'Memory store locked: [redacted]'],
    ['zh-CN', 'Memory store locked', '出现了问题。'],
  ])('in %s a refused memory change %j reads as %j', async (locale, error, shown) => {
    fakeService({ 'GET /v1/memory/settings': {}, 'GET /v1/memory': { memory: [{ id: 'm1', content: 'Likes tea' }] }, 'DELETE /v1/memory/m1': reply(500, { error }) });
    renderView(<MemoryTab />, testFrame(), locale);
    const row = await screen.findByText((_, node) => node?.getAttribute('data-memory') === 'm1');
    fireEvent.click(within(row).getAllByRole('button').at(-1)!);
    expect((await screen.findByRole('status')).textContent).toBe(shown);
  });
});

describe('Settings lists the service refuses to read', () => {
  it.each<[string, () => JSX.Element, string, string]>([
    ['General', () => <GeneralTab />, 'GET /v1/settings', 'Could not load the settings.'],
    ['Model usage', () => <UsageTab />, 'GET /v1/settings', 'Could not load the settings.'],
    ['Personas', () => <PersonasTab />, 'GET /v1/personas', 'Could not load personas.'],
  ])('%s shows its sentence, the reason and the status, never a text made of the status', async (_tab, view, route, sentence) => {
    fakeService({ 'GET /v1/device-link/status': { enabled: false, paired: [] }, 'GET /v1/workspaces/trusted': { workspaces: [] }, 'GET /v1/model-usage': { summary: { calls: 0 } }, [route]: reply(500, {}) });
    renderView(view());
    const alert = await screen.findByText(new RegExp(`^${sentence.replace(/\./g, '\\.')}`));
    expect(alert.textContent).toBe(`${sentence}\nThe service could not complete the operation. Refresh its status or contact your administrator.\nHTTP 500`);
  });
});

describe('Settings → Personas', () => {
  it('shows which personas are enabled', async () => {
    fakeService({});
    const persona = (id: string, enabled?: boolean) => ({ id, name: id, family: 'office', needs_workspace: false, ...(enabled === undefined ? {} : { enabled }) });
    renderView(<PersonasTab />, testFrame({ personas: [persona('cowork', true), persona('writer', false), persona('legacy')] }));
    const row = (id: string) => document.querySelector(`[data-persona-row="${id}"]`)!.textContent;
    await vi.waitFor(() => expect(row('cowork')).toContain('Enabled'));
    expect(row('writer')).toContain('Disabled');
    expect(row('legacy')).not.toMatch(/Enabled|Disabled/);
  });

  it('a list that could not be read says so with a retry, never an empty list', async () => {
    let fail = true;
    fakeService({ 'GET /v1/personas': () => (fail ? networkDown() : { personas: [{ id: 'writer', name: 'Writer', family: 'office', enabled: true }] }) });
    renderView(<PersonasTab />, testFrame({ personas: [] }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load personas\./);
    expect(alert.textContent).not.toContain('Failed to fetch');
    fail = false;
    fireEvent.click(within(alert.parentElement!).getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(document.querySelector('[data-persona-row="writer"]')?.textContent).toContain('Enabled'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // The service keeps the personas; the frame's copy stays as it was, so only the tab's own reading
  // can show the change.
  type Kept = { id: string; name: string; enabled: boolean; installed?: boolean };
  const keeping = (kept: Kept[]) => fakeService({
    'GET /v1/personas': () => ({ personas: kept.map((p) => ({ ...p, family: 'office', needs_workspace: false })) }),
    'GET /v1/personas/sports': () => ({ ...kept.find((p) => p.id === 'sports'), tagline: '', description: '' }),
    'POST /v1/personas/install': (call: Call) => {
      const bundle = (call.body as { bundle: { id: string; name: string } }).bundle;
      kept.push({ id: bundle.id, name: bundle.name, enabled: true, installed: true });
      return { ok: true };
    },
    'POST /v1/personas/sports': (call: Call) => {
      Object.assign(kept.find((p) => p.id === 'sports')!, { name: (call.body as { name: string }).name });
      return { ok: true };
    },
    'DELETE /v1/personas/sports': () => {
      kept.splice(kept.findIndex((p) => p.id === 'sports'), 1);
      return { ok: true };
    },
  });
  const rowText = (id: string) => document.querySelector(`[data-persona-row="${id}"]`)?.textContent ?? null;

  it.each<[string, (view: ReturnType<typeof renderView>, kept: Kept[]) => void, string, string | null]>([
    ['installed', () => {
      const bundle = JSON.stringify({ id: 'radio', name: 'Radio desk' });
      const file = Object.assign(new File([bundle], 'radio.json', { type: 'application/json' }), { text: async () => bundle });
      fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [file] } });
    }, 'radio', 'Radio desk'],
    ['edited', () => {
      fireEvent.click(within(document.querySelector<HTMLElement>('[data-persona-row="sports"]')!).getByRole('button', { name: 'Edit' }));
      void screen.findByLabelText('Name').then((name) => {
        fireEvent.change(name, { target: { value: 'Sports desk editor' } });
        fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      });
    }, 'sports', 'Sports desk editor'],
    ['deleted', () => {
      fireEvent.click(within(document.querySelector<HTMLElement>('[data-persona-row="sports"]')!).getByRole('button', { name: 'Delete' }));
      void answerDialog();
    }, 'sports', null],
    ['switched off in the Persona view', ({ events }, kept) => {
      kept.find((p) => p.id === 'sports')!.enabled = false;
      events.emit('kelvanto:personas-changed');
    }, 'sports', 'Disabled'],
  ])('a persona %s shows in the list at once', async (_, act, id, shown) => {
    const kept: Kept[] = [{ id: 'cowork', name: 'Coworker', enabled: true }, { id: 'sports', name: 'Sports desk', enabled: true, installed: true }];
    keeping(kept);
    const frozen = kept.map((p) => ({ ...p, family: 'office', needs_workspace: false }));
    const view = renderView(<PersonasTab />, testFrame({ personas: frozen }));
    await vi.waitFor(() => expect(rowText('sports')).toContain('Sports desk'));
    act(view, kept);
    if (shown === null) await vi.waitFor(() => expect(rowText(id)).toBeNull());
    else await vi.waitFor(() => expect(rowText(id)).toContain(shown));
    expect(rowText('cowork')).toContain('Coworker');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Settings edits across leaving the tab', () => {
  // Each edit: the tab, its service, how to open the edit on its row, the field typed into, and
  // the request that saves it.
  const cases = {
    persona: {
      view: <PersonasTab />,
      routes: {
        'GET /v1/personas': { personas: [{ id: 'sports', name: 'Sports desk', family: 'office', enabled: true, installed: true }] },
        'GET /v1/personas/sports': { name: 'Sports desk', tagline: 'Scores', description: '' },
        'POST /v1/personas/sports': { ok: true },
      },
      row: '[data-persona-row="sports"]', field: 'Name', save: ['POST', '/v1/personas/sports'] as const, body: { name: 'Sports desk editor' },
    },
    skill: {
      view: <SkillsTab />,
      routes: {
        'GET /v1/skills': { ok: true, skills: [{ name: 'rota', title: 'Rota', description: 'Shift rota', invocation_prompt: 'Plan the rota', scope: 'personal', featured: false }] },
        'PATCH /v1/skills/rota': { ok: true },
      },
      row: '[data-skill="rota"]', field: 'Title', save: ['PATCH', '/v1/skills/rota'] as const, body: { title: 'Sports desk editor' },
    },
  };

  // Opens the case's edit on its row and types into its field, leaving it unsaved.
  const typeEdit = async (c: (typeof cases)[keyof typeof cases]) => {
    const view = renderView(c.view);
    const row = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>(c.row);
      if (!found) throw new Error('no row yet');
      return found;
    });
    fireEvent.click(within(row).getByRole('button', { name: 'Edit' }));
    fireEvent.change(await screen.findByLabelText(c.field), { target: { value: 'Sports desk editor' } });
    return view;
  };

  it('a memory opened for editing but not typed in shows and saves what the service holds now, after it changed meanwhile', async () => {
    const held = { content: 'Prefers 2-minute bulletin scripts' };
    const calls = fakeService({
      'GET /v1/memory/settings': {},
      'GET /v1/memory': () => ({ memory: [{ id: 'm1', content: held.content }] }),
      'PATCH /v1/memory/m1': { ok: true },
    });
    const first = renderView(<MemoryTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    await screen.findByLabelText('Memory');
    first.unmount();
    // A conversation updated the fact while the tab was left.
    held.content = 'Prefers 90-second bulletin scripts';
    renderView(<MemoryTab />);
    const field = (await screen.findByLabelText('Memory')) as HTMLTextAreaElement;
    await vi.waitFor(() => expect(field.value).toBe('Prefers 90-second bulletin scripts'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/memory/m1')[0]?.body).toEqual({ content: 'Prefers 90-second bulletin scripts' }));
  });

  it.each(Object.keys(cases) as Array<keyof typeof cases>)('an unsaved %s edit is still there after leaving the tab, and saves what was typed', async (name) => {
    const c = cases[name];
    const calls = fakeService(c.routes);
    const first = await typeEdit(c);
    first.unmount();
    renderView(c.view);
    const field = (await screen.findByLabelText(c.field)) as HTMLInputElement;
    expect(field.value).toBe('Sports desk editor');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(callsTo(calls, c.save[0], c.save[1])[0]?.body).toMatchObject(c.body));
  });

  it.each(Object.keys(cases) as Array<keyof typeof cases>)('an unsaved %s edit of one account is not shown to the account signed in after it', async (name) => {
    const c = cases[name];
    const calls = fakeService(c.routes);
    setIdentity('account-a');
    try {
      const first = await typeEdit(c);
      first.unmount();
      setIdentity('account-b');
      renderView(c.view);
      await vi.waitFor(() => expect(document.querySelector(c.row)).not.toBeNull());
      expect(screen.queryByLabelText(c.field)).toBeNull();
      expect(callsTo(calls, c.save[0], c.save[1])).toHaveLength(0);
    } finally {
      setIdentity('');
    }
  });
});
