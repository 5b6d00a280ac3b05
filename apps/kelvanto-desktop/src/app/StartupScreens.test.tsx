// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleContext';
import type { Locale } from '../i18n/locale';
import { fallbackFailure } from '../startup/failure';
import { markPluginChange } from '../startup/pluginChangeMark';
import { AccountUnreadAfterSignIn, BootScreen, FailureScreen, SignInScreen } from './StartupScreens';

function inLocale(locale: Locale, ui: React.ReactNode) {
  localStorage.setItem('kelvanto:locale:v1', locale);
  return render(<LocaleProvider>{ui}</LocaleProvider>);
}

async function signInFailing(locale: Locale, answer: () => Promise<string | null | undefined>) {
  inLocale(locale, <SignInScreen onSignIn={answer} />);
  fireEvent.change(screen.getByLabelText(locale === 'zh-CN' ? '邮箱' : 'Email', { exact: false }), { target: { value: 'a@x.test' } });
  fireEvent.change(screen.getByLabelText(locale === 'zh-CN' ? '密码' : 'Password', { exact: false }), { target: { value: 'pw' } });
  fireEvent.submit(screen.getByRole('button', { name: locale === 'zh-CN' ? '登录' : 'Sign in' }).closest('form')!);
  return (await screen.findByText((_text, node) => node?.classList.contains('notice') === true)).textContent;
}

