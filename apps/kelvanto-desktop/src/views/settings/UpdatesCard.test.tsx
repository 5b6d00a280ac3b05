// @vitest-environment jsdom
// The updates card as the desktop fills it: after an update that was undone at start, the card
// tells why with the desktop's own sentence.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { UpdateProvider } from '../../frame/UpdateContext';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { UpdatesCard } from './GeneralTab';

const CHANNEL = { channel: 'stable', active_channel: 'stable', can_switch: false };

function withDesktop(answers: Record<string, unknown>) {
  window.__KELVANTO_BRIDGE__ = {
    invoke: async (name: string) => {
      if (!(name in answers)) throw new Error(`unexpected ${name}`);
      return answers[name];
    },
  };
  return render(
    <LocaleProvider>
      <UpdateProvider>
        <UpdatesCard />
      </UpdateProvider>
    </LocaleProvider>,
  );
}

describe('UpdatesCard', () => {
  afterEach(() => {
    cleanup();
    delete window.__KELVANTO_BRIDGE__;
  });

  it('shows why the last update was undone', async () => {
    const told = 'Update installation failed: the new version did not confirm its start within 120 seconds';
    withDesktop({ get_update_channel: CHANNEL, get_update_install_failure: told });
    expect((await screen.findByRole('alert')).textContent).toBe(told);
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeTruthy();
  });

  it.each([
    ['nothing failed', { get_update_channel: CHANNEL, get_update_install_failure: null }],
    ['a desktop without the command', { get_update_channel: CHANNEL }],
  ])('shows no failure when %s', async (_, answers) => {
    withDesktop(answers);
    await screen.findByRole('button', { name: 'Check for updates' });
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
