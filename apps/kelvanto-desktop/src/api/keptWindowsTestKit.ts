// A window of the page for the kept request's tests: a fresh load of its modules (its own
// page, marks and memory) signed in as `account`, on the store every window shares.
import { vi } from 'vitest';

export async function openKeptWindow(account = 'alice') {
  vi.resetModules();
  const kept = await import('./keptRequest');
  (await import('./client')).setIdentity(account);
  return kept;
}