describe('start-up screens', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  // While the first start installs what the service needs: a note in the user's language, and
  // nothing to press that could interrupt it.
  it.each<[Locale, string]>([
    ['en-US', 'Preparing the assistant for first use. This can take a few minutes.'],
    ['zh-CN', '正在为首次使用准备助手，这可能需要几分钟。'],
  ])('the booting screen while the service is being prepared, in %s', (locale, note) => {
    inLocale(locale, <BootScreen name={null} logo="" preparing />);
    expect(screen.getByRole('status').textContent).toContain(note);
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it.each<[Locale, string]>([
    ['en-US', 'Password changed. Sign in again.'],
    ['zh-CN', '密码已修改，请重新登录。'],
  ])('the sign-in screen after a password change says why it is shown (%s)', (locale, said) => {
    inLocale(locale, <SignInScreen onSignIn={async () => null} notice="Password changed. Sign in again." />);
    expect(screen.getByRole('status').textContent).toBe(said);
  });

  // The service accepted the details; only reading the account after it failed.
  it.each<[Locale, string]>([
    ['en-US', 'You are signed in, but your account could not be loaded. Try again.'],
    ['zh-CN', '已登录，但无法加载账号信息，请重试。'],
  ])('a sign-in accepted whose account could not be read never blames the details (%s)', async (locale, said) => {
    const shown = await signInFailing(locale, () => Promise.reject(new AccountUnreadAfterSignIn(new TypeError('Failed to fetch'))));
    expect(shown).toMatch(new RegExp(`^${said.replace(/[.?]/g, '\\$&')}`));
    expect(shown).not.toMatch(/Check your details|请检查账号信息/);
  });

  // A page reloaded while a plugin change (started by the page before it) has the service
  // stopped says so, and that quitting ends it; without a change on its way it says nothing of it.
  it.each<[Locale, string, string]>([
    ['en-US', 'A plugin change is on its way.', 'Quit '],
    ['zh-CN', '插件变更正在进行。', '退出 '],
  ])('the booting screen of a page reloaded during a plugin change, in %s', (locale, note, quit) => {
    markPluginChange(true);
    inLocale(locale, <BootScreen name="Kelvanto" logo="" />);
    expect(screen.getByRole('status').textContent).toContain(note);
    expect(screen.getByRole('status').textContent).toContain(quit);
    cleanup();
    // The start-up wait ran out while the change still has no service running: still said.
    const none = fallbackFailure('sidecar_not_running', '');
    inLocale(locale, <FailureScreen failure={none} onRetry={() => undefined} />);
    expect(document.body.textContent).toContain(note);
    cleanup();
    markPluginChange(false);
    inLocale(locale, <BootScreen name="Kelvanto" logo="" />);
    expect(screen.getByRole('status').textContent).not.toContain(note);
    cleanup();
    inLocale(locale, <FailureScreen failure={none} onRetry={() => undefined} />);
    expect(document.body.textContent).not.toContain(note);
  });

  it('shows the failure detail scrubbed and translated', () => {
    const failure = { ...fallbackFailure('sidecar_exited', 'Service unavailable'), detail: 'Service unavailable\napi_key=abc123 Bearer tok-9' };
    inLocale('zh-CN', <FailureScreen failure={failure} onRetry={() => undefined} />);
    const shown = screen.getByTestId('diag-detail').textContent ?? '';
    expect(shown).toContain('服务不可用');
    expect(shown).not.toMatch(/abc123|tok-9/);
  });

  // A service that ran in this session and then died or stopped answering did not fail to
  // start: the screen says it stopped, and keeps its restart.
  it.each<[Locale, string, boolean, string, string]>([
    ['en-US', 'sidecar_exited', false, "Kelvanto couldn't start", 'The local service exited before it became ready.'],
    ['en-US', 'sidecar_exited', true, 'Kelvanto stopped', 'The local service stopped unexpectedly.'],
    ['en-US', 'sidecar_unreachable', true, 'Kelvanto stopped', 'The local service is still running, but it stopped responding.'],
    ['en-US', 'sidecar_missing', true, 'Kelvanto stopped', 'The local service executable is missing from this installation.'],
    ['zh-CN', 'sidecar_exited', true, 'Kelvanto 已停止运行', '本地服务意外停止。'],
    ['zh-CN', 'sidecar_unreachable', true, 'Kelvanto 已停止运行', '本地服务仍在运行，但已停止响应。'],
  ])('%s %s (stopped %s): %s', (locale, code, stopped, title, sentence) => {
    let retried = 0;
    inLocale(locale, <FailureScreen failure={fallbackFailure(code, 'x')} onRetry={() => (retried += 1)} stopped={stopped} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent?.trim()).toBe(title);
    expect(screen.getByText(sentence)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: locale === 'zh-CN' ? '重试' : 'Try again' }));
    expect(retried).toBe(1);
  });

  it.each<[string, () => Promise<void>, string]>([
    ['copied', async () => undefined, 'Copied'],
    ['refused by the clipboard', () => Promise.reject(new DOMException('Document is not focused.', 'NotAllowedError')), 'Could not copy the diagnostics. Select them above and copy them by hand.'],
  ])('copying the diagnostics: %s says so', async (_name, write, said) => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: vi.fn(write) } });
    inLocale('en-US', <FailureScreen failure={fallbackFailure('sidecar_exited', 'x')} onRetry={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy diagnostics' }));
    expect(await screen.findByText(said)).toBeTruthy();
  });

  it.each<[string, Locale, () => Promise<string | null | undefined>, string, RegExp | null]>([
    ['a service reason in English', 'en-US', async () => 'Account locked, password=hunter2', 'Account locked, [redacted]', /hunter2/],
    ['an untranslated reason in Chinese', 'zh-CN', async () => 'Account locked by policy', '登录失败，请检查账号信息后重试。', null],
    ['a known reason in Chinese', 'zh-CN', async () => 'Service unavailable', '服务不可用', null],
    ['no reason', 'en-US', async () => undefined, 'Sign-in failed. Check your details and try again.', null],
    ['a lost connection', 'en-US', () => Promise.reject(new TypeError('Failed to fetch')),
      'Sign-in failed. Check your details and try again.\nThe connection failed. Check your network; if you submitted a task, check its status before submitting again.', null],
  ])('sign-in failure: %s', async (_name, locale, answer, want, secret) => {
    const shown = await signInFailing(locale, answer);
    expect(shown).toBe(want);
    if (secret) expect(shown).not.toMatch(secret);
  });
});
