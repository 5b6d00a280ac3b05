// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { fakeService } from '../views/viewTestKit';
import { App } from './App';

// The frame stands in as a typed draft and the refresh the views call.
vi.mock('../frame/Frame', () => ({
  Frame: ({ status, refreshStatus }: { status: AccountStatus; refreshStatus: (refresh?: boolean) => Promise<AccountStatus> }) => (
    <div>
      <input aria-label="draft" />
      <span>{status.ok ? 'policy read' : 'policy unreadable'}</span>
      <button onClick={() => void refreshStatus(true).catch(() => undefined)}>refresh</button>
    </div>
  ),
}));

const good = { ok: true, signed_in: true, configured: true, access_granted: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { skills: [], connectors: [], workflows: [] } };
const notOk = { ...good, ok: false, access_granted: false, policy_error: 'Company policy service unavailable' };
const signedOut = { ok: true, signed_in: false, configured: true, access_granted: false, account: null };

function start(answers: unknown[]) {
  let n = 0;
  fakeService({
    'GET /v1/health': { ok: true },
    'GET /v1/account/status': () => answers[Math.min(n++, answers.length - 1)],
  });
  render(<LocaleProvider><App /></LocaleProvider>);
}

describe('the shell and the account status', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('starts at the sign-in screen when the start-up status is not ok', async () => {
    start([notOk]);
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    expect(screen.queryByLabelText('draft')).toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ['a refresh that is not ok keeps the frame and the typed work, for the views to show', notOk, true],
    ['a refresh that finds the account signed out leaves for sign-in', signedOut, false],
  ])('%s', async (_name, later, kept) => {
    start([good, later]);
    fireEvent.change(await screen.findByLabelText('draft'), { target: { value: 'half a rule' } });
    fireEvent.click(screen.getByRole('button', { name: 'refresh' }));
    if (kept) {
      expect(await screen.findByText('policy unreadable')).toBeTruthy();
      expect((screen.getByLabelText('draft') as HTMLInputElement).value).toBe('half a rule');
    } else {
      expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    }
  });
});
