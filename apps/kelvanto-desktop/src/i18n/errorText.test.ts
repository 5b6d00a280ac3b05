import { describe, expect, it } from 'vitest';
import { serviceMessageText } from './errorText';
import { translate, type Locale } from './locale';

const FALLBACK = 'Sign-in failed. Check your details and try again.';

describe('serviceMessageText', () => {
  it.each<[string, Locale, string | null, string]>([
    ['English shown as it is in English', 'en-US', 'Account locked by policy', 'Account locked by policy'],
    ['untranslated English gives way to the fallback in Chinese', 'zh-CN', 'Account locked by policy', '登录失败，请检查账号信息后重试。'],
    ['a known English message is shown translated', 'zh-CN', 'Service unavailable', '服务不可用'],
    ['a Chinese message is shown', 'zh-CN', '账号已被停用 (code 7)', '账号已被停用 (code 7)'],
    ['nothing given: the fallback', 'en-US', '  ', FALLBACK],
    ['nothing given in Chinese: the fallback translated', 'zh-CN', null, '登录失败，请检查账号信息后重试。'],
    ['credentials are scrubbed', 'en-US', 'bad password=hunter2 for Bearer abc', 'bad [redacted] for [redacted]'],
    ['credentials are scrubbed from Chinese text', 'zh-CN', '密钥 api_key=abc123 无效', '密钥 [redacted] 无效'],
  ])('%s', (_name, locale, message, want) => {
    expect(serviceMessageText(message, FALLBACK, locale, (text) => translate(locale, text))).toBe(want);
  });
});
