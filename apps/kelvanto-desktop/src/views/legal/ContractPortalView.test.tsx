// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Locale } from '../../i18n/locale';
import { fakeService, networkDown, renderView, testFrame } from '../viewTestKit';
import { ContractPortalView } from './ContractPortalView';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__KELVANTO_BRIDGE__;
});

describe('ContractPortalView', () => {
  it.each<[Locale, unknown, string]>([
    ['en-US', 'Could not open contract portal (https://portal.example.test/login?ticket=s3cret)', 'Could not open contract portal ([redacted URL])'],
    ['en-US', new Error('Portal refused: password=hunter2'), 'Portal refused: [redacted]'],
    ['zh-CN', 'Could not open the contract system.', '无法打开合同系统。'],
    ['zh-CN', { code: 7 }, '无法打开合同系统。'],
  ])('in %s a refused opening %j reads %j', async (locale, refusal, shown) => {
    fakeService({ 'GET /v1/modules/legal/entry': { configured: true, entry: { url: 'https://portal.example.test/' } } });
    const invoke = vi.fn(async (name: string) => {
      if (name === 'open_contract_portal') throw refusal;
      return null;
    });
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<ContractPortalView route={{ view: 'legal' }} />, testFrame(), locale);
    expect((await screen.findByRole('status')).textContent).toBe(shown);
    expect(invoke).toHaveBeenCalledWith('open_contract_portal', { entry: { url: 'https://portal.example.test/' } });
  });

  it('an entry that could not be read says so with a retry, and the retry opens the portal', async () => {
    let up = false;
    fakeService({ 'GET /v1/modules/legal/entry': () => (up ? { configured: true, entry: { url: 'https://portal.example.test/' } } : networkDown()) });
    const invoke = vi.fn(async () => null);
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<ContractPortalView route={{ view: 'legal' }} />);
    const said = (await screen.findByRole('status')).textContent ?? '';
    expect(said).toMatch(/^Could not open the contract system\./);
    expect(said).not.toContain('Failed to fetch');
    up = true;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Contract system opened in a protected Kelvanto window.')).toBeTruthy();
    expect(invoke).toHaveBeenCalledWith('open_contract_portal', { entry: { url: 'https://portal.example.test/' } });
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });
});
