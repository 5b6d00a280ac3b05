// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Locale } from '../../i18n/locale';
import { fakeService, renderView, reply, testFrame } from '../viewTestKit';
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
});
