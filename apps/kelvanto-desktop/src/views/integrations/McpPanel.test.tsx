// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Locale } from '../../i18n/locale';
import { callsTo, fakeService, networkDown, renderView, reply, testFrame, type Call } from '../viewTestKit';
import { currentIdentity, setIdentity } from '../../api/client';
import { McpPanel } from './McpPanel';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('Advanced extensions', () => {
  const RELOAD = { 'en-US': 'Reload now', 'zh-CN': '立即重新加载' };

  it.each<[Locale, unknown, string]>([
    ['en-US', reply(502, { error: 'Reload refused: token=abc123 at https://mcp.example.test/hook?sig=1' }), 'Reload refused: [redacted] at [redacted URL]'],
    ['en-US', reply(400, { ok: false, detail: 'password: hunter2 is wrong' }), '[redacted] is wrong'],
    ['zh-CN', reply(503, { error: 'Service unavailable' }), '服务不可用'],
    ['zh-CN', reply(500, { error: 'Server registry is locked' }), '无法重新加载服务器。'],
    ['zh-CN', reply(500, { error: '服务器注册表已锁定' }), '服务器注册表已锁定'],
  ])('in %s a refused reload %j reads %j', async (locale, answer, shown) => {
    fakeService({ 'GET /v1/mcp': { servers: [] }, 'POST /v1/mcp/reload': answer });
    renderView(<McpPanel />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: RELOAD[locale] }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  it('pasted text that is not JSON is refused in the current language', async () => {
    fakeService({ 'GET /v1/mcp': { servers: [] } });
    renderView(<McpPanel />, testFrame(), 'zh-CN');
    fireEvent.click(await screen.findByRole('button', { name: '+ 添加服务器' }));
    fireEvent.change(screen.getByLabelText('服务器 JSON'), { target: { value: '{ not json' } });
    fireEvent.click(screen.getByRole('button', { name: '添加' }));
    expect((await screen.findByRole('alert')).textContent).toBe('粘贴的内容不是有效的 JSON。');
  });

  const PASTED = JSON.stringify({ mcpServers: { alpha: { command: 'a' }, beta: { command: 'b' }, gamma: { command: 'c' } } });
  const paste = async (text = PASTED) => {
    fireEvent.click(await screen.findByRole('button', { name: '+ Add server' }));
    fireEvent.change(screen.getByLabelText('Server JSON'), { target: { value: text } });
  };
  // A stand-in registry: a name it holds already is refused with 409, as the service does.
  function registry(fail: (call: Call, tries: number) => unknown) {
    const held: string[] = [];
    let tries = 0;
    const calls = fakeService({
      'GET /v1/mcp': () => ({ servers: held.map((name) => ({ name, config: {}, enabled: true })) }),
      'POST /v1/mcp': (call: Call) => {
        const name = (call.body as { name: string }).name;
        const failed = fail(call, ++tries);
        if (failed === 'lost') {
          held.push(name);
          return networkDown();
        }
        if (failed) return failed;
        if (held.includes(name)) return reply(409, { error: 'a server of that name exists' });
        held.push(name);
        return { ok: true };
      },
    });
    return { calls, held };
  }

  it.each([
    ['the second of three is refused', (_call: Call, tries: number) => (tries === 2 ? reply(503, { error: 'busy' }) : null)],
    ['the answer for the second of three is lost after it was added', (_call: Call, tries: number) => (tries === 2 ? 'lost' : null)],
  ])('Add again after %s adds the rest, not the first again', async (_case, fail) => {
    const { calls, held } = registry(fail);
    renderView(<McpPanel />);
    await paste();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByRole('alert');
    // What got in before the failure is listed.
    expect(await screen.findByText('alpha')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await vi.waitFor(() => expect(screen.queryByLabelText('Server JSON')).toBeNull());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(held).toEqual(['alpha', 'beta', 'gamma']);
    expect(callsTo(calls, 'POST', '/v1/mcp').filter((c) => (c.body as { name: string }).name === 'alpha')).toHaveLength(1);
  });

  it('Add after a failure part-way and leaving the view adds the rest, not the first again', async () => {
    const { calls, held } = registry((_call, tries) => (tries === 2 ? reply(503, { error: 'busy' }) : null));
    const first = renderView(<McpPanel />);
    await paste();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByRole('alert');
    first.unmount();
    renderView(<McpPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add' }));
    await vi.waitFor(() => expect(screen.queryByLabelText('Server JSON')).toBeNull());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(held).toEqual(['alpha', 'beta', 'gamma']);
    expect(callsTo(calls, 'POST', '/v1/mcp').filter((c) => (c.body as { name: string }).name === 'alpha')).toHaveLength(1);
  });

  it('sends no server of the paste as the next account, and names those not sent', async () => {
    const account = currentIdentity();
    try {
      const { calls, held } = registry(() => {
        // The first server goes in, then another account signs in.
        setIdentity(`${account}-next`);
        return null;
      });
      renderView(<McpPanel />);
      // (a paste of its own, so that the progress kept for this account's paste is not the others')
      await paste(JSON.stringify(JSON.parse(PASTED), null, 1));
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toContain('Another account signed in. Nothing more was sent for the account that started this.');
      expect(alert.textContent).toContain('Not sent: beta, gamma.');
      expect(held).toEqual(['alpha']);
      expect(callsTo(calls, 'POST', '/v1/mcp')).toHaveLength(1);
    } finally {
      setIdentity(account);
    }
  });

  it('adds the pasted servers once however often Add is clicked while they go in', async () => {
    const { calls, held } = registry(() => null);
    renderView(<McpPanel />);
    await paste();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await vi.waitFor(() => expect(held).toEqual(['alpha', 'beta', 'gamma']));
    expect(callsTo(calls, 'POST', '/v1/mcp')).toHaveLength(3);
  });

  it('keeps the pasted server JSON when the view is left', async () => {
    registry(() => null);
    const first = renderView(<McpPanel />);
    await paste();
    first.unmount();
    renderView(<McpPanel />);
    expect((await screen.findByLabelText<HTMLTextAreaElement>('Server JSON')).value).toBe(PASTED);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    cleanup();
    renderView(<McpPanel />);
    await screen.findByRole('button', { name: '+ Add server' });
    expect(screen.queryByLabelText('Server JSON')).toBeNull();
  });

  it('keeps an unsaved edit of a server\'s configuration when the view is left, by account, until Save or Cancel', async () => {
    const calls = fakeService({ 'GET /v1/mcp': { servers: [{ name: 'alpha', config: { command: 'alpha-mcp' }, enabled: true }] }, 'PATCH /v1/mcp/alpha': {} });
    const edited = '{ "command": "alpha-mcp", "args": ["--verbose"] }';
    const first = renderView(<McpPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText('Server configuration'), { target: { value: edited } });
    first.unmount();
    // another account sees none of it
    const own = currentIdentity();
    setIdentity('other@example.test');
    const other = renderView(<McpPanel />);
    await screen.findByText('alpha');
    expect(screen.queryByLabelText('Server configuration')).toBeNull();
    other.unmount();
    setIdentity(own);
    const second = renderView(<McpPanel />);
    expect((await screen.findByLabelText<HTMLTextAreaElement>('Server configuration')).value).toBe(edited);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(callsTo(calls, 'PATCH', '/v1/mcp/alpha')).toHaveLength(1));
    expect(callsTo(calls, 'PATCH', '/v1/mcp/alpha')[0]!.body).toEqual({ config: { command: 'alpha-mcp', args: ['--verbose'] } });
    await vi.waitFor(() => expect(screen.queryByLabelText('Server configuration')).toBeNull());
    second.unmount();
    renderView(<McpPanel />);
    await screen.findByText('alpha');
    expect(screen.queryByLabelText('Server configuration')).toBeNull();
    // Cancel lets an edit go too
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText('Server configuration'), { target: { value: '{}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    cleanup();
    renderView(<McpPanel />);
    await screen.findByText('alpha');
    expect(screen.queryByLabelText('Server configuration')).toBeNull();
  });

  // An unsaved edit is the user's work: pressing Edit again (on the same server, or on another one
  // while it is open) does not throw it away unasked.
  it.each([
    ['the same server', 0],
    ['another server', 1],
  ])('an unsaved edit is not dropped when Edit is pressed again on %s', async (_case, which) => {
    fakeService({ 'GET /v1/mcp': { servers: [{ name: 'alpha', config: { command: 'alpha-mcp' }, enabled: true }, { name: 'beta', config: { command: 'beta-mcp' }, enabled: true }] } });
    const edited = '{ "command": "alpha-mcp", "env": { "REGION": "east" } }';
    const first = renderView(<McpPanel />);
    const edits = await screen.findAllByRole('button', { name: 'Edit' });
    fireEvent.click(edits[0]!);
    fireEvent.change(screen.getByLabelText('Server configuration'), { target: { value: edited } });
    // the user leaves, comes back, and looks for the edit with the button that opened it
    first.unmount();
    renderView(<McpPanel />);
    fireEvent.click((await screen.findAllByRole('button', { name: 'Edit' }))[which]!);
    const kept = screen.queryAllByLabelText<HTMLTextAreaElement>('Server configuration').map((box) => box.value);
    const asked = screen.queryByRole('dialog') !== null || screen.queryByRole('alertdialog') !== null;
    expect(asked || kept.includes(edited)).toBe(true);
  });

  // Asked before an unsaved edit is dropped for another server's: Keep leaves the edit as typed,
  // Discard opens the other server's configuration; an edit left as it was is no edit to ask about.
  it.each([
    ['kept when the user declines', 'Cancel', 'edited', true],
    ['dropped when the user discards it', 'Discard changes', 'beta', true],
    ['not asked about when nothing was changed', null, 'beta', false],
  ] as const)('an edit of one server when Edit is pressed on another: %s', async (_case, answer, shown, typed) => {
    const before = currentIdentity();
    setIdentity(`mcp-edit-${shown}-${String(typed)}`);
    try {
      fakeService({ 'GET /v1/mcp': { servers: [{ name: 'alpha', config: { command: 'alpha-mcp' }, enabled: true }, { name: 'beta', config: { command: 'beta-mcp' }, enabled: true }] } });
      const edited = '{ "command": "alpha-mcp", "env": { "REGION": "east" } }';
      renderView(<McpPanel />);
      fireEvent.click((await screen.findAllByRole('button', { name: 'Edit' }))[0]!);
      if (typed) fireEvent.change(screen.getByLabelText('Server configuration'), { target: { value: edited } });
      fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[1]!);
      if (answer) fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: answer }));
      else expect(screen.queryByRole('alertdialog')).toBeNull();
      await vi.waitFor(() => expect(screen.getByLabelText<HTMLTextAreaElement>('Server configuration').value).toContain(shown === 'edited' ? '"REGION": "east"' : 'beta-mcp'));
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    } finally {
      setIdentity(before);
    }
  });

  it('tools that could not be listed say so with a retry, not "No tools."', async () => {
    let down = true;
    fakeService({
      'GET /v1/mcp': { servers: [{ name: 'alpha', config: {}, enabled: true }] },
      'GET /v1/mcp/alpha/tools': () => (down ? reply(502, { error: 'spawn failed' }) : { tools: [{ name: 'search', description: 'Search it' }] }),
    });
    renderView(<McpPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Tools' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Could not list the tools of this server.');
    expect(screen.queryByText('No tools.')).toBeNull();
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('search')).toBeTruthy();
  });

  it('a server list that could not be read (the service was restarting) says so with a retry that reads it, not the reload of every server', async () => {
    let down = true;
    const calls = fakeService({
      'GET /v1/mcp': () => (down ? networkDown() : { servers: [{ name: 'alpha', config: {}, enabled: true }] }),
      'POST /v1/mcp/reload': {},
    });
    renderView(<McpPanel />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Could not load tool servers.');
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('alpha')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(callsTo(calls, 'POST', '/v1/mcp/reload')).toHaveLength(0);
  });
});
