// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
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

  const showFrame = () =>
    render(
      <LocaleProvider>
        <PageEventsProvider events={new PageEvents()}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
        </PageEventsProvider>
      </LocaleProvider>,
    );

  // A short window shows the failure cut to a line; the button it explains carries the whole of
  // it, so a keyboard or screen reader user who reaches the button hears why, not only a hover.
  it.each([
    ['docked', 'false'],
    ['collapsed', 'true'],
  ])('a failed download is told in full to whoever reaches the button, with the sidebar %s', async (_name, stored) => {
    localStorage.setItem('kelvanto:nav-collapsed:v1', stored);
    const sentence = `Update download failed: the mirror answered with an error ${'and a long explanation '.repeat(6)}status: 503`;
    const bridge = window.__KELVANTO_BRIDGE__!;
    const answer = bridge.invoke;
    bridge.invoke = (async (command: string, args?: Record<string, unknown>) => {
      if (command === 'download_update') throw sentence;
      return answer?.(command, args);
    }) as typeof answer;
    showFrame();
    await act(() => vi.advanceTimersByTimeAsync(16_000));
    const start = screen.getAllByRole('button', { name: /Download update/ }).filter((b) => stored === 'false' || !b.closest('.sidebar'));
    expect(start).toHaveLength(1);
    fireEvent.click(start[0]!);
    await act(() => vi.advanceTimersByTimeAsync(100));
    const retry = screen.getAllByRole('button', { name: /Retry update/ }).filter((b) => stored === 'false' || !b.closest('.sidebar'));
    expect(retry).toHaveLength(1);
    // What a screen reader says of the button beyond its name: the elements that describe it.
    const description = (retry[0]!.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
    expect(description).toContain('The update could not be downloaded.');
    expect(description).toContain('HTTP 503');
  });

  it.each([
    ['docked', 'false', false],
    ['collapsed', 'true', true],
  ])('with the sidebar %s', async (_name, stored, floating) => {
    localStorage.setItem('kelvanto:nav-collapsed:v1', stored);
    showFrame();
    await act(() => vi.advanceTimersByTimeAsync(16_000));
    const buttons = screen.getAllByRole('button', { name: /Download update/ });
    const outside = buttons.filter((button) => !button.closest('.sidebar'));
    expect(outside).toHaveLength(floating ? 1 : 0);
    if (floating) expect(within(document.querySelector('.main .update-corner') as HTMLElement).getByRole('button')).toBe(outside[0]);
  });

  // While the collapsed sidebar slides in over the page it shows its own copy: the corner's yields
  // (keeping its room, so the views do not jump), and comes back when the sidebar slides away.
  it('one copy while the collapsed sidebar slides in', async () => {
    localStorage.setItem('kelvanto:nav-collapsed:v1', 'true');
    showFrame();
    await act(() => vi.advanceTimersByTimeAsync(16_000));
    const outside = () => screen.queryAllByRole('button', { name: /Download update/ }).filter((button) => !button.closest('.sidebar'));
    expect(outside()).toHaveLength(1);
    fireEvent.mouseEnter(document.querySelector('.hover-zone')!);
    expect(outside()).toHaveLength(0);
    expect(document.querySelector('.main .update-corner')).not.toBeNull();
    fireEvent.mouseLeave(document.querySelector('.sidebar')!);
    expect(outside()).toHaveLength(1);
  });
});
