// @vitest-environment jsdom
// The updates card as the desktop fills it: after an update that was undone at start, the card
// tells why with the desktop's own sentence.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { UpdateProvider } from '../../frame/UpdateContext';
import { UpdateButton } from '../../frame/sidebar/UpdateButton';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { LOCALE_KEY } from '../../i18n/locale';
import { UpdatesCard } from './GeneralTab';

const CHANNEL = { channel: 'stable', active_channel: 'stable', can_switch: false };

// An answer that is a function is called; one that throws rejects the call.
function withDesktop(answers: Record<string, unknown>) {
  window.__KELVANTO_BRIDGE__ = {
    invoke: async (name: string) => {
      if (!(name in answers)) throw new Error(`unexpected ${name}`);
      const answer = answers[name];
      return typeof answer === 'function' ? answer() : answer;
    },
  };
  return render(
    <LocaleProvider>
      <UpdateProvider>
        <UpdateButton />
        <UpdatesCard />
      </UpdateProvider>
    </LocaleProvider>,
  );
}

describe('UpdatesCard', () => {
  afterEach(() => {
    cleanup();
    delete window.__KELVANTO_BRIDGE__;
    localStorage.removeItem('kelvanto:locale:v1');
  });

  it('an install that fails after a finished download says the install failed, and why', async () => {
    withDesktop({
      get_update_channel: CHANNEL,
      get_update_install_failure: null,
      check_for_update: { version: '140.0.1' },
      download_update: null,
      install_update: () => {
        throw 'the installer could not be started: access denied';
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Download update' }))[0] as HTMLElement);
    fireEvent.click((await screen.findAllByRole('button', { name: 'Restart to update' }))[0] as HTMLElement);
    await waitFor(() => expect(screen.getAllByRole('alert')[0]?.textContent).toBe('The update could not be installed.\nthe installer could not be started: access denied'));
  });

  afterEach(() => localStorage.removeItem(LOCALE_KEY));

  const INTERRUPTED = 'Update installation failed: the installation was interrupted, so the current version was kept.';
  it.each([
    ['en-US', 'Update installation failed: the new version did not confirm its start within 120 seconds', null],
    // An install cut short and repaired at this start.
    ['en-US', INTERRUPTED, null],
    ['zh-CN', INTERRUPTED, '更新安装失败：安装过程被中断，已保留当前版本。'],
  ])('shows why the last update was undone (%s): %s', async (locale, told, shown) => {
    localStorage.setItem(LOCALE_KEY, locale);
    withDesktop({ get_update_channel: CHANNEL, get_update_install_failure: told });
    expect((await screen.findByRole('alert')).textContent).toBe(shown ?? told);
    expect(screen.getByRole('button', { name: locale === 'zh-CN' ? '检查更新' : 'Check for updates' })).toBeTruthy();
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

  const NOT_WRITABLE =
    'Updates cannot be installed here: this account may not change the folder Kelvanto is installed in. Reinstall Kelvanto in a folder you can change, or update it with an account that can.';

  it.each([
    // Cannot succeed here: the sidebar's control and the card say why and offer nothing again.
    [NOT_WRITABLE, "Can't install here", true, ['This update cannot be installed here.', NOT_WRITABLE]],
    // Another failure: the step that failed and the desktop's reason, and a retry.
    ['the update asset could not be unpacked: truncated gzip input', 'Retry update', false, ['The update could not be downloaded.', 'the update asset could not be unpacked: truncated gzip input']],
    ['Download request failed with status: 404', 'Retry update', false, ['The update could not be downloaded.', 'Download request failed with status: 404', 'HTTP 404']],
    // In Chinese an English reason gives way, and the status it named is still said.
    ['Download request failed with status: 404', '重试更新', false, ['更新未能下载。', 'HTTP 404'], 'zh-CN'],
    // Addresses and credentials in the reason are never shown.
    ['Download request failed for https://deploy:s3cret@updates.example/k.tar.gz?token=abc with status: 403', 'Retry update', false, ['The update could not be downloaded.', 'Download request failed for [redacted URL] with status: 403', 'HTTP 403']],
    [new Error('Download request failed with status: 500'), 'Retry update', false, ['The update could not be downloaded.', 'Download request failed with status: 500', 'HTTP 500']],
  ])('a download rejected with %j', async (reason, label, disabled, lines, locale = 'en-US') => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    withDesktop({
      get_update_channel: CHANNEL,
      get_update_install_failure: null,
      check_for_update: { version: '140.0.1' },
      download_update: () => {
        throw reason;
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: locale === 'zh-CN' ? '检查更新' : 'Check for updates' }));
    const buttons = await screen.findAllByRole('button', { name: locale === 'zh-CN' ? '下载更新' : 'Download update' });
    expect(buttons).toHaveLength(2);
    fireEvent.click(buttons[0] as HTMLElement);
    await waitFor(() => expect(screen.getAllByRole('button', { name: label })).toHaveLength(2));
    for (const button of screen.getAllByRole('button', { name: label })) expect((button as HTMLButtonElement).disabled).toBe(disabled);
    const alerts = screen.getAllByRole('alert').map((a) => a.textContent);
    expect(alerts).toEqual([lines.join('\n'), lines.join('\n')]);
  });

  // The frame is made anew for another account (a sign-in, or a restarted service that came back
  // as another account) while the desktop downloads on.
  it('a download under way when the frame is made anew is still shown, and ends as the desktop says', async () => {
    let finish: () => void = () => undefined;
    const downloads: string[] = [];
    window.__KELVANTO_BRIDGE__ = {
      invoke: async (name: string) => {
        if (name === 'download_update') {
          downloads.push(name);
          return new Promise<null>((resolve) => { finish = () => resolve(null); });
        }
        return ({ get_update_channel: CHANNEL, get_update_install_failure: null, check_for_update: { version: '140.0.1' } } as Record<string, unknown>)[name] ?? null;
      },
    };
    const frame = (account: string) => (
      <LocaleProvider>
        <UpdateProvider key={account}>
          <UpdatesCard />
        </UpdateProvider>
      </LocaleProvider>
    );
    const view = render(frame('a'));
    fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Download update' }));
    await screen.findByRole('button', { name: 'Downloading…' });
    view.rerender(frame('b'));
    expect((await screen.findByRole('button', { name: 'Downloading…' })).hasAttribute('disabled')).toBe(true);
    await act(async () => finish());
    expect(await screen.findByRole('button', { name: 'Restart to update' })).toBeTruthy();
    expect(downloads).toHaveLength(1);
  });
});
