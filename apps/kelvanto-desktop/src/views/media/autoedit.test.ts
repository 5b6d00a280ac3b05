import { describe, expect, it } from 'vitest';
import { KEYWORDS_RULE, parseKeywords } from './autoedit';

describe('automatic editor keywords', () => {
  it.each([
    ['city skyline, evening news', ['city skyline', 'evening news']],
    ['Rock & Roll，(live) set', ['Rock & Roll', '(live) set']],
    [Array.from({ length: 20 }, (_, i) => `word${i}`).join(','), Array.from({ length: 20 }, (_, i) => `word${i}`)],
    ['x'.repeat(80), ['x'.repeat(80)]],
  ])('accepts %j', (text, want) => expect(parseKeywords(text)).toEqual(want));

  it.each([
    ['21 keywords', Array.from({ length: 21 }, (_, i) => `w${i}`).join(',')],
    ['a repeat in another case', 'News, news'],
    ['a Chinese keyword', 'news, 新闻'],
    ['a sign outside the set', 'news!'],
    ['81 characters', 'x'.repeat(81)],
    ['nothing', ' , ，'],
  ])('refuses %s', (_name, text) => expect(() => parseKeywords(text)).toThrow(KEYWORDS_RULE));
});
