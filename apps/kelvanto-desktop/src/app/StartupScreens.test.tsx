// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleContext';
import type { Locale } from '../i18n/locale';
import { fallbackFailure } from '../startup/failure';
import { FailureScreen, SignInScreen } from './StartupScreens';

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
  afterEach(cleanup);

  it('shows the failure detail scrubbed and translated', () => {
    const failure = { ...fallbackFailure('sidecar_exited', 'Service unavailable'), detail: 'Service unavailable\napi_key=abc123 Bearer tok-9' };
    inLocale('zh-CN', <FailureScreen failure={failure} onRetry={() => undefined} />);
    const shown = screen.getByTestId('diag-detail').textContent ?? '';
    expect(shown).toContain('服务不可用');
    expect(shown).not.toMatch(/abc123|tok-9/);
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
