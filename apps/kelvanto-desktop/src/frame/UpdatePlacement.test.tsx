// @vitest-environment jsdom
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { Frame } from './Frame';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';

class QuietSocket {
  readyState = 0;
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  send() {}
  close() {}
}

const status = parseAccountStatus({ ok: true, signed_in: false });

// The update control follows the sidebar: in its footer while it is docked, at the main area's
// bottom right while it is collapsed out of sight.
describe('the update control', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    vi.stubGlobal('WebSocket', QuietSocket);
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { headers: { 'Content-Type': 'application/json' } })));
    const answers: Record<string, unknown> = {
      get_update_channel: { channel: 'stable', active_channel: 'stable', can_switch: false },
      check_for_update: { version: '141.0.0', notes: '' },
    };
    window.__KELVANTO_BRIDGE__ = { invoke: vi.fn(async (command: string) => answers[command] ?? null) } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each([
    ['docked', 'false', false],
    ['collapsed', 'true', true],
  ])('with the sidebar %s', async (_name, stored, floating) => {
    localStorage.setItem('kelvanto:nav-collapsed:v1', stored);
    render(
      <LocaleProvider>
        <PageEventsProvider events={new PageEvents()}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
        </PageEventsProvider>
      </LocaleProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(16_000));
    const buttons = screen.getAllByRole('button', { name: /Download update/ });
    const outside = buttons.filter((button) => !button.closest('.sidebar'));
    expect(outside).toHaveLength(floating ? 1 : 0);
    if (floating) expect(within(document.querySelector('.main .update-corner') as HTMLElement).getByRole('button')).toBe(outside[0]);
  });
});
