// Signing out, from the account menu or the settings' account card.
import { logout, type AccountStatus } from '../api/endpoints';
import type { PageEvents } from './pageEvents';

export const SIGN_OUT_FAILED = 'Could not sign out. Try again.';

// The views hear that the account was left only once the service let it go; a refused or lost
// sign-out rejects, since the account is still signed in and the caller says so.
export async function signOut(events: PageEvents, refreshStatus: (refresh?: boolean) => Promise<AccountStatus>): Promise<void> {
  await logout();
  events.emit('kelvanto:account-changed', 'identity');
  await refreshStatus(false).catch(() => undefined);
}
