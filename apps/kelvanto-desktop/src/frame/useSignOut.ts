// Signing out, from the sidebar's account menu or from Settings: a sign-out the service did not
// take leaves the user signed in and says so, rather than leaving the click without an answer.
import { useCallback } from 'react';
import { logout } from '../api/endpoints';
import { presentFailure } from '../api/errors';
import { useLocale } from '../i18n/LocaleContext';
import { useFrame } from './FrameContext';
import { usePageEvents } from './PageEventsContext';

const SIGN_OUT_FAILED = 'Could not sign out. Try again.';

export function useSignOut(): () => Promise<void> {
  const { t } = useLocale();
  const { notify, refreshStatus } = useFrame();
  const events = usePageEvents();
  return useCallback(async () => {
    try {
      await logout();
    } catch (error) {
      notify(presentFailure(SIGN_OUT_FAILED, error, t));
      return;
    }
    events.emit('kelvanto:account-changed', 'identity');
    await refreshStatus(false).catch(() => undefined);
  }, [events, notify, refreshStatus, t]);
}
