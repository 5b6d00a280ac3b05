// @vitest-environment jsdom
// A mark of another window's send whose end lies far ahead: written while the computer's clock ran
// ahead (corrected since), by a window gone without unloading. The views that read it wait for its
// end; they are not woken again and again meanwhile.
import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const STORE = 'kelvanto:test-requests:v1';
const DAY_MS = 24 * 60 * 60 * 1000;

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

it.each([
  ['a minute', 60_000],
  ['thirty days', 30 * DAY_MS],
])('a view reading a mark whose end is %s ahead is not woken before that end', async (_case, ahead) => {
  vi.resetModules();
  const kept = await import('./keptRequest');
  (await import('./client')).setIdentity('alice');
  localStorage.setItem(STORE, JSON.stringify({ 'alice\noperation': { film: { id: 'id-1', sending: { page: 'gone-page', until: Date.now() + ahead } } } }));
  const scope = { store: STORE, kind: 'operation', key: 'film', account: 'alice' };
  let renders = 0;
  const view = renderHook(() => {
    renders += 1;
    kept.useKeptChanges();
    return kept.keptInFlight(scope);
  });
  expect(view.result.current).toBe(true);
  // Rendered as a browser renders, not batched by act.
  const acting = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  acting.IS_REACT_ACT_ENVIRONMENT = false;
  await new Promise((r) => setTimeout(r, 200));
  acting.IS_REACT_ACT_ENVIRONMENT = true;
  expect(renders).toBeLessThanOrEqual(2);
  view.unmount();
});
