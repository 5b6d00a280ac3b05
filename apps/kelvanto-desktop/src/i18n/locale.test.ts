import { describe, expect, it } from 'vitest';
import { fill, resolveLocale, translate } from './locale';
import { ZH_CN } from './zh';

describe('resolveLocale', () => {
  it.each([
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['ZH', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['en-GB', 'en-US'],
    ['fr', 'en-US'],
    ['', 'en-US'],
    [null, 'en-US'],
  ])('%j -> %s', (input, want) => expect(resolveLocale(input)).toBe(want));
});

describe('translate', () => {
  it.each([
    ['en-US', 'New task', undefined, 'New task'],
    ['zh-CN', 'New task', undefined, '新建任务'],
    ['zh-CN', 'A text the dictionary lacks', undefined, 'A text the dictionary lacks'],
    ['zh-CN', 'Archived ({count})', { count: 3 }, '已归档（3）'],
    ['en-US', 'Starting {product}…', undefined, 'Starting Lanhe…'],
    ['zh-CN', "{product} couldn't start", undefined, 'Lanhe 无法启动'],
    ['en-US', 'Keep {missing} as it is', undefined, 'Keep {missing} as it is'],
  ] as const)('%s %j', (locale, text, vars, want) => expect(translate(locale, text, vars, 'Lanhe')).toBe(want));

  it('fills placeholders and always the product', () => {
    expect(fill('{product}: {a} and {a}', { a: 1 }, 'K')).toBe('K: 1 and 1');
  });

  it('has the exact Chinese sentences of the failure codes', () => {
    expect(ZH_CN['The local service exited before it became ready.']).toBe('本地服务在就绪前已经退出。');
    expect(ZH_CN['Media Studio requires company access. Contact your administrator.']).toBe('创作中心需要公司授权，请联系管理员确认访问权限。');
  });
});

describe('lookups by text', () => {
  it.each(['constructor', 'toString', '__proto__'])('%s is not a dictionary entry nor a placeholder value', (key) => {
    expect(translate('zh-CN', key)).toBe(key);
    expect(fill(`a {${key}} b`, {}, 'P')).toBe(`a {${key}} b`);
  });
});
