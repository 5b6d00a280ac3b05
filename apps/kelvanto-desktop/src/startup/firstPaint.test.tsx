// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsTo, fakeService } from '../views/viewTestKit';

vi.mock('../frame/Frame', () => ({ Frame: () => <div>application frame</div> }));

const good = { ok: true, signed_in: true, configured: true, access_granted: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { skills: [], connectors: [], workflows: [] } };

// Animation frames run only when the test says so.
let frames: FrameRequestCallback[] = [];
function runFrame() {
  const due = frames;
  frames = [];
  act(() => due.forEach((callback) => callback(performance.now())));
}

let invoked: string[] = [];

beforeEach(() => {
  vi.resetModules();
  frames = [];
  invoked = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('__KELVANTO_BRIDGE__', { invoke: async (name: string) => { invoked.push(name); return null; } });
  window.__KELVANTO_STARTUP_BRAND__ = { enterprise: '', brand: { schema_version: 1, name: 'Acme', logo_data_url: '' } };
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__KELVANTO_STARTUP_BRAND__;
});

async function startPage() {
  const calls = fakeService({ 'GET /v1/health': { ok: true }, 'GET /v1/account/status': good });
  const { App } = await import('../app/App');
  const { LocaleProvider } = await import('../i18n/LocaleContext');
  render(<LocaleProvider><App /></LocaleProvider>);
  // The service has answered the whole start-up before any frame was painted.
  await waitFor(() => expect(callsTo(calls, 'GET', '/v1/account/status')).toHaveLength(1));
  await act(async () => { await new Promise((resolve) => setTimeout(resolve, 20)); });
}

describe('start-up before the first frame', () => {
  it('paints the booting screen first and holds the frame and the desktop commands until it has', async () => {
    // The page's bound on the wait is held back too: on a slow machine it would end the wait
    // before the test has run its frames.
    const { FIRST_PAINT_WAIT_MS } = await import('./firstPaint');
    const realSetTimeout = globalThis.setTimeout;
    vi.stubGlobal('setTimeout', ((handler: () => void, ms?: number, ...rest: unknown[]) =>
      (ms === FIRST_PAINT_WAIT_MS ? 0 : realSetTimeout(handler, ms, ...rest))) as typeof setTimeout);
    await startPage();
    expect(screen.getByRole('status')).toBeTruthy();
    expect(screen.queryByText('application frame')).toBeNull();
    expect(invoked.filter((name) => name !== 'record_startup_event')).toEqual([]);

    runFrame();
    await act(async () => undefined);
    expect(screen.queryByText('application frame')).toBeNull();
    runFrame();
    expect(await screen.findByText('application frame')).toBeTruthy();
    await waitFor(() => expect(invoked).toEqual(expect.arrayContaining(['set_desktop_brand', 'set_tray_locale'])));
  });

  it('does not wait for frames a hidden page never paints', async () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    await startPage();
    expect(await screen.findByText('application frame')).toBeTruthy();
    await waitFor(() => expect(invoked).toEqual(expect.arrayContaining(['set_desktop_brand', 'set_tray_locale'])));
    expect(frames).toEqual([]);
  });
});
